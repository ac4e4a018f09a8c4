// The road of one call: the allocations in their fixed order, the lists, the plan, then the second
// pass row by row, with the first pass run into the window a group of rows at a time just before
// the first target row that reads them.
#include "resampler.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "allocation.h"
#include "passes.h"

namespace zrv {

namespace {

constexpr std::size_t scratchAlignment = 64;  // whole cache lines for the vector loads
constexpr std::size_t alignedDoubles = scratchAlignment / sizeof(double);

// a + b and a * b, or SIZE_MAX when size_t cannot hold them (SIZE_MAX stays SIZE_MAX).
std::size_t sumOrMax(std::size_t a, std::size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }
std::size_t productOrMax(std::size_t a, std::size_t b) { return b != 0 && a > SIZE_MAX / b ? SIZE_MAX : a * b; }

// Whole cache lines of doubles that hold `bytes`.
std::size_t linesOfDoubles(std::size_t bytes) {
    if (bytes == SIZE_MAX) return SIZE_MAX;
    const std::size_t doubles = sumOrMax(bytes / sizeof(double), 1);
    return doubles > SIZE_MAX - alignedDoubles ? SIZE_MAX
                                               : (doubles + alignedDoubles - 1) / alignedDoubles * alignedDoubles;
}

// A ring slot large enough for either form of column groups.
std::size_t ringSlotDoubles(const LaneProfile& lanes) {
    return lanes.ringSlotDoubles > lanes.wideRingSlotDoubles ? lanes.ringSlotDoubles : lanes.wideRingSlotDoubles;
}

ContributorList* allocateListArray(int32_t count) {
    return static_cast<ContributorList*>(
        allocateZeroed(static_cast<std::size_t>(count), sizeof(ContributorList), AllocationKind::listArray));
}

// A call's one scratch block: the first pass's ring, what the row steps need, each column's
// picked source column, a copy of the column lists (the first pass reads them after their own
// storage is given back), and the plan's row forms. Parts follow each other in whole cache lines.
struct Scratch {
    void* block = nullptr;
    ConversionRing ring{nullptr, 0};
    RowScratch rows;
    int32_t* columnPicks = nullptr;
    Contributor* keptContributors = nullptr;
    ContributorList* keptLists = nullptr;
    RowForm* rowForms = nullptr;
};

bool allocateScratch(const LaneProfile& lanes, std::size_t ringColumns, RowFamily family, std::size_t targetWidth,
                     std::size_t targetHeight, int32_t columnCapacity, Scratch& scratch) {
    const std::size_t capacity = columnCapacity < 0 ? 0 : static_cast<std::size_t>(columnCapacity);
    const std::size_t pendingRow = linesOfDoubles(productOrMax(targetWidth, 4));
    const std::size_t sumRow = linesOfDoubles(productOrMax(targetWidth, cellDoubles * sizeof(double)));
    const std::size_t rowPart = family == RowFamily::pairedStrips ? productOrMax(pendingRow, stripQuadRows - 1)
                                : family == RowFamily::wholeRows  ? productOrMax(sumRow, 2)
                                                                  : 0;
    const std::size_t parts[] = {
        linesOfDoubles(productOrMax(productOrMax(ringColumns, ringSlotDoubles(lanes)), sizeof(double))),
        rowPart,
        linesOfDoubles(productOrMax(targetWidth, sizeof(int32_t))),
        linesOfDoubles(productOrMax(productOrMax(targetWidth, capacity), sizeof(Contributor))),
        linesOfDoubles(productOrMax(targetWidth, sizeof(ContributorList))),
        linesOfDoubles(productOrMax(targetHeight, sizeof(RowForm))),
    };
    std::size_t doubles = alignedDoubles;  // the slack that aligns the start
    for (std::size_t part : parts) doubles = sumOrMax(doubles, part);
    scratch.block = allocateZeroed(doubles, sizeof(double), AllocationKind::scratch);
    if (scratch.block == nullptr) return false;
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(scratch.block);
    double* next =
        reinterpret_cast<double*>((address + scratchAlignment - 1) & ~(std::uintptr_t{scratchAlignment} - 1));
    scratch.ring = {ringSlotDoubles(lanes) != 0 ? next : nullptr, ringColumns};
    next += parts[0];
    if (family == RowFamily::pairedStrips) {
        for (int g = 0; g < stripQuadRows - 1; ++g)
            scratch.rows.pendingRows[g] = reinterpret_cast<uint8_t*>(next + g * pendingRow);
    } else if (family == RowFamily::wholeRows) {
        scratch.rows.sums[0] = next;
        scratch.rows.sums[1] = next + sumRow;
    }
    next += parts[1];
    scratch.columnPicks = reinterpret_cast<int32_t*>(next);
    next += parts[2];
    scratch.keptContributors = reinterpret_cast<Contributor*>(next);
    next += parts[3];
    scratch.keptLists = reinterpret_cast<ContributorList*>(next);
    next += parts[4];
    scratch.rowForms = reinterpret_cast<RowForm*>(next);
    return true;
}

// Copies the column lists into the scratch block, packed one after another so that the first
// pass reads them as one run of memory (lists hold fewer contributors than their capacity where
// the kernel is 0 inside the window), and records each column's first source column.
const ContributorList* keepColumnLists(const ContributorList* lists, int32_t targetWidth, const Scratch& scratch) {
    Contributor* next = scratch.keptContributors;
    for (int32_t x = 0; x < targetWidth; ++x) {
        ContributorList& kept = scratch.keptLists[x];
        kept = lists[x];
        kept.contributors = next;
        for (int32_t k = 0; k < lists[x].count; ++k) kept.contributors[k] = lists[x].contributors[k];
        next += lists[x].count;
        scratch.columnPicks[x] = lists[x].count > 0 ? lists[x].contributors[0].sourceIndex : 0;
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

// Whether the target's pixels lie over the source's. The passes read source rows while target
// rows are written; over the source the whole first pass runs first, as the reference's order of
// the passes has it, so that every path gives the same bytes there too.
bool targetOverlapsSource(const PixelView& source, const PixelView& target, int32_t targetWidth, int32_t targetHeight) {
    const ByteSpan read = pixelSpan(source, source.width, source.height);
    const ByteSpan written = pixelSpan(target, targetWidth, targetHeight);
    return read.begin < written.end && written.begin < read.end;
}

int32_t stepRows(RowForm form) {
    switch (form) {
        case RowForm::stripPair:
        case RowForm::wholeRowPair:
            return 2;
        case RowForm::stripQuad:
            return stripQuadRows;
        default:
            return 1;
    }
}

// The first pass's progress through the source: rows below rowsDone are in the window.
struct FirstPassProgress {
    FirstPassRows fill;
    FirstPassJob job;
    const IntermediateBuffer* window;
    int32_t sourceHeight;
    int32_t rowsDone = 0;

    // Runs the first pass through row needed - 1, in whole groups of the window.
    void completeRows(int32_t needed) {
        if (needed <= rowsDone) return;
        const int64_t groupEnd = (static_cast<int64_t>(needed) + windowRowGroup - 1) / windowRowGroup * windowRowGroup;
        const int32_t upTo = groupEnd < sourceHeight ? static_cast<int32_t>(groupEnd) : sourceHeight;
        fill(job, *window, rowsDone, upTo);
        rowsDone = upTo;
    }
};

int32_t rowsNeededBy(const ContributorList* lists, int32_t count) {
    int32_t needed = 0;
    for (int32_t i = 0; i < count; ++i) {
        const ContributorList& list = lists[i];
        if (list.count > 0 && list.contributors[list.count - 1].sourceIndex + 1 > needed)
            needed = list.contributors[list.count - 1].sourceIndex + 1;
    }
    return needed;
}

void runSecondPass(const PassSet& passes, const CallPlan& plan, FirstPassProgress& progress,
                   const ContributorList* rowLists, int32_t targetHeight, const PixelView& target, RowScratch rows) {
    const SecondPassJob job{progress.window, rowLists, &target, rows, plan.streamsTarget};
    for (int32_t r = 0; r < targetHeight;) {
        const RowForm form = plan.rowForms[r];
        const int32_t count = stepRows(form);
        progress.completeRows(rowsNeededBy(rowLists + r, count));
        passes.rowSteps[static_cast<int>(form)](job, r);
        r += count;
    }
#if defined(__SSE2__)
    // Streamed stores are ordered with the others before the target goes to whoever reads it.
    if (plan.streamsTarget) _mm_sfence();
#endif
}

void writeZeros(const PixelView& target, int32_t width, int32_t height) {
    for (int32_t r = 0; r < height; ++r) std::memset(pixelRow(target, r), 0, 4 * static_cast<std::size_t>(width));
}

// Everything one call holds, given back in reverse order of taking.
struct CallMemory {
    double* cells = nullptr;
    Scratch scratch;
    ContributorList* lists = nullptr;
    int32_t listCount = 0;

    ~CallMemory() {
        if (lists != nullptr) {
            releaseContributorLists(lists, listCount);
            releaseAllocation(lists);
        }
        releaseAllocation(scratch.block);
        releaseAllocation(cells);
    }
};

void* runCall(const PixelView& source, int32_t targetWidth, int32_t targetHeight, const FilterSpec& filter,
              const TargetProvider& provider, EnginePath path, const PlanChoices& choices, std::string* planText) {
    const PassSet& passes = passesFor(resolveEnginePath(path));
    const int32_t sourceHeight = source.height < 0 ? 0 : source.height;
    const int32_t windowRows = windowRowsFor(sourceHeight, targetHeight, filter);
    const std::size_t windowCells =
        productOrMax(static_cast<std::size_t>(targetWidth), static_cast<std::size_t>(windowRows));
    if (windowCells == SIZE_MAX) return nullptr;

    CallMemory memory;
    // Every cell of the window is written by the first pass before the second pass reads it.
    memory.cells = static_cast<double*>(
        allocateUnfilled(windowCells, cellDoubles * sizeof(double), AllocationKind::intermediateBuffer));
    if (memory.cells == nullptr) return nullptr;
    const IntermediateBuffer window{memory.cells, targetWidth, windowRows};

    const double columnHalfWidth = axisGeometry(source.width, targetWidth, filter).halfWidth;
    const std::size_t ringColumns =
        ringSlotDoubles(passes.profile) != 0 ? conversionRingColumns(source.width, columnHalfWidth) : 0;
    const RowFamily family = rowFamilyFor(axisGeometry(sourceHeight, targetHeight, filter), filter.support);
    if (!allocateScratch(passes.profile, ringColumns, family, static_cast<std::size_t>(targetWidth),
                         static_cast<std::size_t>(targetHeight), listCapacity(columnHalfWidth), memory.scratch))
        return nullptr;
    const Scratch& scratch = memory.scratch;

    memory.lists = allocateListArray(targetWidth);
    if (memory.lists == nullptr) return nullptr;
    memory.listCount = targetWidth;
    buildContributorLists(source.width, targetWidth, filter, memory.lists);
    if (anyListLacksStorage(memory.lists, targetWidth)) return nullptr;
    const ContributorList* const columnLists = keepColumnLists(memory.lists, targetWidth, scratch);
    releaseContributorLists(memory.lists, targetWidth);
    memory.listCount = 0;
    if (targetWidth < targetHeight) {
        releaseAllocation(memory.lists);
        memory.lists = allocateListArray(targetHeight);
        if (memory.lists == nullptr) return nullptr;
    }
    memory.listCount = targetHeight;
    buildContributorLists(sourceHeight, targetHeight, filter, memory.lists);
    if (anyListLacksStorage(memory.lists, targetHeight)) return nullptr;
    const ContributorList* const rowLists = memory.lists;

    PlanInputs inputs{&passes.profile, source.width, columnLists, targetWidth, rowLists,
                      targetHeight,    family,       ringColumns, false,       choices};
    CallPlan plan;
    plan.rowForms = scratch.rowForms;
    planCall(inputs, plan);
    if (planText != nullptr) *planText = describePlan(plan, targetHeight);

    PixelView target{};
    if (!provider.create(provider.context, targetWidth, targetHeight, &target)) return nullptr;
    const bool overSource = targetOverlapsSource(source, target, targetWidth, targetHeight);
    if (overSource) {
        inputs.targetOverSource = true;
        planCall(inputs, plan);
    }
    if (plan.firstPass == FirstPassForm::pickedPixels) {
        passes.copyPickedPixels(source, scratch.columnPicks, targetWidth, rowLists, targetHeight, target);
        return provider.finish(provider.context);
    }

    FirstPassProgress progress{passes.firstPass[static_cast<int>(plan.firstPass)],
                               FirstPassJob{&source, columnLists, scratch.columnPicks, scratch.ring, &plan}, &window,
                               sourceHeight};
    if (!overSource || windowRows == sourceHeight) {
        if (overSource) progress.completeRows(sourceHeight);
        runSecondPass(passes, plan, progress, rowLists, targetHeight, target, scratch.rows);
        return provider.finish(provider.context);
    }
    // Over the source with a window smaller than the source: the whole intermediate, for this
    // call alone. Where even that cannot be had, the pixels are those of empty lists.
    double* const whole = static_cast<double*>(
        allocateUnfilled(productOrMax(static_cast<std::size_t>(targetWidth), static_cast<std::size_t>(sourceHeight)),
                         cellDoubles * sizeof(double), AllocationKind::intermediateBuffer));
    if (whole == nullptr) {
        writeZeros(target, targetWidth, targetHeight);
        return provider.finish(provider.context);
    }
    const IntermediateBuffer wholeImage{whole, targetWidth, sourceHeight};
    progress.window = &wholeImage;
    progress.completeRows(sourceHeight);
    runSecondPass(passes, plan, progress, rowLists, targetHeight, target, scratch.rows);
    releaseAllocation(whole);
    return provider.finish(provider.context);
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

void* resamplePixels(const PixelView& source, int32_t targetWidth, int32_t targetHeight, const FilterSpec& filter,
                     const TargetProvider& provider) {
    return runCall(source, targetWidth, targetHeight, filter, provider, EnginePath::fastest, PlanChoices{}, nullptr);
}

void* resamplePixels(const PixelView& source, int32_t targetWidth, int32_t targetHeight, const FilterSpec& filter,
                     const TargetProvider& provider, EnginePath path, const PlanChoices& choices) {
    return runCall(source, targetWidth, targetHeight, filter, provider, path, choices, nullptr);
}

std::string describeCallPlan(const PixelView& source, int32_t targetWidth, int32_t targetHeight,
                             const FilterSpec& filter, EnginePath path, const PlanChoices& choices) {
    const TargetProvider none{nullptr, [](void*, int32_t, int32_t, PixelView*) { return false; },
                              [](void*) -> void* { return nullptr; }};
    std::string text;
    runCall(source, targetWidth, targetHeight, filter, none, path, choices, &text);
    return std::string(passesFor(resolveEnginePath(path)).name) + ", " + text;
}

}  // namespace zrv
