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

// The block the first pass of a vector path works in, or null for none needed. `failed` is set
// when a block was needed and could not be had.
void* allocateScratch(const PassSet& passes, std::size_t ringColumns, double** aligned, bool* failed) {
    *aligned = nullptr;
    *failed = false;
    const std::size_t doubles = passes.scratchDoubles(ringColumns);
    if (doubles == 0) return nullptr;
    const std::size_t slack = scratchAlignment / sizeof(double);
    void* block = doubles > SIZE_MAX / sizeof(double) - slack
                      ? nullptr
                      : allocateZeroed(doubles + slack, sizeof(double), AllocationKind::scratch);
    if (block == nullptr) {
        *failed = true;
        return nullptr;
    }
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(block);
    *aligned = reinterpret_cast<double*>((address + scratchAlignment - 1) & ~(std::uintptr_t{scratchAlignment} - 1));
    return block;
}

}  // namespace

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

    // The vector paths' one extra block, given back as soon as the first pass is done.
    ConversionRing ring{nullptr, conversionRingColumns(source.width, axisGeometry(source.width, targetWidth, filter).halfWidth)};
    bool scratchFailed = false;
    void* scratchBlock = allocateScratch(passes, ring.columns, &ring.levels, &scratchFailed);
    if (scratchFailed) {
        releaseAllocation(intermediate.cells);
        return nullptr;
    }

    ContributorList* lists = allocateListArray(targetWidth);
    if (lists == nullptr) {
        releaseAllocation(scratchBlock);
        releaseAllocation(intermediate.cells);
        return nullptr;
    }
    buildContributorLists(source.width, targetWidth, filter, lists);
    passes.horizontal(source, lists, intermediate, ring);
    releaseAllocation(scratchBlock);
    releaseContributorLists(lists, targetWidth);

    if (targetWidth < targetHeight) {
        releaseAllocation(lists);
        lists = allocateListArray(targetHeight);
        if (lists == nullptr) {
            releaseAllocation(intermediate.cells);
            return nullptr;
        }
    }
    buildContributorLists(source.height, targetHeight, filter, lists);

    void* result = nullptr;
    PixelView target{};
    if (provider.create(provider.context, targetWidth, targetHeight, &target)) {
        passes.vertical(intermediate, lists, targetHeight, target);
        result = provider.finish(provider.context);
    }

    releaseContributorLists(lists, targetHeight);
    releaseAllocation(lists);
    releaseAllocation(intermediate.cells);
    return result;
}

}  // namespace zrv
