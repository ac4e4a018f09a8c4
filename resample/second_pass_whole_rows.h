#pragma once
// Second pass, whole rows: for long row lists (a strong vertical minification), a whole target
// row of sums at a time, each contributor one sweep along its window row instead of a jump
// between rows for every strip; two rows of sums at once where their lists overlap, each shared
// value loaded once for both. Each value's additions are the strips' own, in the list's order.
#include <cstddef>
#include <cstdint>

#include "vector_common.h"
#include "window_steps.h"

namespace zrv {
namespace {

// Adds contributors `from` to `to` of a row list to a row of sums (whole vectors, `count` values):
// each sweep along the row adds four contributors to every value, in their order, so that each
// value's additions are the strips' own; one sweep each for the last ones.
template <class L>
void addRowSweeps(const ContributorList& list, int32_t from, int32_t to, const IntermediateBuffer& window,
                  std::size_t count, double* sums) {
    using Vec = typename L::Vec;
    const auto row = [&](int32_t k) { return windowRow(window, list.contributors[k].sourceIndex); };
    int32_t k = from;
    for (; k + 4 <= to; k += 4) {
        const double* rows[4] = {row(k), row(k + 1), row(k + 2), row(k + 3)};
        Vec w[4];
        ZRV_UNROLL for (int j = 0; j < 4; ++j) w[j] = L::broadcast(list.contributors[k + j].weight);
        for (std::size_t i = 0; i < count; i += L::lanes) {
            Vec sum = L::load(sums + i);
            ZRV_UNROLL for (int j = 0; j < 4; ++j) sum = L::add(sum, L::mul(w[j], L::load(rows[j] + i)));
            L::store(sums + i, sum);
        }
    }
    for (; k < to; ++k) {
        const double* values = row(k);
        const Vec w = L::broadcast(list.contributors[k].weight);
        for (std::size_t i = 0; i < count; i += L::lanes)
            L::store(sums + i, L::add(L::load(sums + i), L::mul(w, L::load(values + i))));
    }
}

template <class L>
void clearSums(double* sums, std::size_t count) {
    for (std::size_t i = 0; i < count; i += L::lanes) L::store(sums + i, L::zero());
}

// The sums of a target row's first `count` values, for long row lists.
template <class L>
void sumWholeRow(const ContributorList& list, const IntermediateBuffer& window, std::size_t count, double* sums) {
    clearSums<L>(sums, count);
    addRowSweeps<L>(list, 0, list.count, window, count, sums);
}

// Adds `n` consecutive shared rows, from shared row k on, to both rows of sums in one sweep: each
// value is loaded once for both rows' products, and each row adds its own products in order.
template <class L, int n>
void addSharedRowSweep(const ContributorList& first, const ContributorList& second, ListOverlap overlap, int32_t k,
                       const IntermediateBuffer& window, std::size_t count, double* firstSums, double* secondSums) {
    using Vec = typename L::Vec;
    const double* rows[n];
    Vec wa[n], wb[n];
    ZRV_UNROLL for (int j = 0; j < n; ++j) {
        rows[j] = windowRow(window, second.contributors[k + j].sourceIndex);
        wa[j] = L::broadcast(first.contributors[overlap.lead + k + j].weight);
        wb[j] = L::broadcast(second.contributors[k + j].weight);
    }
    for (std::size_t i = 0; i < count; i += L::lanes) {
        Vec a = L::load(firstSums + i), b = L::load(secondSums + i);
        ZRV_UNROLL for (int j = 0; j < n; ++j) {
            const Vec v = L::loadOnce(rows[j] + i);
            a = L::add(a, L::mul(wa[j], v));
            b = L::add(b, L::mul(wb[j], v));
        }
        L::store(firstSums + i, a);
        L::store(secondSums + i, b);
    }
}

// The sums of two consecutive target rows whose lists overlap: the rows both lists share are
// swept once for both, six at a time where there are 16 registers (the most whose weights they
// hold for both rows, beside the two sums and the value; two with 8), the last few in one more
// sweep; each row's additions stay in its own list's order.
template <class L>
void sumWholeRowPair(const ContributorList& first, const ContributorList& second, ListOverlap overlap,
                     const IntermediateBuffer& window, std::size_t count, double* firstSums, double* secondSums) {
    clearSums<L>(firstSums, count);
    clearSums<L>(secondSums, count);
    addRowSweeps<L>(first, 0, overlap.lead, window, count, firstSums);
    constexpr int perSweep = L::Tuning::twoStripsInRegisters ? 6 : 2;
    int32_t k = 0;
    for (; k + perSweep <= overlap.shared; k += perSweep)
        addSharedRowSweep<L, perSweep>(first, second, overlap, k, window, count, firstSums, secondSums);
    const auto sweep = [&]<int n>() {
        addSharedRowSweep<L, n>(first, second, overlap, k, window, count, firstSums, secondSums);
    };
    switch (overlap.shared - k) {
        case 1:
            sweep.template operator()<1>();
            break;
        case 2:
            sweep.template operator()<2>();
            break;
        case 3:
            sweep.template operator()<3>();
            break;
        case 4:
            sweep.template operator()<4>();
            break;
        case 5:
            sweep.template operator()<5>();
            break;
        default:
            break;
    }
    addRowSweeps<L>(second, overlap.shared, second.count, window, count, secondSums);
}

// Strips of a whole row's sums made pixels: one division per value.
template <class L>
void sumsToPixels(const ContributorList& list, const double* sums, int32_t stripEnd, uint8_t* out) {
    using Vec = typename L::Vec;
    constexpr int32_t stripPixels = L::Tuning::stripVectors * L::lanes / channelCount;
    const bool divides = dividesBy(list.weightSum);
    for (int32_t x = 0; x < stripEnd; x += stripPixels) {
        const double* strip = sums + static_cast<std::size_t>(x) * channelCount;
        Vec values[L::Tuning::stripVectors];
        ZRV_UNROLL for (int i = 0; i < L::Tuning::stripVectors; ++i) values[i] = L::load(strip + i * L::lanes);
        if (divides) divideSums<L, L::Tuning::stripVectors>(values, list.weightSum);
        L::storePixels(out + 4 * static_cast<std::ptrdiff_t>(x), values);
    }
}

template <class L>
constexpr int32_t wholeRowStripPixels() {
    return L::Tuning::stripVectors * L::lanes / channelCount;
}

template <class L>
void wholeRowStep(const SecondPassJob& job, int32_t r) {
    const ContributorList& list = job.rowLists[r];
    const IntermediateBuffer& window = *job.window;
    const int32_t stripEnd = window.width / wholeRowStripPixels<L>() * wholeRowStripPixels<L>();
    uint8_t* const out = pixelRow(*job.target, r);
    sumWholeRow<L>(list, window, static_cast<std::size_t>(stripEnd) * channelCount, job.scratch.sums[0]);
    sumsToPixels<L>(list, job.scratch.sums[0], stripEnd, out);
    writeWindowPixels(list, window, stripEnd, window.width, out);
}

template <class L>
void wholeRowPairStep(const SecondPassJob& job, int32_t r) {
    const IntermediateBuffer& window = *job.window;
    const int32_t stripEnd = window.width / wholeRowStripPixels<L>() * wholeRowStripPixels<L>();
    const ContributorList& first = job.rowLists[r];
    const ContributorList& second = job.rowLists[r + 1];
    sumWholeRowPair<L>(first, second, overlapOf(first, second), window,
                       static_cast<std::size_t>(stripEnd) * channelCount, job.scratch.sums[0], job.scratch.sums[1]);
    for (int g = 0; g < 2; ++g) {
        const ContributorList& list = g == 0 ? first : second;
        uint8_t* const out = pixelRow(*job.target, r + g);
        sumsToPixels<L>(list, job.scratch.sums[g], stripEnd, out);
        writeWindowPixels(list, window, stripEnd, window.width, out);
    }
}

}  // namespace
}  // namespace zrv
