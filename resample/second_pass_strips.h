#pragma once
// Second pass, strips: one target row at a time in strips of consecutive values of the window's
// rows (red, green, blue interleaved), all with the row list's weights. With two strips' sums in
// the registers, each strip's divisions are issued while the next strip is summed, so that the
// divider, the slowest unit here, need not wait for the sums; the short list lengths of magnified
// and same-size rows (1 to 7) get loops written out for them.
#include <cstddef>
#include <cstdint>

#include "vector_common.h"
#include "window_steps.h"

namespace zrv {
namespace {

// The sums of a strip of n vectors: the list's contributors in order. They start from the first
// product instead of adding it to 0.0: the two differ only where that product is -0.0, and then
// every later sum differs at most in the sign of a zero, which no level shows (a zero, or a zero
// divided by the weight sum, becomes level 0). That saves an addition per value.
template <class L, int n>
[[gnu::always_inline]] inline void sumStrip(const GatheredList& list, const double* strip, typename L::Vec* sums) {
    if (list.count == 0) {
        ZRV_UNROLL for (int i = 0; i < n; ++i) sums[i] = L::zero();
        return;
    }
    const typename L::Vec w = L::broadcast(list.weights[0]);
    const double* values = strip + list.rows[0];
    ZRV_UNROLL for (int i = 0; i < n; ++i) sums[i] = L::mul(w, L::load(values + i * L::lanes));
    addGathered<L, n>(list.rows + 1, list.weights + 1, list.count - 1, strip, sums);
}

// The same for a list of `count` contributors, count fixed at compile time, their rows found once
// per target row.
template <class L, int n, int count>
[[gnu::always_inline]] inline void sumFixedStrip(const double* const* rows, const double* weights, std::size_t offset,
                                                 typename L::Vec* sums) {
    using Vec = typename L::Vec;
    const Vec first = L::broadcast(weights[0]);
    ZRV_UNROLL for (int i = 0; i < n; ++i) sums[i] = L::mul(first, L::load(rows[0] + offset + i * L::lanes));
    ZRV_UNROLL for (int k = 1; k < count; ++k) {
        const Vec w = L::broadcast(weights[k]);
        ZRV_UNROLL for (int i = 0; i < n; ++i) sums[i] =
            L::add(sums[i], L::mul(w, L::load(rows[k] + offset + i * L::lanes)));
    }
}

// One target row in short strips, each strip's divisions issued while the next strip is summed;
// each strip is written once the next one's sums are done. Built with and without the divisions,
// so that the weight sum is checked once per row, and for each short list length `count` (0: any).
template <class L, bool divides, int count>
void overlappedStrips(const GatheredList& list, const IntermediateBuffer& window, uint8_t* out, bool streams) {
    using Vec = typename L::Vec;
    constexpr int n = L::Tuning::shortStripVectors;
    constexpr int32_t stripPixels = n * L::lanes / channelCount;
    const int32_t stripEnd = window.width / stripPixels * stripPixels;
    [[maybe_unused]] const double* rows[count > 0 ? count : 1];
    if constexpr (count > 0) {
        ZRV_UNROLL for (int k = 0; k < count; ++k) rows[k] = window.cells + list.rows[k];
    }
    Vec previous[n];
    for (int32_t x = 0; x < stripEnd; x += stripPixels) {
        if (divides && x > 0) divideSums<L, n>(previous, list.weightSum);
        const std::size_t offset = static_cast<std::size_t>(x) * channelCount;
        Vec sums[n];
        if constexpr (count > 0) {
            sumFixedStrip<L, n, count>(rows, list.weights, offset, sums);
        } else {
            sumStrip<L, n>(list, window.cells + offset, sums);
        }
        if (x > 0) L::storeShortStrip(out + 4 * static_cast<std::ptrdiff_t>(x - stripPixels), previous, streams);
        ZRV_UNROLL for (int i = 0; i < n; ++i) previous[i] = sums[i];
    }
    if (stripEnd > 0) {
        if (divides) divideSums<L, n>(previous, list.weightSum);
        L::storeShortStrip(out + 4 * static_cast<std::ptrdiff_t>(stripEnd - stripPixels), previous, streams);
    }
}

template <class L, bool divides>
void overlappedStripsOfLength(const GatheredList& list, const IntermediateBuffer& window, uint8_t* out, bool streams) {
    switch (list.count) {
        case 1:
            return overlappedStrips<L, divides, 1>(list, window, out, streams);
        case 2:
            return overlappedStrips<L, divides, 2>(list, window, out, streams);
        case 3:
            return overlappedStrips<L, divides, 3>(list, window, out, streams);
        case 4:
            return overlappedStrips<L, divides, 4>(list, window, out, streams);
        case 5:
            return overlappedStrips<L, divides, 5>(list, window, out, streams);
        case 6:
            return overlappedStrips<L, divides, 6>(list, window, out, streams);
        case 7:
            return overlappedStrips<L, divides, 7>(list, window, out, streams);
        default:
            return overlappedStrips<L, divides, 0>(list, window, out, streams);
    }
}

// With one strip's sums in the registers: each strip summed, divided and written in turn.
template <class L>
void separateStrips(const GatheredList& list, const IntermediateBuffer& window, uint8_t* out) {
    using Vec = typename L::Vec;
    constexpr int n = L::Tuning::stripVectors;
    constexpr int32_t stripPixels = n * L::lanes / channelCount;
    const int32_t stripEnd = window.width / stripPixels * stripPixels;
    const bool divides = dividesBy(list.weightSum);
    for (int32_t x = 0; x < stripEnd; x += stripPixels) {
        Vec sums[n];
        sumStrip<L, n>(list, window.cells + static_cast<std::size_t>(x) * channelCount, sums);
        if (divides) divideSums<L, n>(sums, list.weightSum);
        L::storePixels(out + 4 * static_cast<std::ptrdiff_t>(x), sums);
    }
}

// The pixels after the last whole strip.
template <class L>
constexpr int32_t stripsEndPixels(int32_t width) {
    constexpr int n = L::Tuning::twoStripsInRegisters ? L::Tuning::shortStripVectors : L::Tuning::stripVectors;
    constexpr int32_t stripPixels = n * L::lanes / channelCount;
    return width / stripPixels * stripPixels;
}

template <class L>
void stripsStep(const SecondPassJob& job, int32_t r) {
    const ContributorList& list = job.rowLists[r];
    const IntermediateBuffer& window = *job.window;
    uint8_t* const out = pixelRow(*job.target, r);
    GatheredList gathered;
    gatherList(list, window, 0, list.count, gathered);
    if constexpr (L::Tuning::twoStripsInRegisters) {
        if (dividesBy(list.weightSum)) {
            overlappedStripsOfLength<L, true>(gathered, window, out, job.streamsTarget);
        } else {
            overlappedStripsOfLength<L, false>(gathered, window, out, job.streamsTarget);
        }
    } else {
        separateStrips<L>(gathered, window, out);
    }
    writeWindowPixels(list, window, stripsEndPixels<L>(window.width), window.width, out);
}

}  // namespace
}  // namespace zrv
