#pragma once
// Pixels to and from the RGB pictures the method scales. An image without alpha is one picture: RGB
// as it is, grey in all three channels. An image with alpha goes through as several pictures
// ("planes") scaled alike, and each output pixel is put together from their results:
// - the colour straight (not premultiplied), with the colour of fully transparent pixels replaced
//   by that of the nearest visible pixel, so that no hidden colour can reach the result;
// - the colour premultiplied by alpha, and its complement (alpha minus the premultiplied colour),
//   whose ratio is the premultiplied result's colour whatever the method's clamps do to the alpha;
// - alpha, 255 - alpha and alpha / 2;
// - where needed, the straight colour's complement.
// The method truncates every level, so each result is a floor; the complements give the matching
// ceilings. The output colour is the straight result kept within the range the premultiplied pair
// allows, so that a uniform colour under varying alpha comes back as itself, exactly at 0 and 255,
// while a mix of colours is weighted by alpha. Alpha is exactly 0 where every contributor is fully
// transparent and exactly 255 where every contributor is opaque.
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

// How many pictures the image goes through the method as: 1 without alpha, 2 for grey with alpha,
// 4 for colour with alpha; one more, plane planeCount, when needsStraightComplement says so.
int planeCount(const Image& image);
// Plane `plane` (0 to planeCount) of the image, three bytes a pixel.
std::vector<std::uint8_t> planeForScaling(const Image& image, int plane);
// Whether the scaled planes 0 to planeCount - 1 leave a level that only the straight colour's
// complement (plane planeCount) can settle: a straight 254 that may be a truncated 255.
bool needsStraightComplement(const Image& source, const std::vector<std::vector<std::uint8_t>>& planes);

// The output image from the scaled planes, in plane order. spread is the filter's largest sum of
// one list's weight magnitudes over its weight sum (its FilterEntry's weightSpread): how far the
// rounding of premultiplied levels can move a result. Grey takes the red channel (the method
// treats equal channels equally); colour under alpha 0 is written as 0.
Image assembleScaled(const Image& source, std::int32_t width, std::int32_t height,
                     const std::vector<std::vector<std::uint8_t>>& planes, double spread);

}  // namespace zrvscale
