#pragma once
// The two passes written once over a set of named lane operations (lanes_sse2.h, lanes_avx2.h).
// Each lane does exactly what the scalar reference does for one value: the same products in the
// same contributor order, one division by the weight sum, the same clamps. Only which values share
// a vector differs:
// - first pass: a group of source rows side by side (8 for AVX2, 4 for SSE2), all with the same
//   column weights; each source column of the group is converted to doubles once, a few columns
//   at a time, just before the first list that needs it. At the same width, where the lists away
//   from the edges are one list moved along, consecutive cell values of one row instead, all with
//   that list's weights;
// - second pass: a strip of consecutive values of one intermediate row (red, green, blue
//   interleaved), all with the same row weights, each strip's divisions overlapping the next
//   strip's sums; or, when the row lists are long, one whole target row of sums at a time, each
//   contributor a sweep along its intermediate row.
// Where two consecutive lists overlap, the second pass can build both target rows at once: each
// intermediate value the two lists share is then loaded once and multiplied by either weight,
// while each row's sums still take its own contributors, and only those, in its own order. With
// AVX2, four rows at once where four lists share a run of rows (quad strips).
// The first pass runs inside the second, a group of source rows at a time just before the first
// target row that reads them, so that the second pass reads cells still in the cache.
// Where every column list picks one source column with weight 1.0, the cells are only the
// picked levels; where the row lists pick too, the target is the picked source pixels and the
// intermediate is never written (convertPickedColumns, copyPickedPixels).
// A step that cannot change a level is left out where it pays (a division by a weight sum of 1.0,
// the 0.0 a second-pass strip starts from, the clamp against 255 where no value reaches 2^31);
// each place says why the bytes stay the same.
// Included only by passes_sse2.cpp and passes_avx2.cpp, each built for its own instruction set;
// everything here is TU-local so that the two builds never mix at link time.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "allocation.h"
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

template <class L>
std::size_t vectorScratchDoubles(std::size_t ringColumns) {
    constexpr std::size_t slotDoubles = columnVectors<L>() * L::lanes;
    return ringColumns > SIZE_MAX / slotDoubles ? SIZE_MAX : ringColumns * slotDoubles;
}

// Adds one contributor's converted levels at `levels` to the first pass's sums: a ring slot (a
// source column of a row group) or, in the shifted-run pass, a stretch of one row.
template <class L>
[[gnu::always_inline]] inline void addColumnContributor(double weight, const double* levels, typename L::Vec* sums) {
    constexpr int sumVectors = columnVectors<L>();
    const typename L::Vec w = L::broadcast(weight);
    ZRV_UNROLL for (int i = 0; i < sumVectors; ++i) sums[i] = L::add(sums[i], L::mul(L::load(levels + i * L::lanes), w));
}

// Adds contributors `from` to `to` of a column list, their columns in consecutive ring slots from
// `levels` on.
template <class L>
[[gnu::always_inline]] inline void addColumnRun(const Contributor* contributors, int32_t from, int32_t to,
                                                const double* levels, typename L::Vec* sums) {
    constexpr int slotDoubles = columnVectors<L>() * L::lanes;
    _Pragma("GCC unroll 2") for (int32_t k = from; k < to; ++k, levels += slotDoubles)
        addColumnContributor<L>(contributors[k].weight, levels, sums);
}

// The row groups from fromRow (a multiple of groupRows<L>()) to toRow. With skipsUnitSums false
// every column's sums are divided: the pass takes that form when none of its lists sums to 1.0,
// since a check on every column costs the minifying calls 1 to 3 per cent.
template <class L, bool skipsUnitSums>
void horizontalPass(const PixelView& source, const ContributorList* columnLists,
                    const IntermediateBuffer& intermediate, ConversionRing ring, int32_t fromRow, int32_t toRow) {
    using Vec = typename L::Vec;
    constexpr int rowsPerGroup = groupRows<L>();
    constexpr int sumVectors = columnVectors<L>();
    constexpr int columnDoubles = sumVectors * L::lanes;
    const std::size_t rowDoubles = static_cast<std::size_t>(intermediate.width) * channelCount;
    const std::size_t slotMask = ring.columns - 1;
    const auto slot = [&](int32_t column) {
        return ring.levels + (static_cast<std::size_t>(column) & slotMask) * columnDoubles;
    };

    for (int32_t top = fromRow; top < toRow; top += rowsPerGroup) {
        const int32_t rows = intermediate.height - top < rowsPerGroup ? intermediate.height - top : rowsPerGroup;
        // A short last group repeats its last row in the spare lanes; their sums are not stored.
        const uint8_t* sourceRows[rowsPerGroup];
        for (int i = 0; i < rowsPerGroup; ++i) sourceRows[i] = pixelRow(source, top + (i < rows ? i : rows - 1));
        double* const groupCells = intermediate.cells + static_cast<std::size_t>(top) * rowDoubles;
        double shortGroupCells[rowsPerGroup * channelCount];

        // Each column's divisions are issued as the next column starts, before its conversions
        // and sums, and its clamps and stores after them: the divider then works through that
        // loop, and no store waits on it at the head of the queue.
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
                    for (int c = 0; c < channelCount; ++c) cell[i * rowDoubles + c] = shortGroupCells[i * channelCount + c];
            }
        };
        int32_t convertedColumns = 0;
        for (int32_t x = 0; x < intermediate.width; ++x) {
            const ContributorList& list = columnLists[x];
            if (x > 0) divideColumn(x - 1, pending);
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
            if (list.count > 0 && list.contributors[list.count - 1].sourceIndex - list.contributors[0].sourceIndex ==
                                      list.count - 1) {
                // Consecutive source columns sit in consecutive slots, up to the ring's end and on
                // from its start: the loop steps a pointer instead of waiting on each loaded index.
                const std::size_t firstSlot = static_cast<std::size_t>(list.contributors[0].sourceIndex) & slotMask;
                const std::size_t slotsToEnd = ring.columns - firstSlot;
                const int32_t beforeWrap =
                    slotsToEnd < static_cast<std::size_t>(list.count) ? static_cast<int32_t>(slotsToEnd) : list.count;
                addColumnRun<L>(list.contributors, 0, beforeWrap, ring.levels + firstSlot * columnDoubles, sums);
                addColumnRun<L>(list.contributors, beforeWrap, list.count, ring.levels, sums);
            } else {
                _Pragma("GCC unroll 2") for (int32_t k = 0; k < list.count; ++k)
                    addColumnContributor<L>(list.contributors[k].weight, slot(list.contributors[k].sourceIndex), sums);
            }
            if (x > 0) finishColumn(x - 1, pending);
            ZRV_UNROLL for (int i = 0; i < sumVectors; ++i) pending[i] = sums[i];
        }
        divideColumn(intermediate.width - 1, pending);
        finishColumn(intermediate.width - 1, pending);
    }
}

// Whether a shifted run keeps its converted stretch twice (see secondCopyOffset).
template <class L>
constexpr bool keepsTwoCopies() { return L::lanes == 4; }

// Source pixels from `from` to `to` - 1 of a row as cells' doubles, from `levels` on; with
// `copyOffset`, stored again that many doubles further on (a lane layer that has the copy only).
template <class L>
void convertPixelRange(const uint8_t* row, int32_t from, int32_t to, double* levels, std::ptrdiff_t copyOffset = 0) {
    int32_t x = from;
    for (; x + L::rowBlockPixels <= to; x += L::rowBlockPixels, levels += L::rowBlockPixels * channelCount) {
        if constexpr (keepsTwoCopies<L>()) {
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

// The cells where every column picks its own source column: each row's levels made doubles.
template <class L>
void convertRows(const PixelView& source, const IntermediateBuffer& intermediate) {
    const std::size_t rowDoubles = static_cast<std::size_t>(intermediate.width) * channelCount;
    for (int32_t y = 0; y < intermediate.height; ++y)
        convertPixelRange<L>(pixelRow(source, y), 0, intermediate.width,
                             intermediate.cells + static_cast<std::size_t>(y) * rowDoubles);
}

// Whether every target column picks the source column of its own index, as at the same size.
inline bool picksAreOwnColumns(const int32_t* columnPicks, int32_t width) {
    for (int32_t x = 0; x < width; ++x)
        if (columnPicks[x] != x) return false;
    return true;
}

// The cells where every column list picks one source column (see PassSet): each the level it
// picks, as the first pass would store it (0.0 + L * 1.0, divided by 1.0, clamped, is L).
template <class L>
void convertPickedColumns(const PixelView& source, const int32_t* columnPicks, const IntermediateBuffer& intermediate) {
    if (picksAreOwnColumns(columnPicks, intermediate.width)) {
        convertRows<L>(source, intermediate);
        return;
    }
    for (int32_t y = 0; y < intermediate.height; ++y) {
        const uint8_t* row = pixelRow(source, y);
        double* cell = intermediate.cells + static_cast<std::size_t>(y) * intermediate.width * channelCount;
        for (int32_t x = 0; x < intermediate.width; ++x, cell += channelCount) {
            const uint8_t* pixel = row + 4 * static_cast<std::ptrdiff_t>(columnPicks[x]);
            for (int c = 0; c < channelCount; ++c) cell[c] = static_cast<double>(pixel[1 + c]);
        }
    }
}

// The target where the row lists pick as well: each pixel the source pixel its row and column
// pick, byte 0 cleared; the second pass would give those levels back (0.0 + 1.0 * L, divided
// by 1.0, is L, which truncates to itself). A row repeats the row above where both pick the same
// source row (most rows when magnifying), and an empty row list gives its row 0, 0, 0, 0, as it
// does in the second pass.
template <class L>
void copyPickedPixels(const PixelView& source, const int32_t* columnPicks, int32_t width,
                      const ContributorList* rowLists, int32_t targetHeight, const PixelView& target) {
    const std::size_t rowBytes = 4 * static_cast<std::size_t>(width);
    const bool ownColumns = picksAreOwnColumns(columnPicks, width);
    const int32_t blockEnd = width / L::copyBlockPixels * L::copyBlockPixels;
    for (int32_t r = 0; r < targetHeight; ++r) {
        const ContributorList& list = rowLists[r];
        uint8_t* const out = pixelRow(target, r);
        if (list.count == 0) {
            std::memset(out, 0, rowBytes);
            continue;
        }
        if (r > 0 && sameContributors(list, rowLists[r - 1])) {
            std::memcpy(out, pixelRow(target, r - 1), rowBytes);
            continue;
        }
        const uint8_t* const in = pixelRow(source, list.contributors[0].sourceIndex);
        int32_t x = 0;
        if (ownColumns) {
            for (; x < blockEnd; x += L::copyBlockPixels)
                L::copyLevels(in + 4 * static_cast<std::ptrdiff_t>(x), out + 4 * static_cast<std::ptrdiff_t>(x));
        }
        for (; x < width; ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, in + 4 * static_cast<std::ptrdiff_t>(ownColumns ? x : columnPicks[x]), 4);
            pixel &= 0xFFFFFF00u;  // byte 0, the low byte on x86
            std::memcpy(out + 4 * static_cast<std::ptrdiff_t>(x), &pixel, 4);
        }
    }
}

// Columns first to end - 1, whose lists are the list of `first` moved along by one source column
// per column: the same weights in the same order and the same weight sum.
struct ShiftedRun {
    int32_t first = 0, end = 0;
};

// The run around the middle column when the source is as wide as the target: there every list
// away from the edges is the same list moved along. Empty when the widths differ.
inline ShiftedRun shiftedRunOf(const PixelView& source, const ContributorList* columnLists, int32_t width) {
    ShiftedRun run;
    if (source.width != width || width == 0) return run;
    const int32_t middle = width / 2;
    const ContributorList& base = columnLists[middle];
    if (base.count == 0) return run;
    run.first = middle;
    run.end = middle + 1;
    while (run.first > 0 && sameContributors(base, columnLists[run.first - 1], run.first - 1 - middle)) --run.first;
    while (run.end < width && sameContributors(base, columnLists[run.end], run.end - middle)) ++run.end;
    return run;
}

// How many pixels of one row the ring holds as cells' doubles.
template <class L>
int32_t ringPixels(ConversionRing ring) {
    return ring.columns > static_cast<std::size_t>(INT32_MAX / groupRows<L>())
               ? INT32_MAX
               : static_cast<int32_t>(ring.columns) * groupRows<L>();
}

// Pixels of a block of the shifted-run pass: six vectors of sums, enough independent additions
// to hide their latency (8 pixels for AVX2, 4 for SSE2).
template <class L>
constexpr int shiftedBlockPixels() { return 6 * L::lanes / channelCount; }

// Shifted runs of long lists (Lanczos8's, 12 contributors or more) take two blocks at once where
// there are 16 registers: twelve sums, so that each sum's additions, one per contributor, need not
// wait on each other's latency. Their contributors read level vectors 24 bytes (one cell) apart,
// so that with 32-byte vectors three of every eight would cross a cache line, and a load that does
// costs two: with AVX2 those runs keep the converted stretch twice, the second copy 32 bytes
// further from a line's start, and load each vector from the copy where it lies within one line.
// (A block of 8 pixels is 192 bytes, three lines, so the choice is the same for every block.)
// Shorter lists keep one block and one copy: for them the second copy's stores cost more than
// the split loads (W4 Mitchell 5 % slower).
constexpr int32_t longShiftedList = 12;

template <class L>
bool takesTwoBlocks(const ContributorList& base) { return L::hasSixteenRegisters && base.count >= longShiftedList; }

// The doubles from the first copy to the second (0: one copy): half the ring, down to a whole
// line, and 32 bytes.
template <class L>
std::size_t secondCopyOffset(ConversionRing ring, const ContributorList& base) {
    if (!keepsTwoCopies<L>() || !takesTwoBlocks<L>(base)) return 0;
    const std::size_t ringDoubles = ring.columns * groupRows<L>() * channelCount;
    return ringDoubles / 2 / 8 * 8 + 4;
}

// Pixels one copy of the stretch can hold.
template <class L>
int32_t shiftedCopyPixels(ConversionRing ring, std::size_t copyOffset) {
    if (copyOffset == 0) return ringPixels<L>(ring);
    const std::size_t ringDoubles = ring.columns * groupRows<L>() * channelCount;
    const std::size_t pixels = (copyOffset < ringDoubles - copyOffset ? copyOffset : ringDoubles - copyOffset) / channelCount;
    return pixels > INT32_MAX ? INT32_MAX : static_cast<int32_t>(pixels);
}

// The most contributors a shifted run's lists hold (same-width lists have 2 * trunc(S) + 2 or
// fewer, at most 18).
constexpr int32_t maxShiftedContributors = 32;

// One contributor of a shifted run: where a block's even and odd vectors start, in doubles from
// the block's first cell in the first copy, and its weight.
struct ShiftedContributor {
    std::ptrdiff_t even, odd;
    double weight;
};

// The first pass over a run of shifted lists, one row at a time: a stretch of the row's levels
// made doubles in the ring, then each vector of consecutive cell values (red, green and blue of
// neighbouring columns side by side, all with the same weights) summed over the contributors in
// their order, divided, clamped and stored as it lies. Columns outside the run, and the last
// ones of it that fill no block, take the scalar steps.
template <class L, bool divides>
void shiftedRunPass(const PixelView& source, const ContributorList* columnLists, const IntermediateBuffer& intermediate,
                    ConversionRing ring, ShiftedRun run, int32_t chunk, std::ptrdiff_t copyOffset, int32_t fromRow,
                    int32_t toRow) {
    using Vec = typename L::Vec;
    constexpr int blockPixels = shiftedBlockPixels<L>();
    constexpr int blockVectors = blockPixels * channelCount / L::lanes;
    static_assert(blockVectors == columnVectors<L>(), "a block's sums are a column group's");
    const std::size_t rowDoubles = static_cast<std::size_t>(intermediate.width) * channelCount;
    const ContributorList& base = columnLists[run.first];
    const int32_t lowest = base.contributors[0].sourceIndex - run.first;  // offsets from a run's column
    const int32_t highest = base.contributors[base.count - 1].sourceIndex - run.first;
    const int32_t blocksEnd = run.first + (run.end - run.first) / blockPixels * blockPixels;
    const Vec divisor = L::broadcast(base.weightSum);
    const bool twoBlocks = takesTwoBlocks<L>(base);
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
        ZRV_UNROLL for (int i = 0; i < blockVectors; ++i)
            sums[i] = L::add(sums[i], L::mul(L::load(block + (i % 2 == 0 ? c.even : c.odd) + i * L::lanes), w));
    };
    for (int32_t y = fromRow; y < toRow; ++y) {
        const uint8_t* row = pixelRow(source, y);
        double* const cells = intermediate.cells + static_cast<std::size_t>(y) * rowDoubles;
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
            const auto blockAt = [&](int32_t x) { return ring.levels + static_cast<std::size_t>(x - start) * channelCount; };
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
        scalarCells(blocksEnd, intermediate.width);
    }
}

// Which form of the first pass a call takes, chosen once from its column lists.
enum class FirstPassForm { shiftedRun, shiftedRunOfUnitSum, dividingEveryColumn, skippingUnitSums };
struct FirstPassPlan {
    FirstPassForm form = FirstPassForm::dividingEveryColumn;
    ShiftedRun run;
    int32_t chunk = 0;              // shifted runs: the columns converted into the ring at a time,
    std::ptrdiff_t copyOffset = 0;  // and where the second copy lies (0: none)
};

template <class L>
FirstPassPlan planFirstPass(const PixelView& source, const ContributorList* columnLists,
                            const IntermediateBuffer& intermediate, ConversionRing ring) {
    FirstPassPlan plan;
    plan.run = shiftedRunOf(source, columnLists, intermediate.width);
    constexpr int32_t blockPixels = shiftedBlockPixels<L>();
    if (plan.run.end - plan.run.first >= 2 * blockPixels &&
        columnLists[plan.run.first].count <= maxShiftedContributors) {
        const ContributorList& base = columnLists[plan.run.first];
        const int32_t span = base.contributors[base.count - 1].sourceIndex - base.contributors[0].sourceIndex;
        plan.copyOffset = static_cast<std::ptrdiff_t>(secondCopyOffset<L>(ring, base));
        // Whole blocks of the run and their source columns must fit a copy at once.
        plan.chunk = (shiftedCopyPixels<L>(ring, static_cast<std::size_t>(plan.copyOffset)) - span - 1) / blockPixels *
                     blockPixels;
        if (plan.chunk >= blockPixels) {
            plan.form = dividesBy(base.weightSum) ? FirstPassForm::shiftedRun : FirstPassForm::shiftedRunOfUnitSum;
            return plan;
        }
    }
    bool anyUnitSum = false;
    for (int32_t x = 0; x < intermediate.width && !anyUnitSum; ++x) anyUnitSum = !dividesBy(columnLists[x].weightSum);
    plan.form = anyUnitSum ? FirstPassForm::skippingUnitSums : FirstPassForm::dividingEveryColumn;
    return plan;
}

// The first pass over source rows fromRow to toRow - 1; fromRow is a multiple of groupRows<L>().
template <class L>
void runFirstPass(const FirstPassPlan& plan, const PixelView& source, const ContributorList* columnLists,
                  const IntermediateBuffer& intermediate, ConversionRing ring, int32_t fromRow, int32_t toRow) {
    switch (plan.form) {
        case FirstPassForm::shiftedRun:
            return shiftedRunPass<L, true>(source, columnLists, intermediate, ring, plan.run, plan.chunk,
                                           plan.copyOffset, fromRow, toRow);
        case FirstPassForm::shiftedRunOfUnitSum:
            return shiftedRunPass<L, false>(source, columnLists, intermediate, ring, plan.run, plan.chunk,
                                            plan.copyOffset, fromRow, toRow);
        case FirstPassForm::skippingUnitSums:
            return horizontalPass<L, true>(source, columnLists, intermediate, ring, fromRow, toRow);
        case FirstPassForm::dividingEveryColumn:
            return horizontalPass<L, false>(source, columnLists, intermediate, ring, fromRow, toRow);
    }
}

template <class L>
void vectorHorizontalPass(const PixelView& source, const ContributorList* columnLists,
                          const IntermediateBuffer& intermediate, ConversionRing ring) {
    const FirstPassPlan plan = planFirstPass<L>(source, columnLists, intermediate, ring);
    runFirstPass<L>(plan, source, columnLists, intermediate, ring, 0, intermediate.height);
}

// The second pass's hold on a pending first pass: the rows it has run so far, and how much of the
// intermediate's pages it has moved ahead (see recycleReadRows).
struct FirstPassProgress {
    const PendingFirstPass* pending = nullptr;  // null when the whole first pass has run
    FirstPassPlan plan;
    int32_t rowsDone = 0;
    bool recyclesPages = false;
    std::size_t recycledBytes = 0;
    PageCursor cursor;
    int32_t lowestRead = 0, lowestReadHeldBy = -1;  // the lowest row lists r to lowestReadHeldBy read
};

// Where the intermediate is a mapped block, its whole pages below every row that target rows r
// on read, and that the first pass has written, are moved ahead as the second pass moves on, to
// hold the first pass's next rows: those rows then need no fresh pages, which the kernel would
// zero out in memory first, and most rows never travel to memory and back. No page that is read
// again moves, and the first pass writes every cell of a row before any is read, so no value
// changes.
inline void recycleReadRows(const ContributorList* rowLists, int32_t r, int32_t targetHeight,
                            const IntermediateBuffer& intermediate, FirstPassProgress& progress) {
    if (!progress.recyclesPages) return;
    const std::size_t rowBytes = static_cast<std::size_t>(intermediate.width) * channelCount * sizeof(double);
    const auto firstRead = [&](int32_t q) {
        return rowLists[q].count > 0 ? rowLists[q].contributors[0].sourceIndex : progress.rowsDone;
    };
    if (r > progress.lowestReadHeldBy) {
        // Only when rows r on could free another step: a list's first row is mostly no lower than
        // those of the lists before it, so the later lists are scanned about once a step.
        const int32_t most = firstRead(r) < progress.rowsDone ? firstRead(r) : progress.rowsDone;
        if (static_cast<std::size_t>(most) * rowBytes < progress.recycledBytes + movedPageBytes) return;
        progress.lowestRead = firstRead(r);
        progress.lowestReadHeldBy = r;
        for (int32_t q = r + 1; q < targetHeight; ++q) {
            if (firstRead(q) <= progress.lowestRead) {
                progress.lowestRead = firstRead(q);
                progress.lowestReadHeldBy = q;
            }
        }
    }
    const int32_t below = progress.lowestRead < progress.rowsDone ? progress.lowestRead : progress.rowsDone;
    const std::size_t bytes = static_cast<std::size_t>(below) * rowBytes;
    if (bytes < progress.recycledBytes + movedPageBytes) return;
    recycleReadPages(intermediate.cells, bytes, static_cast<std::size_t>(progress.rowsDone) * rowBytes, progress.cursor);
    progress.recycledBytes = bytes;
}

// Runs the pending first pass through the last row a list reads, in whole row groups.
template <class L>
void completeRowsFor(const ContributorList& list, const IntermediateBuffer& intermediate, FirstPassProgress& progress) {
    if (progress.pending == nullptr || list.count == 0) return;
    const int32_t needed = list.contributors[list.count - 1].sourceIndex + 1;
    if (needed <= progress.rowsDone) return;
    constexpr int64_t rowsPerGroup = groupRows<L>();
    const int64_t groupEnd = (needed + rowsPerGroup - 1) / rowsPerGroup * rowsPerGroup;
    const int32_t upTo = groupEnd < intermediate.height ? static_cast<int32_t>(groupEnd) : intermediate.height;
    runFirstPass<L>(progress.plan, *progress.pending->source, progress.pending->columnLists, intermediate,
                    progress.pending->ring, progress.rowsDone, upTo);
    progress.rowsDone = upTo;
}

// Adds contributors `from` to `to` of a row list, in order, to the sums of a strip of n vectors.
// Always inlined, so that the sums stay in registers.
template <class L, int n>
[[gnu::always_inline]] inline void addStripContributors(const ContributorList& list, int32_t from, int32_t to,
                                                        const double* strip, std::size_t rowDoubles,
                                                        typename L::Vec* sums) {
    using Vec = typename L::Vec;
    for (int32_t k = from; k < to; ++k) {
        const Vec w = L::broadcast(list.contributors[k].weight);
        const double* values = strip + static_cast<std::size_t>(list.contributors[k].sourceIndex) * rowDoubles;
        ZRV_UNROLL for (int i = 0; i < n; ++i) sums[i] = L::add(sums[i], L::mul(w, L::load(values + i * L::lanes)));
    }
}

// The sums of a strip of n vectors: the row list's contributors in order. They start from the
// first product instead of adding it to 0.0: the two differ only where that product is -0.0, and
// then every later sum differs at most in the sign of a zero, which no level shows (a zero, or
// a zero divided by the weight sum, becomes level 0). That saves an addition per value.
template <class L, int n>
[[gnu::always_inline]] inline void sumStrip(const ContributorList& list, const double* strip, std::size_t rowDoubles,
                                            typename L::Vec* sums) {
    if (list.count == 0) {
        ZRV_UNROLL for (int i = 0; i < n; ++i) sums[i] = L::zero();
        return;
    }
    const typename L::Vec w = L::broadcast(list.contributors[0].weight);
    const double* values = strip + static_cast<std::size_t>(list.contributors[0].sourceIndex) * rowDoubles;
    ZRV_UNROLL for (int i = 0; i < n; ++i) sums[i] = L::mul(w, L::load(values + i * L::lanes));
    addStripContributors<L, n>(list, 1, list.count, strip, rowDoubles, sums);
}

// One target row's strip of stripPixels pixels: its sums, then one division per value.
template <class L>
void verticalStrip(const ContributorList& list, const double* strip, std::size_t rowDoubles, uint8_t* out) {
    using Vec = typename L::Vec;
    Vec sums[L::stripVectors];
    sumStrip<L, L::stripVectors>(list, strip, rowDoubles, sums);
    if (dividesBy(list.weightSum)) divideSums<L, L::stripVectors>(sums, list.weightSum);
    L::storePixels(out, sums);
}

// Two overlapping row lists made ready for paired strips, once per pair of target rows: each
// contributor's intermediate row (its offset from a strip's start, in doubles) and weight, for
// the first list's lead, the rows both share (with either list's weight) and the second's trail.
// Paired strips take lists of at most maxStripListLength contributors.
struct StripPairPlan {
    int32_t lead = 0, shared = 0, trail = 0;
    std::size_t leadRows[maxStripListLength], sharedRows[maxStripListLength], trailRows[maxStripListLength];
    double leadWeights[maxStripListLength], firstWeights[maxStripListLength], secondWeights[maxStripListLength],
        trailWeights[maxStripListLength];
};

inline bool fitsStripPairPlan(const ContributorList& first, const ContributorList& second) {
    return first.count <= maxStripListLength && second.count <= maxStripListLength;
}

inline void planStripPair(const ContributorList& first, const ContributorList& second, ListOverlap overlap,
                          std::size_t rowDoubles, StripPairPlan& plan) {
    const auto rowOf = [&](const Contributor& c) { return static_cast<std::size_t>(c.sourceIndex) * rowDoubles; };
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

// Adds `count` contributors, their rows and weights from a plan, to the sums of a strip.
template <class L, int n>
[[gnu::always_inline]] inline void addPlannedContributors(const std::size_t* rows, const double* weights,
                                                          int32_t count, const double* strip, typename L::Vec* sums) {
    for (int32_t k = 0; k < count; ++k) {
        const typename L::Vec w = L::broadcast(weights[k]);
        const double* values = strip + rows[k];
        ZRV_UNROLL for (int i = 0; i < n; ++i) sums[i] = L::add(sums[i], L::mul(w, L::load(values + i * L::lanes)));
    }
}

// The strips of two consecutive target rows whose lists overlap: the first list's lead adds to
// the first row's sums, each shared row is loaded once for both rows' products, then the second
// list's trail adds to the second row's. Each row's sums take its own contributors in its order.
template <class L>
void verticalStripPair(const ContributorList& first, const ContributorList& second, const StripPairPlan& plan,
                       const double* strip, uint8_t* firstOut, uint8_t* secondOut) {
    using Vec = typename L::Vec;
    constexpr int n = L::shortStripVectors;
    Vec a[n], b[n];
    ZRV_UNROLL for (int i = 0; i < n; ++i) { a[i] = L::zero(); b[i] = L::zero(); }
    addPlannedContributors<L, n>(plan.leadRows, plan.leadWeights, plan.lead, strip, a);
    _Pragma("GCC unroll 2") for (int32_t k = 0; k < plan.shared; ++k) {
        const Vec wa = L::broadcast(plan.firstWeights[k]);
        const Vec wb = L::broadcast(plan.secondWeights[k]);
        const double* values = strip + plan.sharedRows[k];
        ZRV_UNROLL for (int i = 0; i < n; ++i) {
            const Vec v = L::loadOnce(values + i * L::lanes);
            a[i] = L::add(a[i], L::mul(wa, v));
            b[i] = L::add(b[i], L::mul(wb, v));
        }
    }
    addPlannedContributors<L, n>(plan.trailRows, plan.trailWeights, plan.trail, strip, b);
    if (dividesBy(first.weightSum)) divideSums<L, n>(a, first.weightSum);
    if (dividesBy(second.weightSum)) divideSums<L, n>(b, second.weightSum);
    L::storeShortStrip(firstOut, a);
    L::storeShortStrip(secondOut, b);
}

// Whether every value a row list gives once divided by its weight sum lies below 2^31, where the
// lanes' level conversion needs no clamp against 255 (toPackableLevels). The intermediate values
// lie in 0 to 255 or are NaN, so a sum is at most 255 times the list's sum of |weight|, give or
// take rounding far inside the factor of two kept here; an empty list's sums are 0 and give NaN.
// Real lists are far inside the limit; one whose weights nearly cancel takes the scalar steps.
inline bool levelsFitInt32(const ContributorList& list) {
    if (list.count == 0) return true;
    double magnitude = 0.0;
    for (int32_t k = 0; k < list.count; ++k) magnitude += std::fabs(list.contributors[k].weight);
    return 255.0 * magnitude < 1073741824.0 * std::fabs(list.weightSum);
}

// The last columns of a row that fill no strip: the scalar reference's own steps.
inline void verticalTail(const ContributorList& list, const double* cells, std::size_t rowDoubles,
                         int32_t from, int32_t width, uint8_t* out) {
    for (int32_t x = from; x < width; ++x) {
        verticalPixel(list, cells + static_cast<std::size_t>(x) * channelCount, rowDoubles,
                      out + 4 * static_cast<std::ptrdiff_t>(x));
    }
}

// Adds contributors `from` to `to` of a row list to a row of sums (whole vectors, `count` values):
// each sweep along the row adds four contributors to every value, in their order, so that each
// value's additions are the strips' own; one sweep each for the last ones.
template <class L>
void addRowSweeps(const ContributorList& list, int32_t from, int32_t to, const double* cells, std::size_t rowDoubles,
                  std::size_t count, double* sums) {
    using Vec = typename L::Vec;
    const auto row = [&](int32_t k) {
        return cells + static_cast<std::size_t>(list.contributors[k].sourceIndex) * rowDoubles;
    };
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
void sumWholeRow(const ContributorList& list, const double* cells, std::size_t rowDoubles, std::size_t count,
                 double* sums) {
    clearSums<L>(sums, count);
    addRowSweeps<L>(list, 0, list.count, cells, rowDoubles, count, sums);
}

// Adds `n` consecutive shared rows, from shared row k on, to both rows of sums in one sweep: each
// value is loaded once for both rows' products, and each row adds its own products in order.
template <class L, int n>
void addSharedRowSweep(const ContributorList& first, const ContributorList& second, ListOverlap overlap, int32_t k,
                       const double* cells, std::size_t rowDoubles, std::size_t count, double* firstSums,
                       double* secondSums) {
    using Vec = typename L::Vec;
    const double* rows[n];
    Vec wa[n], wb[n];
    ZRV_UNROLL for (int j = 0; j < n; ++j) {
        rows[j] = cells + static_cast<std::size_t>(second.contributors[k + j].sourceIndex) * rowDoubles;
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
                     const double* cells, std::size_t rowDoubles, std::size_t count, double* firstSums,
                     double* secondSums) {
    clearSums<L>(firstSums, count);
    clearSums<L>(secondSums, count);
    addRowSweeps<L>(first, 0, overlap.lead, cells, rowDoubles, count, firstSums);
    constexpr int perSweep = L::hasSixteenRegisters ? 6 : 2;
    int32_t k = 0;
    for (; k + perSweep <= overlap.shared; k += perSweep)
        addSharedRowSweep<L, perSweep>(first, second, overlap, k, cells, rowDoubles, count, firstSums, secondSums);
    const auto sweep = [&]<int n>() {
        addSharedRowSweep<L, n>(first, second, overlap, k, cells, rowDoubles, count, firstSums, secondSums);
    };
    switch (overlap.shared - k) {
        case 1: sweep.template operator()<1>(); break;
        case 2: sweep.template operator()<2>(); break;
        case 3: sweep.template operator()<3>(); break;
        case 4: sweep.template operator()<4>(); break;
        case 5: sweep.template operator()<5>(); break;
        default: break;
    }
    addRowSweeps<L>(second, overlap.shared, second.count, cells, rowDoubles, count, secondSums);
}

// Strips of a whole row's sums made pixels: one division per value.
template <class L>
void sumsToPixels(const ContributorList& list, const double* sums, int32_t stripEnd, uint8_t* out) {
    using Vec = typename L::Vec;
    constexpr int32_t stripPixels = L::stripVectors * L::lanes / channelCount;
    const bool divides = dividesBy(list.weightSum);
    for (int32_t x = 0; x < stripEnd; x += stripPixels) {
        const double* strip = sums + static_cast<std::size_t>(x) * channelCount;
        Vec values[L::stripVectors];
        ZRV_UNROLL for (int i = 0; i < L::stripVectors; ++i) values[i] = L::load(strip + i * L::lanes);
        if (divides) divideSums<L, L::stripVectors>(values, list.weightSum);
        L::storePixels(out + 4 * static_cast<std::ptrdiff_t>(x), values);
    }
}

// The sums of a strip at `offset` in a row list of `count` contributors, count fixed at compile
// time, their rows and weights found once per target row: sumStrip's products and additions.
template <class L, int n, int count>
[[gnu::always_inline]] inline void sumFixedStrip(const double* const* rows, const double* weights, std::size_t offset,
                                                 typename L::Vec* sums) {
    using Vec = typename L::Vec;
    const Vec first = L::broadcast(weights[0]);
    ZRV_UNROLL for (int i = 0; i < n; ++i) sums[i] = L::mul(first, L::load(rows[0] + offset + i * L::lanes));
    ZRV_UNROLL for (int k = 1; k < count; ++k) {
        const Vec w = L::broadcast(weights[k]);
        ZRV_UNROLL for (int i = 0; i < n; ++i)
            sums[i] = L::add(sums[i], L::mul(w, L::load(rows[k] + offset + i * L::lanes)));
    }
}

// One target row in short strips, each strip's divisions issued while the next strip is summed,
// so that the divider, the slowest unit here, need not wait for the sums; each strip is written
// once the next one's sums are done.
// The strip loop is built with and without the divisions, so that it checks the weight sum once
// per row rather than once per strip, and for each short list length `count` (0: any length), so
// that its contributors' rows and weights are found once per row and its loop is written out.
template <class L, bool divides, int count>
void overlappedStrips(const ContributorList& list, const double* cells, std::size_t rowDoubles, int32_t width,
                      uint8_t* out) {
    using Vec = typename L::Vec;
    constexpr int n = L::shortStripVectors;
    constexpr int32_t stripPixels = n * L::lanes / channelCount;
    const int32_t stripEnd = width / stripPixels * stripPixels;
    [[maybe_unused]] const double* rows[count > 0 ? count : 1];
    [[maybe_unused]] double weights[count > 0 ? count : 1];
    if constexpr (count > 0) {
        ZRV_UNROLL for (int k = 0; k < count; ++k) {
            rows[k] = cells + static_cast<std::size_t>(list.contributors[k].sourceIndex) * rowDoubles;
            weights[k] = list.contributors[k].weight;
        }
    }
    Vec previous[n];
    for (int32_t x = 0; x < stripEnd; x += stripPixels) {
        if (divides && x > 0) divideSums<L, n>(previous, list.weightSum);
        const std::size_t offset = static_cast<std::size_t>(x) * channelCount;
        Vec sums[n];
        if constexpr (count > 0) {
            sumFixedStrip<L, n, count>(rows, weights, offset, sums);
        } else {
            sumStrip<L, n>(list, cells + offset, rowDoubles, sums);
        }
        if (x > 0) L::storeShortStrip(out + 4 * static_cast<std::ptrdiff_t>(x - stripPixels), previous);
        ZRV_UNROLL for (int i = 0; i < n; ++i) previous[i] = sums[i];
    }
    if (stripEnd > 0) {
        if (divides) divideSums<L, n>(previous, list.weightSum);
        L::storeShortStrip(out + 4 * static_cast<std::ptrdiff_t>(stripEnd - stripPixels), previous);
    }
    verticalTail(list, cells, rowDoubles, stripEnd, width, out);
}

// The lengths of magnified and same-size row lists (1 for Box, and for Triangle and Bicubic at
// the same size, to 7 for Lanczos3 and Cubic6), and of mildly minified Triangle and Box rows,
// get their own loops.
template <class L, bool divides>
void overlappedStripsOfLength(const ContributorList& list, const double* cells, std::size_t rowDoubles,
                              int32_t width, uint8_t* out) {
    switch (list.count) {
        case 1: return overlappedStrips<L, divides, 1>(list, cells, rowDoubles, width, out);
        case 2: return overlappedStrips<L, divides, 2>(list, cells, rowDoubles, width, out);
        case 3: return overlappedStrips<L, divides, 3>(list, cells, rowDoubles, width, out);
        case 4: return overlappedStrips<L, divides, 4>(list, cells, rowDoubles, width, out);
        case 5: return overlappedStrips<L, divides, 5>(list, cells, rowDoubles, width, out);
        case 6: return overlappedStrips<L, divides, 6>(list, cells, rowDoubles, width, out);
        case 7: return overlappedStrips<L, divides, 7>(list, cells, rowDoubles, width, out);
        default: return overlappedStrips<L, divides, 0>(list, cells, rowDoubles, width, out);
    }
}

template <class L>
void writeOverlappedStrips(const ContributorList& list, const double* cells, std::size_t rowDoubles,
                           int32_t width, uint8_t* out) {
    if (dividesBy(list.weightSum)) {
        overlappedStripsOfLength<L, true>(list, cells, rowDoubles, width, out);
    } else {
        overlappedStripsOfLength<L, false>(list, cells, rowDoubles, width, out);
    }
}

// One target row in strips, then its tail: overlapped short strips where the registers hold two
// strips' sums, else one strip of stripPixels pixels after the other.
template <class L>
void writeStrips(const ContributorList& list, const double* cells, std::size_t rowDoubles, int32_t width,
                 uint8_t* out) {
    if constexpr (L::hasSixteenRegisters) {
        writeOverlappedStrips<L>(list, cells, rowDoubles, width, out);
    } else {
        constexpr int32_t stripPixels = L::stripVectors * L::lanes / channelCount;
        const int32_t stripEnd = width / stripPixels * stripPixels;
        for (int32_t x = 0; x < stripEnd; x += stripPixels)
            verticalStrip<L>(list, cells + static_cast<std::size_t>(x) * channelCount, rowDoubles,
                             out + 4 * static_cast<std::ptrdiff_t>(x));
        verticalTail(list, cells, rowDoubles, stripEnd, width, out);
    }
}

// Two target rows whose lists overlap, in paired strips: the first row is written as it goes, the
// second is held in `pending` and written once the first is complete.
template <class L>
void writePairedStrips(const ContributorList& first, const ContributorList& second, ListOverlap overlap,
                       const double* cells, std::size_t rowDoubles, int32_t width, uint8_t* firstOut,
                       uint8_t* pending, uint8_t* secondOut) {
    constexpr int32_t pairPixels = L::shortStripVectors * L::lanes / channelCount;
    const int32_t pairEnd = width / pairPixels * pairPixels;
    StripPairPlan plan;
    planStripPair(first, second, overlap, rowDoubles, plan);
    for (int32_t x = 0; x < pairEnd; x += pairPixels) {
        const std::ptrdiff_t offset = 4 * static_cast<std::ptrdiff_t>(x);
        verticalStripPair<L>(first, second, plan, cells + static_cast<std::size_t>(x) * channelCount,
                             firstOut + offset, pending + offset);
    }
    verticalTail(first, cells, rowDoubles, pairEnd, width, firstOut);
    verticalTail(second, cells, rowDoubles, pairEnd, width, pending);
    std::memcpy(secondOut, pending, 4 * static_cast<std::size_t>(width));
}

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

// Plans lists[0 .. 3] as a quad; false when they do not meet that way: a list empty or longer
// than the plan holds, no row that all four hold, or lists that differ inside the shared run
// (lists leave out the rows where the kernel is 0, so neighbours can hold different rows there).
inline bool planStripQuad(const ContributorList* lists, std::size_t rowDoubles, StripQuadPlan& plan) {
    for (int g = 0; g < stripQuadRows; ++g)
        if (lists[g].count == 0 || lists[g].count > maxStripListLength) return false;
    const int32_t sharedStart = lists[stripQuadRows - 1].contributors[0].sourceIndex;
    int32_t firstShared[stripQuadRows];
    for (int g = 0; g < stripQuadRows; ++g) {
        int32_t k = 0;
        while (k < lists[g].count && lists[g].contributors[k].sourceIndex < sharedStart) ++k;
        firstShared[g] = k;
    }
    const Contributor* const run = lists[0].contributors + firstShared[0];
    plan.shared = lists[0].count - firstShared[0];
    if (plan.shared == 0) return false;
    for (int g = 1; g < stripQuadRows; ++g) {
        if (lists[g].count - firstShared[g] < plan.shared) return false;
        for (int32_t k = 0; k < plan.shared; ++k)
            if (lists[g].contributors[firstShared[g] + k].sourceIndex != run[k].sourceIndex) return false;
    }
    const auto rowOf = [&](const Contributor& c) { return static_cast<std::size_t>(c.sourceIndex) * rowDoubles; };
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
    return true;
}

// Four target rows whose lists form a quad, in quad strips of four pixels: each value of the
// shared run is loaded once for the four rows' products, so that the rows, which come from the
// second- and third-level caches, keep up with the multiplies and adds. Each strip's twelve sums
// wait in `held` and are divided one a turn through the next strip's loop over the shared run,
// so that the divider works beside the multiplies instead of after them; each strip is written
// once its quotients are done. The first row is written as it goes, the other three are held in
// `pending` and written in order once the first is complete.
template <class L>
void writeQuadStrips(const ContributorList* lists, const StripQuadPlan& plan, const double* cells,
                     std::size_t rowDoubles, int32_t width, uint8_t* const* pending, uint8_t* const* outs) {
    using Vec = typename L::Vec;
    constexpr int n = L::quadStripVectors;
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
            addPlannedContributors<L, n>(plan.headRows[g], plan.headWeights[g], plan.head[g], strip, sums[g]);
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
            addPlannedContributors<L, n>(plan.tailRows[g], plan.tailWeights[g], plan.tail[g], strip, sums[g]);
        if (x > 0) writeHeld(x - quadPixels);
        ZRV_UNROLL for (int g = 0; g < stripQuadRows; ++g)
            ZRV_UNROLL for (int i = 0; i < n; ++i) L::store(held[g * n + i], sums[g][i]);
    }
    if (quadEnd > 0) {
        for (int d = 0; d < heldCount; ++d) divideHeld(d);
        writeHeld(quadEnd - quadPixels);
    }
    for (int g = 0; g < stripQuadRows; ++g) verticalTail(lists[g], cells, rowDoubles, quadEnd, width, rows[g]);
    for (int g = 1; g < stripQuadRows; ++g) std::memcpy(outs[g], rows[g], 4 * static_cast<std::size_t>(width));
}

// Target rows r to r + 3 in quad strips where the lanes have them and the four lists form a quad
// whose values need no clamp; false, with nothing written, otherwise.
template <class L>
bool writeQuadIfPlanned(const ContributorList* rowLists, int32_t r, int32_t targetHeight,
                        const IntermediateBuffer& intermediate, const PixelView& target, const RowScratch& scratch,
                        FirstPassProgress& progress) {
    if constexpr (requires { L::quadStripVectors; }) {
        if (scratch.pass != RowPass::pairedStrips || targetHeight - r < stripQuadRows) return false;
        const ContributorList* const lists = rowLists + r;
        for (int g = 0; g < stripQuadRows; ++g)
            if (!levelsFitInt32(lists[g])) return false;
        const std::size_t rowDoubles = static_cast<std::size_t>(intermediate.width) * channelCount;
        StripQuadPlan plan;
        if (!planStripQuad(lists, rowDoubles, plan)) return false;
        uint8_t* outs[stripQuadRows];
        for (int g = 0; g < stripQuadRows; ++g) {
            completeRowsFor<L>(lists[g], intermediate, progress);
            outs[g] = pixelRow(target, r + g);
        }
        writeQuadStrips<L>(lists, plan, intermediate.cells, rowDoubles, intermediate.width, scratch.pendingRows, outs);
        return true;
    } else {
        return false;
    }
}

template <class L>
void vectorVerticalPass(const IntermediateBuffer& intermediate, const ContributorList* rowLists,
                        int32_t targetHeight, const PixelView& target, RowScratch scratch,
                        const PendingFirstPass* firstPass) {
    constexpr int32_t stripPixels = L::stripVectors * L::lanes / channelCount;
    const std::size_t rowDoubles = static_cast<std::size_t>(intermediate.width) * channelCount;
    const int32_t width = intermediate.width;
    const int32_t stripEnd = width / stripPixels * stripPixels;
    const std::size_t sumCount = static_cast<std::size_t>(stripEnd) * channelCount;
    const bool pairs = scratch.pass == RowPass::wholeRows || (L::hasSixteenRegisters && scratch.pass == RowPass::pairedStrips);
    FirstPassProgress progress;
    progress.pending = firstPass;
    if (firstPass != nullptr) {
        progress.plan = planFirstPass<L>(*firstPass->source, firstPass->columnLists, intermediate, firstPass->ring);
        progress.recyclesPages = recycleReadPages(intermediate.cells, 0, 0, progress.cursor);
    }

    for (int32_t r = 0; r < targetHeight; ++r) {
        const ContributorList& list = rowLists[r];
        uint8_t* out = pixelRow(target, r);
        recycleReadRows(rowLists, r, targetHeight, intermediate, progress);
        // The same list over the same intermediate gives the same row: when magnifying with Box,
        // most rows repeat the one above.
        if (r > 0 && sameContributors(list, rowLists[r - 1])) {
            std::memcpy(out, pixelRow(target, r - 1), 4 * static_cast<std::size_t>(width));
            continue;
        }
        completeRowsFor<L>(list, intermediate, progress);
        if (!levelsFitInt32(list)) {
            verticalTail(list, intermediate.cells, rowDoubles, 0, width, out);
            continue;
        }
        if (writeQuadIfPlanned<L>(rowLists, r, targetHeight, intermediate, target, scratch, progress)) {
            r += stripQuadRows - 1;
            continue;
        }
        const bool pairable = pairs && r + 1 < targetHeight && levelsFitInt32(rowLists[r + 1]) &&
                              (scratch.pass == RowPass::wholeRows || fitsStripPairPlan(list, rowLists[r + 1]));
        const ListOverlap overlap = pairable ? overlapOf(list, rowLists[r + 1]) : ListOverlap{};
        if (overlap.paired) completeRowsFor<L>(rowLists[r + 1], intermediate, progress);
        if (scratch.pass == RowPass::wholeRows) {
            if (overlap.paired) {
                sumWholeRowPair<L>(list, rowLists[r + 1], overlap, intermediate.cells, rowDoubles, sumCount,
                                   scratch.sums[0], scratch.sums[1]);
            } else {
                sumWholeRow<L>(list, intermediate.cells, rowDoubles, sumCount, scratch.sums[0]);
            }
            sumsToPixels<L>(list, scratch.sums[0], stripEnd, out);
            verticalTail(list, intermediate.cells, rowDoubles, stripEnd, width, out);
            if (overlap.paired) {
                ++r;
                out = pixelRow(target, r);
                sumsToPixels<L>(rowLists[r], scratch.sums[1], stripEnd, out);
                verticalTail(rowLists[r], intermediate.cells, rowDoubles, stripEnd, width, out);
            }
        } else if (overlap.paired) {
            writePairedStrips<L>(list, rowLists[r + 1], overlap, intermediate.cells, rowDoubles, width, out,
                                 scratch.pendingRows[0], pixelRow(target, r + 1));
            ++r;
        } else {
            writeStrips<L>(list, intermediate.cells, rowDoubles, width, out);
        }
    }
}

}  // namespace
}  // namespace zrv

#undef ZRV_UNROLL
