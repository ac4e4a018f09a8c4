#pragma once
// Binary PGM (P5) and PPM (P6) with maxval 255: the samples are read and written byte for byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image.h"

namespace zrvscale {

bool decodePnm(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, Image& image, std::string& error);

// Grey images (1 channel) become P5, RGB images (3 channels) P6; alpha is refused.
bool encodePnm(const Image& image, std::vector<std::uint8_t>& out, std::string& error);

}  // namespace zrvscale
