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

// Doubles of scratch the row pass needs for a target this wide, each part a whole number of
// cache lines; SIZE_MAX when size_t cannot hold them.
std::size_t rowScratchDoubles(RowPass pass, std::size_t targetWidth) {
    switch (pass) {
        case RowPass::strips:
            return 0;
        case RowPass::pairedStrips:
            return roundUpToAlignment(targetWidth / 2 + 1);  // 4 bytes per pixel
        case RowPass::wholeRows: {
            const std::size_t row = targetWidth > SIZE_MAX / cellDoubles ? SIZE_MAX : roundUpToAlignment(targetWidth * cellDoubles);
            return row > SIZE_MAX / 2 ? SIZE_MAX : 2 * row;
        }
    }
    return 0;
}

// Doubles that hold one source column index per target column.
std::size_t pickDoubles(const PassSet& passes, std::size_t targetWidth) {
    return passes.convertPicked == nullptr ? 0 : roundUpToAlignment(targetWidth / 2 + 1);
}

// A vector path's one scratch block: the first pass's ring, what the row pass needs, then the
// column picks. The block is null when the path needs none; `failed` is set when a block was
// needed and could not be had.
struct Scratch {
    void* block = nullptr;
    ConversionRing ring{nullptr, 0};
    RowScratch rows;
    int32_t* columnPicks = nullptr;
    bool failed = false;
};

Scratch allocateScratch(const PassSet& passes, std::size_t ringColumns, RowPass rowPass, std::size_t targetWidth) {
    Scratch scratch;
    scratch.ring.columns = ringColumns;
    const std::size_t ringDoubles = roundUpToAlignment(passes.scratchDoubles(ringColumns));
    if (ringDoubles == 0) return scratch;
    const std::size_t rowDoubles = rowScratchDoubles(rowPass, targetWidth);
    const std::size_t picksDoubles = pickDoubles(passes, targetWidth);
    // The ring, the rows, the picks and the slack that aligns the start; SIZE_MAX, which no
    // allocation can give, when size_t cannot hold them.
    const bool fits = rowDoubles <= SIZE_MAX - alignedDoubles &&
                      picksDoubles <= SIZE_MAX - alignedDoubles - rowDoubles &&
                      ringDoubles <= SIZE_MAX - alignedDoubles - rowDoubles - picksDoubles;
    const std::size_t doubles = fits ? ringDoubles + rowDoubles + picksDoubles + alignedDoubles : SIZE_MAX;
    scratch.block = allocateZeroed(doubles, sizeof(double), AllocationKind::scratch);
    if (scratch.block == nullptr) {
        scratch.failed = true;
        return scratch;
    }
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(scratch.block);
    scratch.ring.levels =
        reinterpret_cast<double*>((address + scratchAlignment - 1) & ~(std::uintptr_t{scratchAlignment} - 1));
    double* const rows = scratch.ring.levels + ringDoubles;
    scratch.rows.pass = rowPass;
    if (rowPass == RowPass::wholeRows) {
        scratch.rows.sums[0] = rows;
        scratch.rows.sums[1] = rows + rowDoubles / 2;
    } else if (rowPass == RowPass::pairedStrips) {
        scratch.rows.pendingRow = reinterpret_cast<uint8_t*>(rows);
    }
    if (picksDoubles != 0) scratch.columnPicks = reinterpret_cast<int32_t*>(rows + rowDoubles);
    return scratch;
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

}  // namespace

RowPass rowPassFor(const AxisGeometry& rows, double support) {
    const double capacity = 2.0 * std::trunc(rows.halfWidth) + 2.0;
    if (capacity >= 24.0) return RowPass::wholeRows;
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
    const std::size_t ringColumns =
        conversionRingColumns(source.width, axisGeometry(source.width, targetWidth, filter).halfWidth);
    const RowPass rowPass = rowPassFor(axisGeometry(source.height, targetHeight, filter), filter.support);
    const Scratch scratch = allocateScratch(passes, ringColumns, rowPass, cellCount);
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
    buildContributorLists(source.width, targetWidth, filter, lists);
    const bool picksColumns = recordColumnPicks(lists, targetWidth, scratch.columnPicks);
    if (!picksColumns) passes.horizontal(source, lists, intermediate, scratch.ring);
    releaseContributorLists(lists, targetWidth);

    if (targetWidth < targetHeight) {
        releaseAllocation(lists);
        lists = allocateListArray(targetHeight);
        if (lists == nullptr) {
            releaseAllocation(scratch.block);
            releaseAllocation(intermediate.cells);
            return nullptr;
        }
    }
    buildContributorLists(source.height, targetHeight, filter, lists);
    // With picked columns the cells are only the picked levels: stored now when the row lists
    // need them, never stored when those pick too.
    const bool copiesPixels = picksColumns && rowsPickOrAreEmpty(lists, targetHeight);
    if (picksColumns && !copiesPixels) passes.convertPicked(source, scratch.columnPicks, intermediate);

    void* result = nullptr;
    PixelView target{};
    if (provider.create(provider.context, targetWidth, targetHeight, &target)) {
        if (copiesPixels) {
            passes.copyPicked(source, scratch.columnPicks, targetWidth, lists, targetHeight, target);
        } else {
            passes.vertical(intermediate, lists, targetHeight, target, scratch.rows);
        }
        result = provider.finish(provider.context);
    }

    releaseContributorLists(lists, targetHeight);
    releaseAllocation(lists);
    releaseAllocation(scratch.block);
    releaseAllocation(intermediate.cells);
    return result;
}

}  // namespace zrv
