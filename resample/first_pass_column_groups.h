#pragma once
// First pass, column groups: a group of source rows side by side (groupRows<L>() of them), all
// with the same column weights. Each source column of the group is converted to doubles once, a
// few columns at a time, into a ring of slots just before the first list that needs it, so that
// the ring stays in the first-level cache; each list then sums its slots, in its order.
#include <cstddef>
#include <cstdint>

#include "vector_common.h"

namespace zrv {
namespace {

// Adds one contributor's converted levels at `levels` to the first pass's sums: a ring slot (a
// source column of a row group) or, in the shifted-run pass, a stretch of one row.
template <class L>
[[gnu::always_inline]] inline void addColumnContributor(double weight, const double* levels, typename L::Vec* sums) {
    constexpr int sumVectors = columnVectors<L>();
    const typename L::Vec w = L::broadcast(weight);
    ZRV_UNROLL for (int i = 0; i < sumVectors; ++i) sums[i] =
        L::add(sums[i], L::mul(L::load(levels + i * L::lanes), w));
}

// Adds contributors `from` to `to` of a column list, their columns in consecutive ring slots from
// `levels` on.
template <class L>
[[gnu::always_inline]] inline void addColumnRun(const Contributor* contributors, int32_t from, int32_t to,
                                                const double* levels, typename L::Vec* sums) {
#pragma GCC unroll 2
    for (int32_t k = from; k < to; ++k, levels += slotDoubles<L>())
        addColumnContributor<L>(contributors[k].weight, levels, sums);
}

// The row groups from fromRow (a multiple of groupRows<L>()) to toRow. With skipsUnitSums false
// every column's sums are divided: the plan takes that form when none of its lists sums to 1.0,
// since a check on every column costs the minifying calls a little.
template <class L, bool skipsUnitSums>
void columnGroupRows(const FirstPassJob& job, const IntermediateBuffer& window, int32_t fromRow, int32_t toRow) {
    using Vec = typename L::Vec;
    const PixelView& source = *job.source;
    const ContributorList* const columnLists = job.columnLists;
    const ConversionRing ring = job.ring;
    constexpr int rowsPerGroup = groupRows<L>();
    constexpr int sumVectors = columnVectors<L>();
    constexpr int columnDoubles = slotDoubles<L>();
    const std::size_t rowDoubles = zrv::rowDoubles(window);
    const std::size_t slotMask = ring.columns - 1;
    const auto slot = [&](int32_t column) {
        return ring.levels + (static_cast<std::size_t>(column) & slotMask) * columnDoubles;
    };

    for (int32_t top = fromRow; top < toRow; top += rowsPerGroup) {
        const int32_t rows = toRow - top < rowsPerGroup ? toRow - top : rowsPerGroup;
        // A short last group repeats its last row in the spare lanes; their sums are not stored.
        const uint8_t* sourceRows[rowsPerGroup];
        for (int i = 0; i < rowsPerGroup; ++i) sourceRows[i] = pixelRow(source, top + (i < rows ? i : rows - 1));
        // The group's rows are consecutive in the window: it starts at a multiple of the group.
        double* const groupCells = windowRow(window, top);
        double shortGroupCells[rowsPerGroup * channelCount];

        // Each column's divisions are issued as the next column starts, before its conversions
        // and sums, and its clamps and stores after them: the divider then works through that
        // loop, and no store waits on it at the head of the queue. That holds two columns' sums,
        // which only the larger register files keep out of memory.
        constexpr bool overlapsDivisions = L::Tuning::twoStripsInRegisters;
        Vec pending[sumVectors];
        ZRV_UNROLL for (Vec& sum : pending) sum = L::zero();
        const auto divideColumn = [&](int32_t x, Vec* sums) {
            const double weightSum = columnLists[x].weightSum;
            if (!skipsUnitSums || dividesBy(weightSum)) divideSums<L, sumVectors>(sums, weightSum);
        };
        const auto finishColumn = [&](int32_t x, Vec* sums) {
            ZRV_UNROLL for (int i = 0; i < sumVectors; ++i) sums[i] = L::clampIntermediate(sums[i]);
            double* const cell = groupCells + static_cast<std::size_t>(x) * channelCount;
            if (rows == rowsPerGroup) {
                L::storeCells(cell, rowDoubles, sums);
            } else {
                L::storeCells(shortGroupCells, channelCount, sums);
                for (int i = 0; i < rows; ++i)
                    for (int c = 0; c < channelCount; ++c)
                        cell[i * rowDoubles + c] = shortGroupCells[i * channelCount + c];
            }
        };
        int32_t convertedColumns = 0;
        for (int32_t x = 0; x < window.width; ++x) {
            const ContributorList& list = columnLists[x];
            if (overlapsDivisions && x > 0) divideColumn(x - 1, pending);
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
            if (list.count > 0 &&
                list.contributors[list.count - 1].sourceIndex - list.contributors[0].sourceIndex == list.count - 1) {
                // Consecutive source columns sit in consecutive slots, up to the ring's end and on
                // from its start: the loop steps a pointer instead of waiting on each loaded index.
                const std::size_t firstSlot = static_cast<std::size_t>(list.contributors[0].sourceIndex) & slotMask;
                const std::size_t slotsToEnd = ring.columns - firstSlot;
                const int32_t beforeWrap =
                    slotsToEnd < static_cast<std::size_t>(list.count) ? static_cast<int32_t>(slotsToEnd) : list.count;
                addColumnRun<L>(list.contributors, 0, beforeWrap, ring.levels + firstSlot * columnDoubles, sums);
                addColumnRun<L>(list.contributors, beforeWrap, list.count, ring.levels, sums);
            } else {
#pragma GCC unroll 2
                for (int32_t k = 0; k < list.count; ++k)
                    addColumnContributor<L>(list.contributors[k].weight, slot(list.contributors[k].sourceIndex), sums);
            }
            if constexpr (overlapsDivisions) {
                if (x > 0) finishColumn(x - 1, pending);
                ZRV_UNROLL for (int i = 0; i < sumVectors; ++i) pending[i] = sums[i];
            } else {
                divideColumn(x, sums);
                finishColumn(x, sums);
            }
        }
        if constexpr (overlapsDivisions) {
            divideColumn(window.width - 1, pending);
            finishColumn(window.width - 1, pending);
        }
    }
}

}  // namespace
}  // namespace zrv
