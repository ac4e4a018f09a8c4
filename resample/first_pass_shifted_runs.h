#pragma once
// First pass, shifted runs: where the source is as wide as the target, the lists away from the
// edges are one list moved along, so consecutive cell values of one row (red, green and blue of
// neighbouring columns side by side) share that list's weights. One row at a time: a stretch of
// the row's levels made doubles in the ring, then each vector of consecutive values summed over
// the contributors in their order, divided, clamped and stored as it lies. With AVX2 and long
// lists the stretch is kept twice, the second copy 32 bytes further from a line's start, and each
// vector is loaded from the copy where it lies within one cache line (a load across two lines
// costs two).
#include <cstddef>
#include <cstdint>

#include "levels.h"
#include "vector_common.h"

namespace zrv {
namespace {

// Pixels of a block of the shifted-run pass: six vectors of sums, enough independent additions
// to hide their latency (8 pixels for AVX2, 4 for SSE2).
template <class L>
constexpr int shiftedBlockPixels() {
    return 6 * L::lanes / channelCount;
}

// One contributor of a shifted run: where a block's even and odd vectors start, in doubles from
// the block's first cell in the first copy, and its weight.
struct ShiftedContributor {
    std::ptrdiff_t even, odd;
    double weight;
};

// Source rows fromRow to toRow - 1 over the plan's run; columns outside it, and the last ones of it
// that fill no block, take the scalar steps.
template <class L, bool divides>
void shiftedRunRows(const FirstPassJob& job, const IntermediateBuffer& window, int32_t fromRow, int32_t toRow) {
    using Vec = typename L::Vec;
    const PixelView& source = *job.source;
    const ContributorList* const columnLists = job.columnLists;
    const ConversionRing ring = job.ring;
    const ShiftedRun run = job.plan->run;
    const int32_t chunk = job.plan->chunk;
    const std::ptrdiff_t copyOffset = job.plan->copyOffset;
    constexpr int blockPixels = shiftedBlockPixels<L>();
    constexpr int blockVectors = blockPixels * channelCount / L::lanes;
    static_assert(blockVectors == columnVectors<L>(), "a block's sums are a column group's");
    const ContributorList& base = columnLists[run.first];
    const int32_t lowest = base.contributors[0].sourceIndex - run.first;  // offsets from a run's column
    const int32_t highest = base.contributors[base.count - 1].sourceIndex - run.first;
    const int32_t blocksEnd = run.first + (run.end - run.first) / blockPixels * blockPixels;
    const Vec divisor = L::broadcast(base.weightSum);
    // Long lists take two blocks at once where the registers hold twelve sums, so that each sum's
    // additions need not wait on each other's latency.
    const bool twoBlocks = L::Tuning::twoStripsInRegisters && base.count >= longShiftedList;
    ShiftedContributor contributors[maxShiftedContributors];
    for (int32_t k = 0; k < base.count; ++k) {
        const std::ptrdiff_t cell = channelCount * static_cast<std::ptrdiff_t>(base.contributors[k].sourceIndex -
                                                                               base.contributors[0].sourceIndex);
        const std::ptrdiff_t lineOffset = cell * 8 % 64;  // of the even vectors; the odd ones lie 32 further
        const bool evenCross = copyOffset != 0 && lineOffset > 32;
        const bool oddCross = copyOffset != 0 && lineOffset > 0 && lineOffset < 32;
        contributors[k] = {cell + (evenCross ? copyOffset : 0), cell + (oddCross ? copyOffset : 0),
                           base.contributors[k].weight};
    }
    const auto addContributor = [&](const ShiftedContributor& c, const double* block, Vec* sums) {
        const Vec w = L::broadcast(c.weight);
        ZRV_UNROLL for (int i = 0; i < blockVectors; ++i) sums[i] =
            L::add(sums[i], L::mul(L::load(block + (i % 2 == 0 ? c.even : c.odd) + i * L::lanes), w));
    };
    for (int32_t y = fromRow; y < toRow; ++y) {
        const uint8_t* row = pixelRow(source, y);
        double* const cells = windowRow(window, y);
        const auto scalarCells = [&](int32_t from, int32_t to) {
            for (int32_t x = from; x < to; ++x)
                horizontalCell(columnLists[x], row, cells + static_cast<std::size_t>(x) * channelCount);
        };
        scalarCells(0, run.first);
        for (int32_t start = run.first; start < blocksEnd; start += chunk) {
            const int32_t end = blocksEnd - start < chunk ? blocksEnd : start + chunk;
            // Every source column the run's lists from start to end - 1 take, all inside the row.
            const int32_t from = start + lowest;
            convertPixelRange<L>(row, from, end + highest, ring.levels, copyOffset);
            const auto finishBlock = [&](int32_t x, const Vec* sums) {
                double* const out = cells + static_cast<std::size_t>(x) * channelCount;
                ZRV_UNROLL for (int i = 0; i < blockVectors; ++i) {
                    const Vec value = divides ? L::div(sums[i], divisor) : sums[i];
                    L::store(out + i * L::lanes, L::clampIntermediate(value));
                }
            };
            // The block at x starts from the cell of its first contributor's source column.
            const auto blockAt = [&](int32_t x) {
                return ring.levels + static_cast<std::size_t>(x - start) * channelCount;
            };
            int32_t x = start;
            for (; twoBlocks && x + 2 * blockPixels <= end; x += 2 * blockPixels) {
                Vec first[blockVectors], second[blockVectors];
                ZRV_UNROLL for (int i = 0; i < blockVectors; ++i) first[i] = second[i] = L::zero();
                const double* const block = blockAt(x);
                for (int32_t k = 0; k < base.count; ++k) {
                    addContributor(contributors[k], block, first);
                    addContributor(contributors[k], block + blockPixels * channelCount, second);
                }
                finishBlock(x, first);
                finishBlock(x + blockPixels, second);
            }
            for (; x < end; x += blockPixels) {
                Vec sums[blockVectors];
                ZRV_UNROLL for (Vec& sum : sums) sum = L::zero();
                for (int32_t k = 0; k < base.count; ++k) addContributor(contributors[k], blockAt(x), sums);
                finishBlock(x, sums);
            }
        }
        scalarCells(blocksEnd, window.width);
    }
}

}  // namespace
}  // namespace zrv
