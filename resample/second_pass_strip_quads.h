#pragma once
// Second pass, strip quads: four consecutive target rows whose lists share a run of rows, built at
// once in strips of four pixels. Each value of the shared run is loaded once for the four rows'
// products, so that the rows, which come from the second- and third-level caches, keep up with
// the multiplies and adds; each row's sums take its head, the run and its tail: its own
// contributors in its own order.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vector_common.h"
#include "window_steps.h"

namespace zrv {
namespace {

// Four consecutive row lists made ready for quad strips, once per four target rows: the run of
// rows all four share (each with its four weights), and each list's contributors before it (its
// head) and after it (its tail), each as its intermediate row's offset and its weight. Each
// row's sums take its head, the run and its tail: its own contributors in its own order.
struct StripQuadPlan {
    int32_t head[stripQuadRows] = {}, shared = 0, tail[stripQuadRows] = {};
    std::size_t sharedRows[maxStripListLength];
    double sharedWeights[maxStripListLength][stripQuadRows];
    std::size_t headRows[stripQuadRows][maxStripListLength], tailRows[stripQuadRows][maxStripListLength];
    double headWeights[stripQuadRows][maxStripListLength], tailWeights[stripQuadRows][maxStripListLength];
};

// Fills a quad's plan from lists that form one (formsStripQuad), each row as its window offset.
inline void planStripQuad(const ContributorList* lists, const int32_t* firstShared, const IntermediateBuffer& window,
                          StripQuadPlan& plan) {
    const Contributor* const run = lists[0].contributors + firstShared[0];
    plan.shared = lists[0].count - firstShared[0];
    const auto rowOf = [&](const Contributor& c) { return windowOffset(window, c.sourceIndex); };
    for (int32_t k = 0; k < plan.shared; ++k) plan.sharedRows[k] = rowOf(run[k]);
    for (int g = 0; g < stripQuadRows; ++g) {
        const Contributor* const c = lists[g].contributors;
        plan.head[g] = firstShared[g];
        for (int32_t k = 0; k < plan.head[g]; ++k) {
            plan.headRows[g][k] = rowOf(c[k]);
            plan.headWeights[g][k] = c[k].weight;
        }
        for (int32_t k = 0; k < plan.shared; ++k) plan.sharedWeights[k][g] = c[firstShared[g] + k].weight;
        const int32_t tailStart = firstShared[g] + plan.shared;
        plan.tail[g] = lists[g].count - tailStart;
        for (int32_t k = 0; k < plan.tail[g]; ++k) {
            plan.tailRows[g][k] = rowOf(c[tailStart + k]);
            plan.tailWeights[g][k] = c[tailStart + k].weight;
        }
    }
}

// Four target rows whose lists form a quad, in quad strips of four pixels: each value of the
// shared run is loaded once for the four rows' products, so that the rows, which come from the
// second- and third-level caches, keep up with the multiplies and adds. Each strip's twelve sums
// wait in `held` and are divided one a turn through the next strip's loop over the shared run,
// so that the divider works beside the multiplies instead of after them; each strip is written
// once its quotients are done. The first row is written as it goes, the other three are held in
// `pending` and written in order once the first is complete.
template <class L>
void writeQuadStrips(const ContributorList* lists, const StripQuadPlan& plan, const IntermediateBuffer& window,
                     uint8_t* const* pending, uint8_t* const* outs) {
    using Vec = typename L::Vec;
    const double* const cells = window.cells;
    const int32_t width = window.width;
    constexpr int n = L::Tuning::quadStripVectors;
    constexpr int heldCount = stripQuadRows * n;
    constexpr int32_t quadPixels = n * L::lanes / channelCount;
    const int32_t quadEnd = width / quadPixels * quadPixels;
    uint8_t* rows[stripQuadRows];
    for (int g = 0; g < stripQuadRows; ++g) rows[g] = g == 0 ? outs[0] : pending[g - 1];
    alignas(64) double held[heldCount][L::lanes];
    alignas(64) double divisors[heldCount][L::lanes];
    bool divides[heldCount];
    for (int k = 0; k < heldCount; ++k) {
        divides[k] = dividesBy(lists[k / n].weightSum);
        for (int lane = 0; lane < L::lanes; ++lane) divisors[k][lane] = lists[k / n].weightSum;
    }
    const auto divideHeld = [&](int k) {
        if (divides[k]) L::store(held[k], L::div(L::load(held[k]), L::load(divisors[k])));
    };
    const auto writeHeld = [&](int32_t x) {
        ZRV_UNROLL for (int g = 0; g < stripQuadRows; ++g) {
            Vec values[n];
            ZRV_UNROLL for (int i = 0; i < n; ++i) values[i] = L::load(held[g * n + i]);
            L::storeQuadStrip(rows[g] + 4 * static_cast<std::ptrdiff_t>(x), values);
        }
    };
    for (int32_t x = 0; x < quadEnd; x += quadPixels) {
        const double* strip = cells + static_cast<std::size_t>(x) * channelCount;
        Vec sums[stripQuadRows][n];
        ZRV_UNROLL for (int g = 0; g < stripQuadRows; ++g) {
            ZRV_UNROLL for (int i = 0; i < n; ++i) sums[g][i] = L::zero();
            addGathered<L, n>(plan.headRows[g], plan.headWeights[g], plan.head[g], strip, sums[g]);
        }
        const auto addShared = [&](int32_t k) {
            // Twelve sums, a weight and a product leave registers for two of the three values: each
            // multiply reads the third from the first-level cache itself.
            const double* values = strip + plan.sharedRows[k];
            Vec v[n - 1];
            ZRV_UNROLL for (int i = 0; i < n - 1; ++i) v[i] = L::loadOnce(values + i * L::lanes);
            ZRV_UNROLL for (int g = 0; g < stripQuadRows; ++g) {
                const Vec w = L::broadcast(plan.sharedWeights[k][g]);
                ZRV_UNROLL for (int i = 0; i < n - 1; ++i) sums[g][i] = L::add(sums[g][i], L::mul(w, v[i]));
                sums[g][n - 1] = L::add(sums[g][n - 1], L::mulFromMemory(w, values + (n - 1) * L::lanes));
            }
        };
        int32_t k = 0;
        if (x > 0) {
            const int32_t alongside = plan.shared < heldCount ? plan.shared : heldCount;
            for (; k < alongside; ++k) {
                addShared(k);
                divideHeld(k);
            }
            for (int d = alongside; d < heldCount; ++d) divideHeld(d);
        }
        for (; k < plan.shared; ++k) addShared(k);
        ZRV_UNROLL for (int g = 0; g < stripQuadRows; ++g)
            addGathered<L, n>(plan.tailRows[g], plan.tailWeights[g], plan.tail[g], strip, sums[g]);
        if (x > 0) writeHeld(x - quadPixels);
        ZRV_UNROLL for (int g = 0; g < stripQuadRows; ++g) ZRV_UNROLL for (int i = 0; i < n; ++i)
            L::store(held[g * n + i], sums[g][i]);
    }
    if (quadEnd > 0) {
        for (int d = 0; d < heldCount; ++d) divideHeld(d);
        writeHeld(quadEnd - quadPixels);
    }
    for (int g = 0; g < stripQuadRows; ++g) writeWindowPixels(lists[g], window, quadEnd, width, rows[g]);
    for (int g = 1; g < stripQuadRows; ++g) std::memcpy(outs[g], rows[g], 4 * static_cast<std::size_t>(width));
}

template <class L>
void stripQuadStep(const SecondPassJob& job, int32_t r) {
    if constexpr (L::Tuning::quadStrips) {
        const ContributorList* const lists = job.rowLists + r;
        int32_t firstShared[stripQuadRows];
        formsStripQuad(lists, firstShared);  // the plan took this step only where it holds
        StripQuadPlan plan;
        planStripQuad(lists, firstShared, *job.window, plan);
        uint8_t* outs[stripQuadRows];
        for (int g = 0; g < stripQuadRows; ++g) outs[g] = pixelRow(*job.target, r + g);
        writeQuadStrips<L>(lists, plan, *job.window, job.scratch.pendingRows, outs);
    } else {
        writeScalarRows(job, r, stripQuadRows);  // never planned for lanes without quads
    }
}

}  // namespace
}  // namespace zrv
