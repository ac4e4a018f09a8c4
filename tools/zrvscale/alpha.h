#pragma once
// Pixels to and from the RGB the method scales. Transparency is carried by premultiplying the
// colour and scaling the alpha as a second picture; the alpha goes through inverted (as
// transparency), so opaque areas, whose transparency is 0 everywhere, come back exactly opaque
// whatever the method's truncation does.
#include <cstdint>
#include <vector>

#include "image.h"
#include "options.h"

namespace zrvscale {

// True when every alpha sample is 255 (or the image has no alpha).
bool alphaIsOpaque(const Image& image);
// The same pixels without their alpha channel.
void dropAlpha(Image& image);
// Composes onto background and drops the alpha; grey stays grey when the background is grey.
void flattenOnto(Image& image, Colour background);

// Three bytes per pixel for the picture: grey expanded, colour premultiplied by alpha (rounded).
std::vector<std::uint8_t> colourForScaling(const Image& image);
// 255 - alpha in all three channels.
std::vector<std::uint8_t> transparencyForScaling(const Image& image);

// The output image from the scaled colour and, for images with alpha, the scaled transparency:
// grey takes the red channel (the method treats equal channels equally), alpha is 255 minus the
// transparency and the colour is divided back by it (rounded, clamped to 255).
Image assembleScaled(const Image& source, std::int32_t width, std::int32_t height,
                     const std::vector<std::uint8_t>& colour, const std::vector<std::uint8_t>* transparency);

}  // namespace zrvscale
