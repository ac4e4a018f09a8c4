#pragma once
// The two passes written once over a set of named lane operations (lanes_sse2.h, lanes_avx2.h).
// Each lane does exactly what the scalar reference does for one value: the same products in the
// same contributor order, one division by the weight sum, the same clamps. Only which values share
// a vector differs:
// - first pass: a group of source rows side by side (8 for AVX2, 4 for SSE2), all with the same
//   column weights; each source column of the group is converted to doubles once, a few columns
//   at a time, just before the first list that needs it;
// - second pass: a strip of consecutive values of one intermediate row (red, green, blue
//   interleaved), all with the same row weights; or, when the row lists are long, one whole target
//   row of sums at a time, each contributor a sweep along its intermediate row.
// Included only by passes_sse2.cpp and passes_avx2.cpp, each built for its own instruction set;
// everything here is TU-local so that the two builds never mix at link time.
#include <cstddef>
#include <cstdint>

#include "levels.h"
#include "resampler.h"

namespace zrv {
namespace {

// The sums must live in registers: every loop over them is unrolled so that none is kept in memory.
#define ZRV_UNROLL _Pragma("GCC unroll 16")

constexpr int channelCount = 3;

// First pass: L::channelVectors vectors per channel, so a group of rows is that many times lanes.
template <class L>
constexpr int groupRows() { return L::channelVectors * L::lanes; }
template <class L>
constexpr int columnVectors() { return channelCount * L::channelVectors; }

template <class L>
std::size_t vectorScratchDoubles(std::size_t ringColumns) {
    constexpr std::size_t slotDoubles = columnVectors<L>() * L::lanes;
    return ringColumns > SIZE_MAX / slotDoubles ? SIZE_MAX : ringColumns * slotDoubles;
}

template <class L>
void vectorHorizontalPass(const PixelView& source, const ContributorList* columnLists,
                          const IntermediateBuffer& intermediate, ConversionRing ring) {
    using Vec = typename L::Vec;
    constexpr int rowsPerGroup = groupRows<L>();
    constexpr int sumVectors = columnVectors<L>();
    constexpr int columnDoubles = sumVectors * L::lanes;
    const std::size_t rowDoubles = static_cast<std::size_t>(intermediate.width) * channelCount;
    const std::size_t slotMask = ring.columns - 1;
    const auto slot = [&](int32_t column) {
        return ring.levels + (static_cast<std::size_t>(column) & slotMask) * columnDoubles;
    };

    for (int32_t top = 0; top < intermediate.height; top += rowsPerGroup) {
        const int32_t rows = intermediate.height - top < rowsPerGroup ? intermediate.height - top : rowsPerGroup;
        // A short last group repeats its last row in the spare lanes; their sums are not stored.
        const uint8_t* sourceRows[rowsPerGroup];
        for (int i = 0; i < rowsPerGroup; ++i) sourceRows[i] = pixelRow(source, top + (i < rows ? i : rows - 1));
        double* const groupCells = intermediate.cells + static_cast<std::size_t>(top) * rowDoubles;
        double shortGroupCells[rowsPerGroup * channelCount];

        int32_t convertedColumns = 0;
        for (int32_t x = 0; x < intermediate.width; ++x) {
            const ContributorList& list = columnLists[x];
            if (list.count > 0) {
                const int32_t needed = list.contributors[list.count - 1].sourceIndex + 1;
                while (convertedColumns < needed) {
                    const std::ptrdiff_t offset = 4 * static_cast<std::ptrdiff_t>(convertedColumns);
                    double* out = slot(convertedColumns);
                    // Whole blocks only where they end inside the row: nothing past its width is
                    // read. A block starts at a multiple of its size, so it never wraps the ring.
                    if (convertedColumns <= source.width - L::blockColumns) {
                        L::convertColumnBlock(sourceRows, offset, out);
                        convertedColumns += L::blockColumns;
                    } else {
                        L::convertColumn(sourceRows, offset, out);
                        ++convertedColumns;
                    }
                }
            }
            Vec sums[sumVectors];
            ZRV_UNROLL for (Vec& sum : sums) sum = L::zero();
            for (int32_t k = 0; k < list.count; ++k) {
                const Vec w = L::broadcast(list.contributors[k].weight);
                const double* levels = slot(list.contributors[k].sourceIndex);
                ZRV_UNROLL for (int i = 0; i < sumVectors; ++i)
                    sums[i] = L::add(sums[i], L::mul(L::load(levels + i * L::lanes), w));
            }
            const Vec weightSum = L::broadcast(list.weightSum);
            ZRV_UNROLL for (Vec& sum : sums) sum = L::clampIntermediate(L::div(sum, weightSum));
            double* const cell = groupCells + static_cast<std::size_t>(x) * channelCount;
            if (rows == rowsPerGroup) {
                L::storeCells(cell, rowDoubles, sums);
            } else {
                L::storeCells(shortGroupCells, channelCount, sums);
                for (int i = 0; i < rows; ++i)
                    for (int c = 0; c < channelCount; ++c) cell[i * rowDoubles + c] = shortGroupCells[i * channelCount + c];
            }
        }
    }
}

// One target row's strip of stripPixels pixels: the row's contributors in order, then one
// division per value.
template <class L>
void verticalStrip(const ContributorList& list, const double* strip, std::size_t rowDoubles, uint8_t* out) {
    using Vec = typename L::Vec;
    constexpr int sumVectors = L::stripVectors;
    Vec sums[sumVectors];
    ZRV_UNROLL for (Vec& sum : sums) sum = L::zero();
    for (int32_t k = 0; k < list.count; ++k) {
        const Vec w = L::broadcast(list.contributors[k].weight);
        const double* values = strip + static_cast<std::size_t>(list.contributors[k].sourceIndex) * rowDoubles;
        ZRV_UNROLL for (int i = 0; i < sumVectors; ++i)
            sums[i] = L::add(sums[i], L::mul(w, L::load(values + i * L::lanes)));
    }
    const Vec weightSum = L::broadcast(list.weightSum);
    ZRV_UNROLL for (Vec& sum : sums) sum = L::div(sum, weightSum);
    L::storePixels(out, sums);
}

// The last columns of a row that fill no strip: the scalar reference's own steps.
inline void verticalTail(const ContributorList& list, const double* cells, std::size_t rowDoubles,
                         int32_t from, int32_t width, uint8_t* out) {
    for (int32_t x = from; x < width; ++x) {
        verticalPixel(list, cells + static_cast<std::size_t>(x) * channelCount, rowDoubles,
                      out + 4 * static_cast<std::ptrdiff_t>(x));
    }
}

// The sums of a target row's first `count` values (whole strips, so whole vectors), for long row
// lists: each sweep along the row adds four contributors to every value (in their order, so each
// value's additions are the strips' own), and one sweep each for the last ones.
template <class L>
void sumWholeRow(const ContributorList& list, const double* cells, std::size_t rowDoubles, std::size_t count,
                 double* sums) {
    using Vec = typename L::Vec;
    const auto row = [&](int32_t k) {
        return cells + static_cast<std::size_t>(list.contributors[k].sourceIndex) * rowDoubles;
    };
    for (std::size_t i = 0; i < count; i += L::lanes) L::store(sums + i, L::zero());
    int32_t k = 0;
    for (; k + 4 <= list.count; k += 4) {
        const double* rows[4] = {row(k), row(k + 1), row(k + 2), row(k + 3)};
        Vec w[4];
        ZRV_UNROLL for (int j = 0; j < 4; ++j) w[j] = L::broadcast(list.contributors[k + j].weight);
        for (std::size_t i = 0; i < count; i += L::lanes) {
            Vec sum = L::load(sums + i);
            ZRV_UNROLL for (int j = 0; j < 4; ++j) sum = L::add(sum, L::mul(w[j], L::load(rows[j] + i)));
            L::store(sums + i, sum);
        }
    }
    for (; k < list.count; ++k) {
        const double* values = row(k);
        const Vec w = L::broadcast(list.contributors[k].weight);
        for (std::size_t i = 0; i < count; i += L::lanes)
            L::store(sums + i, L::add(L::load(sums + i), L::mul(w, L::load(values + i))));
    }
}

// Strips of a whole row's sums made pixels: one division per value.
template <class L>
void sumsToPixels(const ContributorList& list, const double* sums, int32_t stripEnd, uint8_t* out) {
    using Vec = typename L::Vec;
    constexpr int32_t stripPixels = L::stripVectors * L::lanes / channelCount;
    const Vec weightSum = L::broadcast(list.weightSum);
    for (int32_t x = 0; x < stripEnd; x += stripPixels) {
        const double* strip = sums + static_cast<std::size_t>(x) * channelCount;
        Vec values[L::stripVectors];
        ZRV_UNROLL for (int i = 0; i < L::stripVectors; ++i) values[i] = L::div(L::load(strip + i * L::lanes), weightSum);
        L::storePixels(out + 4 * static_cast<std::ptrdiff_t>(x), values);
    }
}

template <class L>
void vectorVerticalPass(const IntermediateBuffer& intermediate, const ContributorList* rowLists,
                        int32_t targetHeight, const PixelView& target, double* rowSums) {
    constexpr int32_t stripPixels = L::stripVectors * L::lanes / channelCount;
    const std::size_t rowDoubles = static_cast<std::size_t>(intermediate.width) * channelCount;
    const int32_t stripEnd = intermediate.width / stripPixels * stripPixels;

    for (int32_t r = 0; r < targetHeight; ++r) {
        uint8_t* out = pixelRow(target, r);
        if (rowSums != nullptr) {
            sumWholeRow<L>(rowLists[r], intermediate.cells, rowDoubles,
                           static_cast<std::size_t>(stripEnd) * channelCount, rowSums);
            sumsToPixels<L>(rowLists[r], rowSums, stripEnd, out);
        } else {
            for (int32_t x = 0; x < stripEnd; x += stripPixels)
                verticalStrip<L>(rowLists[r], intermediate.cells + static_cast<std::size_t>(x) * channelCount,
                                 rowDoubles, out + 4 * static_cast<std::ptrdiff_t>(x));
        }
        verticalTail(rowLists[r], intermediate.cells, rowDoubles, stripEnd, intermediate.width, out);
    }
}

}  // namespace
}  // namespace zrv

#undef ZRV_UNROLL
