#include "resampler.h"

#include <cmath>
#include <cstdint>

#include "allocation.h"
#include "passes.h"

namespace zrv {

namespace {

constexpr int cellDoubles = 3;
constexpr std::size_t scratchAlignment = 64;  // whole cache lines for the vector loads

ContributorList* allocateListArray(int32_t count) {
    return static_cast<ContributorList*>(allocateZeroed(static_cast<std::size_t>(count),
                                                        sizeof(ContributorList),
                                                        AllocationKind::listArray));
}

constexpr std::size_t alignedDoubles = scratchAlignment / sizeof(double);

std::size_t roundUpToAlignment(std::size_t doubles) {
    return doubles > SIZE_MAX - alignedDoubles ? SIZE_MAX
                                               : (doubles + alignedDoubles - 1) / alignedDoubles * alignedDoubles;
}

// Doubles that hold one target row of pixels, 4 bytes each.
std::size_t pendingRowDoubles(std::size_t targetWidth) { return roundUpToAlignment(targetWidth / 2 + 1); }

// Doubles of scratch the row pass needs for a target this wide, each part a whole number of
// cache lines; SIZE_MAX when size_t cannot hold them.
std::size_t rowScratchDoubles(RowPass pass, std::size_t targetWidth) {
    switch (pass) {
        case RowPass::strips:
            return 0;
        case RowPass::pairedStrips: {
            const std::size_t row = pendingRowDoubles(targetWidth);
            return row > SIZE_MAX / (stripQuadRows - 1) ? SIZE_MAX : (stripQuadRows - 1) * row;
        }
        case RowPass::wholeRows: {
            const std::size_t row = targetWidth > SIZE_MAX / cellDoubles ? SIZE_MAX : roundUpToAlignment(targetWidth * cellDoubles);
            return row > SIZE_MAX / 2 ? SIZE_MAX : 2 * row;
        }
    }
    return 0;
}

// Doubles that hold one source column index per target column.
std::size_t pickDoubles(std::size_t targetWidth) { return roundUpToAlignment(targetWidth / 2 + 1); }

// a * b, or SIZE_MAX when size_t cannot hold it.
std::size_t productOrMax(std::size_t a, std::size_t b) { return b != 0 && a > SIZE_MAX / b ? SIZE_MAX : a * b; }

// Whole cache lines of doubles that hold `count` records of `size` bytes; SIZE_MAX when size_t
// cannot hold them.
std::size_t recordDoubles(std::size_t count, std::size_t size) {
    const std::size_t bytes = productOrMax(count, size);
    return bytes == SIZE_MAX ? SIZE_MAX : roundUpToAlignment(bytes / sizeof(double) + 1);
}

// A vector path's one scratch block: the first pass's ring, what the row pass needs, the column
// picks, then room for a copy of the column lists (`keptContributors`, with room for each list's
// capacity and the lists packed as they are copied, and `keptLists`). The block is null when the
// path needs none; `failed` is set when a block was needed and could not be had.
struct Scratch {
    void* block = nullptr;
    ConversionRing ring{nullptr, 0};
    RowScratch rows;
    int32_t* columnPicks = nullptr;
    Contributor* keptContributors = nullptr;
    ContributorList* keptLists = nullptr;
    bool failed = false;
};

Scratch allocateScratch(const PassSet& passes, std::size_t ringColumns, RowPass rowPass, std::size_t targetWidth,
                        int32_t columnCapacity) {
    Scratch scratch;
    scratch.ring.columns = ringColumns;
    const std::size_t ringDoubles = roundUpToAlignment(passes.scratchDoubles(ringColumns));
    if (ringDoubles == 0) return scratch;
    const std::size_t capacity = columnCapacity < 0 ? 0 : static_cast<std::size_t>(columnCapacity);
    const std::size_t parts[] = {ringDoubles, rowScratchDoubles(rowPass, targetWidth), pickDoubles(targetWidth),
                                 recordDoubles(productOrMax(targetWidth, capacity), sizeof(Contributor)),
                                 recordDoubles(targetWidth, sizeof(ContributorList))};
    // The parts and the slack that aligns the start; SIZE_MAX, which no allocation can give, when
    // size_t cannot hold them.
    std::size_t doubles = alignedDoubles;
    for (std::size_t part : parts) doubles = part > SIZE_MAX - doubles ? SIZE_MAX : doubles + part;
    scratch.block = allocateZeroed(doubles, sizeof(double), AllocationKind::scratch);
    if (scratch.block == nullptr) {
        scratch.failed = true;
        return scratch;
    }
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(scratch.block);
    scratch.ring.levels =
        reinterpret_cast<double*>((address + scratchAlignment - 1) & ~(std::uintptr_t{scratchAlignment} - 1));
    double* const rows = scratch.ring.levels + parts[0];
    scratch.rows.pass = rowPass;
    if (rowPass == RowPass::wholeRows) {
        scratch.rows.sums[0] = rows;
        scratch.rows.sums[1] = rows + parts[1] / 2;
    } else if (rowPass == RowPass::pairedStrips) {
        for (int g = 0; g < stripQuadRows - 1; ++g)
            scratch.rows.pendingRows[g] = reinterpret_cast<uint8_t*>(rows + g * pendingRowDoubles(targetWidth));
    }
    double* const picks = rows + parts[1];
    scratch.columnPicks = reinterpret_cast<int32_t*>(picks);
    double* const kept = picks + parts[2];
    scratch.keptContributors = reinterpret_cast<Contributor*>(kept);
    scratch.keptLists = reinterpret_cast<ContributorList*>(kept + parts[3]);
    return scratch;
}

// Copies the column lists into the scratch block, so that the first pass can run inside the second
// after their own storage is given back; null when there is no block to keep them in.
const ContributorList* keepColumnLists(const ContributorList* lists, int32_t targetWidth, const Scratch& scratch) {
    if (scratch.keptLists == nullptr) return nullptr;
    // Packed one after another, so that the first pass reads them as one run of memory: lists
    // hold fewer contributors than their capacity where the kernel is 0 inside the window.
    Contributor* next = scratch.keptContributors;
    for (int32_t x = 0; x < targetWidth; ++x) {
        ContributorList& kept = scratch.keptLists[x];
        kept = lists[x];
        kept.contributors = next;
        for (int32_t k = 0; k < lists[x].count; ++k) kept.contributors[k] = lists[x].contributors[k];
        next += lists[x].count;
    }
    return scratch.keptLists;
}

// A list whose storage could not be taken fails the call: zeros in place of its column or row
// would be a broken picture handed back as a result.
bool anyListLacksStorage(const ContributorList* lists, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        if (lists[i].contributors == nullptr) return true;
    return false;
}

// Whether every column list picks one source column; if so, `picks` holds them.
bool recordColumnPicks(const ContributorList* lists, int32_t targetWidth, int32_t* picks) {
    if (picks == nullptr) return false;
    for (int32_t x = 0; x < targetWidth; ++x) {
        if (!picksOneSource(lists[x])) return false;
        picks[x] = lists[x].contributors[0].sourceIndex;
    }
    return true;
}

// Whether every row list picks one source row or is empty.
bool rowsPickOrAreEmpty(const ContributorList* lists, int32_t targetHeight) {
    for (int32_t r = 0; r < targetHeight; ++r)
        if (lists[r].count != 0 && !picksOneSource(lists[r])) return false;
    return true;
}

// The addresses from the lowest byte of a view's pixels of `width` x `height` to just past its
// highest, whichever way its rows run.
struct ByteSpan {
    std::uintptr_t begin = 0, end = 0;
};
ByteSpan pixelSpan(const PixelView& view, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return {};
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(view.baseAddress);
    const std::ptrdiff_t lastRow = static_cast<std::ptrdiff_t>(height - 1) * view.rowBytes;
    const std::uintptr_t first = lastRow < 0 ? base - static_cast<std::uintptr_t>(-lastRow) : base;
    const std::uintptr_t last = lastRow < 0 ? base : base + static_cast<std::uintptr_t>(lastRow);
    return {first, last + 4 * static_cast<std::uintptr_t>(width)};
}

// Whether the target's pixels lie over the source's. The vector paths read the source after
// `create`, while they write the target; over the source they first read all of it, as the
// design's order of the passes does, so that every path gives the same bytes there too.
bool targetOverlapsSource(const PixelView& source, const PixelView& target, int32_t targetWidth, int32_t targetHeight) {
    const ByteSpan read = pixelSpan(source, source.width, source.height);
    const ByteSpan written = pixelSpan(target, targetWidth, targetHeight);
    return read.begin < written.end && written.begin < read.end;
}

}  // namespace

RowPass rowPassFor(const AxisGeometry& rows, double support) {
    const double capacity = 2.0 * std::trunc(rows.halfWidth) + 2.0;
    if (capacity > maxStripListLength) return RowPass::wholeRows;
    // Consecutive minifying lists lie 1 / scale rows apart and span 2 * w = 2 * S / scale rows, so
    // they share about 1 - 1 / (2 * S) of their rows: with a support S of 2 or more, three
    // quarters or more, and pairs that load each shared row once beat single strips.
    const bool sharesMostRows = rows.minifying && support >= 2.0;
    if (capacity >= 16.0 || sharesMostRows) return RowPass::pairedStrips;
    return RowPass::strips;
}

std::size_t conversionRingColumns(int32_t sourceWidth, double halfWidth) {
    if (sourceWidth <= 0) return 0;
    const double window = 2.0 * std::ceil(halfWidth) + 8.0;
    const std::size_t needed = window < static_cast<double>(sourceWidth) ? static_cast<std::size_t>(window)
                                                                          : static_cast<std::size_t>(sourceWidth);
    std::size_t columns = 1;
    while (columns < needed) columns *= 2;  // needed < 2^31, so this cannot overflow
    return columns;
}

void* resamplePixels(const PixelView& source, int32_t targetWidth, int32_t targetHeight,
                     const FilterSpec& filter, const TargetProvider& provider) {
    return resamplePixels(source, targetWidth, targetHeight, filter, provider, EnginePath::fastest);
}

void* resamplePixels(const PixelView& source, int32_t targetWidth, int32_t targetHeight,
                     const FilterSpec& filter, const TargetProvider& provider, EnginePath path) {
    const PassSet& passes = passesFor(resolveEnginePath(path));
    const std::size_t cellCount = static_cast<std::size_t>(targetWidth);
    const std::size_t sourceRows = static_cast<std::size_t>(source.height < 0 ? 0 : source.height);
    // targetWidth * sourceHeight * 24 bytes, refused when size_t cannot hold it.
    if (sourceRows != 0 && cellCount > SIZE_MAX / sourceRows) {
        return nullptr;
    }
    IntermediateBuffer intermediate{
        static_cast<double*>(allocateZeroed(cellCount * sourceRows, cellDoubles * sizeof(double),
                                            AllocationKind::intermediateBuffer)),
        targetWidth, static_cast<int32_t>(sourceRows)};
    if (intermediate.cells == nullptr) {
        return nullptr;
    }

    // The vector paths' one extra block, kept until the second pass is done.
    const double columnHalfWidth = axisGeometry(source.width, targetWidth, filter).halfWidth;
    const std::size_t ringColumns = conversionRingColumns(source.width, columnHalfWidth);
    const RowPass rowPass = rowPassFor(axisGeometry(source.height, targetHeight, filter), filter.support);
    const Scratch scratch = allocateScratch(passes, ringColumns, rowPass, cellCount, listCapacity(columnHalfWidth));
    if (scratch.failed) {
        releaseAllocation(intermediate.cells);
        return nullptr;
    }

    ContributorList* lists = allocateListArray(targetWidth);
    if (lists == nullptr) {
        releaseAllocation(scratch.block);
        releaseAllocation(intermediate.cells);
        return nullptr;
    }
    const auto giveBackAll = [&](int32_t listCount) {
        releaseContributorLists(lists, listCount);
        releaseAllocation(lists);
        releaseAllocation(scratch.block);
        releaseAllocation(intermediate.cells);
    };
    buildContributorLists(source.width, targetWidth, filter, lists);
    if (anyListLacksStorage(lists, targetWidth)) {
        giveBackAll(targetWidth);
        return nullptr;
    }
    const bool picksColumns = recordColumnPicks(lists, targetWidth, scratch.columnPicks);
    const ContributorList* const keptColumnLists = picksColumns ? nullptr : keepColumnLists(lists, targetWidth, scratch);
    if (!picksColumns && keptColumnLists == nullptr) passes.horizontal(source, lists, intermediate, scratch.ring);
    releaseContributorLists(lists, targetWidth);

    if (targetWidth < targetHeight) {
        releaseAllocation(lists);
        lists = allocateListArray(targetHeight);
        if (lists == nullptr) {
            giveBackAll(0);
            return nullptr;
        }
    }
    buildContributorLists(source.height, targetHeight, filter, lists);
    if (anyListLacksStorage(lists, targetHeight)) {
        giveBackAll(targetHeight);
        return nullptr;
    }
    // With picked columns the cells are only the picked levels: stored now when the row lists
    // need them, never stored when those pick too.
    const bool copiesPixels = picksColumns && rowsPickOrAreEmpty(lists, targetHeight);
    if (picksColumns && !copiesPixels) passes.convertPicked(source, scratch.columnPicks, intermediate);

    void* result = nullptr;
    PixelView target{};
    if (provider.create(provider.context, targetWidth, targetHeight, &target)) {
        // Whether the source is still to be read while the target is written.
        const bool readsSourceLater = copiesPixels || keptColumnLists != nullptr;
        if (readsSourceLater && targetOverlapsSource(source, target, targetWidth, targetHeight)) {
            if (copiesPixels) {
                passes.convertPicked(source, scratch.columnPicks, intermediate);
            } else {
                passes.horizontal(source, keptColumnLists, intermediate, scratch.ring);
            }
            passes.vertical(intermediate, lists, targetHeight, target, scratch.rows, nullptr);
        } else if (copiesPixels) {
            passes.copyPicked(source, scratch.columnPicks, targetWidth, lists, targetHeight, target);
        } else {
            const PendingFirstPass pending{&source, keptColumnLists, scratch.ring};
            passes.vertical(intermediate, lists, targetHeight, target, scratch.rows,
                            keptColumnLists != nullptr ? &pending : nullptr);
        }
        result = provider.finish(provider.context);
    }

    giveBackAll(targetHeight);
    return result;
}

}  // namespace zrv
