#pragma once
// The scalar steps shared by the reference passes and the scalar tails of the vector paths: the two
// clamps, one cell of the first pass and one target pixel of the second. Kept TU-local (anonymous
// namespace) so that no copy built for a wider instruction set can stand in for the baseline one
// at link time.
#include <cstddef>
#include <cstdint>

#include "contributors.h"

namespace zrv {
namespace {

// First pass clamp: NaN passes both tests and stays NaN, so an empty column list reaches the
// second pass as NaN and ends as level 0 there.
inline double clampIntermediate(double v) {
    if (v < 0.0) return 0.0;
    if (v > 255.0) return 255.0;
    return v;
}

inline uint8_t toLevel(double v) {
    if (v < 0.0) return 0;
    if (v > 255.0) return 255;
    if (v != v) return 0;
    return static_cast<uint8_t>(static_cast<int32_t>(v));  // truncation toward zero
}

// One cell of the first pass: the column list's contributors summed along one source row,
// divided by the weight sum, clamped.
inline void horizontalCell(const ContributorList& list, const uint8_t* sourceRow, double* cell) {
    double red = 0.0, green = 0.0, blue = 0.0;
    for (int32_t k = 0; k < list.count; ++k) {
        const double w = list.contributors[k].weight;
        const uint8_t* pixel = sourceRow + 4 * static_cast<std::ptrdiff_t>(list.contributors[k].sourceIndex);
        red = red + static_cast<double>(pixel[1]) * w;
        green = green + static_cast<double>(pixel[2]) * w;
        blue = blue + static_cast<double>(pixel[3]) * w;
    }
    cell[0] = clampIntermediate(red / list.weightSum);
    cell[1] = clampIntermediate(green / list.weightSum);
    cell[2] = clampIntermediate(blue / list.weightSum);
}

// One target pixel of the second pass: the row list's contributors summed down one intermediate
// column (cells of red, green, blue, rowDoubles apart), divided by the weight sum, made levels.
inline void verticalPixel(const ContributorList& list, const double* column, std::size_t rowDoubles, uint8_t* pixel) {
    double red = 0.0, green = 0.0, blue = 0.0;
    for (int32_t k = 0; k < list.count; ++k) {
        const double w = list.contributors[k].weight;
        const double* cell = column + static_cast<std::size_t>(list.contributors[k].sourceIndex) * rowDoubles;
        red = red + w * cell[0];
        green = green + w * cell[1];
        blue = blue + w * cell[2];
    }
    pixel[0] = 0;
    pixel[1] = toLevel(red / list.weightSum);
    pixel[2] = toLevel(green / list.weightSum);
    pixel[3] = toLevel(blue / list.weightSum);
}

}  // namespace
}  // namespace zrv
