#pragma once
// Second pass, strip pairs: two consecutive target rows whose lists overlap, built at once in
// short strips. The first list's lead adds to the first row's sums, each row both lists share is
// loaded once for both rows' products, then the second list's trail adds to the second row's:
// each row's sums still take its own contributors, and only those, in its own order. The second
// row waits in scratch until the first is written, so that rows are written one after the other.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vector_common.h"
#include "window_steps.h"

namespace zrv {
namespace {

struct StripPairPlan {
    int32_t lead = 0, shared = 0, trail = 0;
    std::size_t leadRows[maxStripListLength], sharedRows[maxStripListLength], trailRows[maxStripListLength];
    double leadWeights[maxStripListLength], firstWeights[maxStripListLength], secondWeights[maxStripListLength],
        trailWeights[maxStripListLength];
};

inline void planStripPair(const ContributorList& first, const ContributorList& second, ListOverlap overlap,
                          const IntermediateBuffer& window, StripPairPlan& plan) {
    const auto rowOf = [&](const Contributor& c) { return windowOffset(window, c.sourceIndex); };
    plan.lead = overlap.lead;
    plan.shared = overlap.shared;
    plan.trail = second.count - overlap.shared;
    for (int32_t k = 0; k < plan.lead; ++k) {
        plan.leadRows[k] = rowOf(first.contributors[k]);
        plan.leadWeights[k] = first.contributors[k].weight;
    }
    for (int32_t k = 0; k < plan.shared; ++k) {
        plan.sharedRows[k] = rowOf(second.contributors[k]);
        plan.firstWeights[k] = first.contributors[overlap.lead + k].weight;
        plan.secondWeights[k] = second.contributors[k].weight;
    }
    for (int32_t k = 0; k < plan.trail; ++k) {
        plan.trailRows[k] = rowOf(second.contributors[overlap.shared + k]);
        plan.trailWeights[k] = second.contributors[overlap.shared + k].weight;
    }
}

template <class L>
void stripPairAt(const ContributorList& first, const ContributorList& second, const StripPairPlan& plan,
                 const double* strip, uint8_t* firstOut, uint8_t* secondOut) {
    using Vec = typename L::Vec;
    constexpr int n = L::Tuning::shortStripVectors;
    Vec a[n], b[n];
    ZRV_UNROLL for (int i = 0; i < n; ++i) {
        a[i] = L::zero();
        b[i] = L::zero();
    }
    addGathered<L, n>(plan.leadRows, plan.leadWeights, plan.lead, strip, a);
#pragma GCC unroll 2
    for (int32_t k = 0; k < plan.shared; ++k) {
        const Vec wa = L::broadcast(plan.firstWeights[k]);
        const Vec wb = L::broadcast(plan.secondWeights[k]);
        const double* values = strip + plan.sharedRows[k];
        ZRV_UNROLL for (int i = 0; i < n; ++i) {
            const Vec v = L::loadOnce(values + i * L::lanes);
            a[i] = L::add(a[i], L::mul(wa, v));
            b[i] = L::add(b[i], L::mul(wb, v));
        }
    }
    addGathered<L, n>(plan.trailRows, plan.trailWeights, plan.trail, strip, b);
    if (dividesBy(first.weightSum)) divideSums<L, n>(a, first.weightSum);
    if (dividesBy(second.weightSum)) divideSums<L, n>(b, second.weightSum);
    L::storeShortStrip(firstOut, a);
    L::storeShortStrip(secondOut, b);
}

template <class L>
void stripPairStep(const SecondPassJob& job, int32_t r) {
    const ContributorList& first = job.rowLists[r];
    const ContributorList& second = job.rowLists[r + 1];
    const IntermediateBuffer& window = *job.window;
    constexpr int32_t pairPixels = L::Tuning::shortStripVectors * L::lanes / channelCount;
    const int32_t width = window.width;
    const int32_t pairEnd = width / pairPixels * pairPixels;
    uint8_t* const firstOut = pixelRow(*job.target, r);
    uint8_t* const pending = job.scratch.pendingRows[0];
    StripPairPlan plan;
    planStripPair(first, second, overlapOf(first, second), window, plan);
    for (int32_t x = 0; x < pairEnd; x += pairPixels) {
        const std::ptrdiff_t offset = 4 * static_cast<std::ptrdiff_t>(x);
        stripPairAt<L>(first, second, plan, window.cells + static_cast<std::size_t>(x) * channelCount,
                       firstOut + offset, pending + offset);
    }
    writeWindowPixels(first, window, pairEnd, width, firstOut);
    writeWindowPixels(second, window, pairEnd, width, pending);
    std::memcpy(pixelRow(*job.target, r + 1), pending, 4 * static_cast<std::size_t>(width));
}

}  // namespace
}  // namespace zrv
