#pragma once
// What every vector pass form shares: unrolling, the group and strip shapes a lane set's tuning
// gives, the divisions, and the conversion of a stretch of one row. Included only by the files
// built for one instruction set each (passes_sse2.cpp, passes_avx2.cpp); everything is TU-local.
#include <cstddef>
#include <cstdint>

#include "intermediate.h"
#include "lanes.h"
#include "passes.h"

namespace zrv {
namespace {

// The sums must live in registers: every loop over them is unrolled so that none is kept in memory.
#define ZRV_UNROLL _Pragma("GCC unroll 16")

constexpr int channelCount = cellDoubles;

// First pass: Tuning::channelVectors vectors per channel, so a group of rows is that many times lanes.
template <class L>
constexpr int groupRows() {
    return L::Tuning::channelVectors * L::lanes;
}
template <class L>
constexpr int columnVectors() {
    return channelCount * L::Tuning::channelVectors;
}
template <class L>
constexpr int slotDoubles() {
    return columnVectors<L>() * L::lanes;
}

// Whether a list's sums are divided by its weight sum. A weight sum of exactly 1.0 (nearly every
// list when Triangle or Box keeps the size or magnifies, and most others at the same size) is left
// out: IEEE division by 1 gives back its operand unchanged, a NaN included, so the values are those
// of the division, without the divider, the slowest unit of either pass.
inline bool dividesBy(double weightSum) { return weightSum != 1.0; }

template <class L, int n>
[[gnu::always_inline]] inline void divideSums(typename L::Vec* sums, double weightSum) {
    const typename L::Vec divisor = L::broadcast(weightSum);
    ZRV_UNROLL for (int i = 0; i < n; ++i) sums[i] = L::div(sums[i], divisor);
}

// Source pixels from `from` to `to` - 1 of a row as cells' doubles, from `levels` on; with
// `copyOffset`, stored again that many doubles further on (lane sets that keep a second copy).
template <class L>
void convertPixelRange(const uint8_t* row, int32_t from, int32_t to, double* levels, std::ptrdiff_t copyOffset = 0) {
    int32_t x = from;
    for (; x + L::rowBlockPixels <= to; x += L::rowBlockPixels, levels += L::rowBlockPixels * channelCount) {
        if constexpr (L::Tuning::secondCopyForSplitLoads) {
            L::convertPixelsToCells(row + 4 * static_cast<std::ptrdiff_t>(x), levels,
                                    copyOffset != 0 ? levels + copyOffset : nullptr);
        } else {
            L::convertPixelsToCells(row + 4 * static_cast<std::ptrdiff_t>(x), levels);
        }
    }
    for (; x < to; ++x, levels += channelCount) {
        for (int c = 0; c < channelCount; ++c) {
            levels[c] = static_cast<double>(row[4 * static_cast<std::ptrdiff_t>(x) + 1 + c]);
            if (copyOffset != 0) levels[copyOffset + c] = levels[c];
        }
    }
}

// A row list made ready for strips, once per target row: each contributor's window row (its offset
// from a strip's start, in doubles) and weight. Strips take lists of at most maxStripListLength.
struct GatheredList {
    int32_t count = 0;
    double weightSum = 0.0;
    std::size_t rows[maxStripListLength];
    double weights[maxStripListLength];
};

inline void gatherList(const ContributorList& list, const IntermediateBuffer& window, int32_t from, int32_t to,
                       GatheredList& gathered) {
    gathered.count = to - from;
    gathered.weightSum = list.weightSum;
    for (int32_t k = from; k < to; ++k) {
        gathered.rows[k - from] = windowOffset(window, list.contributors[k].sourceIndex);
        gathered.weights[k - from] = list.contributors[k].weight;
    }
}

// Adds a gathered list's contributors, in order, to the sums of a strip of n vectors.
template <class L, int n>
[[gnu::always_inline]] inline void addGathered(const std::size_t* rows, const double* weights, int32_t count,
                                               const double* strip, typename L::Vec* sums) {
    for (int32_t k = 0; k < count; ++k) {
        const typename L::Vec w = L::broadcast(weights[k]);
        const double* values = strip + rows[k];
        ZRV_UNROLL for (int i = 0; i < n; ++i) sums[i] = L::add(sums[i], L::mul(w, L::load(values + i * L::lanes)));
    }
}

}  // namespace
}  // namespace zrv
