#pragma once
// EXIF orientation applied to the pixels: an exact transposition (no resampling), so that sizes
// refer to the picture as it is displayed.
#include "image.h"

namespace zrvscale {

// Orientations 5 to 8 turn the picture by a quarter, swapping its width and height.
bool orientationSwapsSides(int orientation);
// Moves the pixels as a viewer shows them by image.orientation; the image and its metadata then say
// orientation 1 (and a pixel density's x and y swap with the sides).
void applyOrientation(Image& image);

}  // namespace zrvscale
