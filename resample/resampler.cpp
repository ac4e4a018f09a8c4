#include "resampler.h"

#include "allocation.h"

namespace zrv {

namespace {

constexpr int cellDoubles = 3;

// First pass clamp: NaN passes both tests and stays NaN, so an empty column list reaches the
// second pass as NaN and ends as level 0 there.
double clampIntermediate(double v) {
    if (v < 0.0) return 0.0;
    if (v > 255.0) return 255.0;
    return v;
}

uint8_t toLevel(double v) {
    if (v < 0.0) return 0;
    if (v > 255.0) return 255;
    if (v != v) return 0;
    return static_cast<uint8_t>(static_cast<int32_t>(v));  // truncation toward zero
}

ContributorList* allocateListArray(int32_t count) {
    return static_cast<ContributorList*>(allocateZeroed(static_cast<std::size_t>(count),
                                                        sizeof(ContributorList),
                                                        AllocationKind::listArray));
}

}  // namespace

void runHorizontalPass(const PixelView& source, const ContributorList* columnLists,
                       const IntermediateBuffer& intermediate) {
    for (int32_t y = 0; y < intermediate.height; ++y) {
        const uint8_t* sourceRow = pixelRow(source, y);
        double* cell = intermediate.cells + static_cast<std::size_t>(y) * intermediate.width * cellDoubles;
        for (int32_t x = 0; x < intermediate.width; ++x, cell += cellDoubles) {
            const ContributorList& list = columnLists[x];
            double red = 0.0, green = 0.0, blue = 0.0;
            for (int32_t k = 0; k < list.count; ++k) {
                const double w = list.contributors[k].weight;
                const uint8_t* pixel = sourceRow + 4 * static_cast<std::ptrdiff_t>(list.contributors[k].sourceIndex);
                red = red + static_cast<double>(pixel[1]) * w;
                green = green + static_cast<double>(pixel[2]) * w;
                blue = blue + static_cast<double>(pixel[3]) * w;
            }
            cell[0] = clampIntermediate(red / list.weightSum);
            cell[1] = clampIntermediate(green / list.weightSum);
            cell[2] = clampIntermediate(blue / list.weightSum);
        }
    }
}

void runVerticalPass(const IntermediateBuffer& intermediate, const ContributorList* rowLists,
                     int32_t targetHeight, const PixelView& target) {
    const std::size_t rowDoubles = static_cast<std::size_t>(intermediate.width) * cellDoubles;
    for (int32_t r = 0; r < targetHeight; ++r) {
        const ContributorList& list = rowLists[r];
        uint8_t* pixel = pixelRow(target, r);
        for (int32_t x = 0; x < intermediate.width; ++x, pixel += 4) {
            const double* column = intermediate.cells + static_cast<std::size_t>(x) * cellDoubles;
            double red = 0.0, green = 0.0, blue = 0.0;
            for (int32_t k = 0; k < list.count; ++k) {
                const double w = list.contributors[k].weight;
                const double* cell = column + static_cast<std::size_t>(list.contributors[k].sourceIndex) * rowDoubles;
                red = red + w * cell[0];
                green = green + w * cell[1];
                blue = blue + w * cell[2];
            }
            pixel[0] = 0;
            pixel[1] = toLevel(red / list.weightSum);
            pixel[2] = toLevel(green / list.weightSum);
            pixel[3] = toLevel(blue / list.weightSum);
        }
    }
}

void* resamplePixels(const PixelView& source, int32_t targetWidth, int32_t targetHeight,
                     const FilterSpec& filter, const TargetProvider& provider) {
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

    ContributorList* lists = allocateListArray(targetWidth);
    if (lists == nullptr) {
        releaseAllocation(intermediate.cells);
        return nullptr;
    }
    buildContributorLists(source.width, targetWidth, filter, lists);
    runHorizontalPass(source, lists, intermediate);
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
        runVerticalPass(intermediate, lists, targetHeight, target);
        result = provider.finish(provider.context);
    }

    releaseContributorLists(lists, targetHeight);
    releaseAllocation(lists);
    releaseAllocation(intermediate.cells);
    return result;
}

}  // namespace zrv
