#pragma once
// The contact sheet's other two sources, drawn here like the test chart: a photo-like scene, to
// show each filter on the kind of picture most people scale, and a soft transparent edge, to show
// how the edge's transparency and the colour beneath it come through.
#include <cstdint>

#include "tools/zrvscale/image.h"

namespace zrvscale {

// An RGB landscape of width x height: sky with clouds, hills, grass, a fence of thin posts, a soft
// sun and film grain. The same size always gives the same pixels.
Image drawPhotoLike(std::int32_t width, std::int32_t height);

// An RGBA picture of size x size: an orange disc whose alpha falls from 255 to 0 over a sixth of
// its radius, on pixels of alpha 0 whose colour is a loud green, which a result must never show.
Image drawSoftEdge(std::int32_t size);

}  // namespace zrvscale
