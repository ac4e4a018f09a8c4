#pragma once
// The pass set: what a path (scalar, SSE2, AVX2, AVX-512) offers the driver, one slot per form of the
// plan. Every slot of every set is filled; the scalar set fills each with the plain steps.
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "engine_path.h"
#include "intermediate.h"
#include "pixel_view.h"
#include "plan.h"

namespace zrv {

// The first pass's scratch: a ring of `columns` slots (a power of two), each holding one source
// column of a row group as doubles; source column j lives in slot j & (columns - 1). The ring is
// sized so that no slot is reused while a list, or any later one, can still read it.
struct ConversionRing {
    double* levels;  // aligned to 64 bytes; null for a path without a ring
    std::size_t columns;
};

// Slots for a source of this width whose column lists have half-width w. Every list's candidate
// range spans at most 2 * ceil(w) + 2 columns, and conversion runs at most a few columns ahead of
// the list being summed; a ring as wide as the source never wraps at all.
std::size_t conversionRingColumns(int32_t sourceWidth, double halfWidth);

// What the first pass reads: the source, the column lists (or each column's picked source column)
// and the plan's first-pass details.
struct FirstPassJob {
    const PixelView* source;
    const ContributorList* columnLists;
    const int32_t* columnPicks;
    ConversionRing ring;
    const CallPlan* plan;
};

// The second pass's scratch: for paired and quad strips, the target rows after the first wait here
// until the first is written, so that rows are written one after the other; for whole rows, two
// rows of sums.
struct RowScratch {
    double* sums[2] = {nullptr, nullptr};          // intermediate.width * 3 doubles each, 64-byte aligned
    uint8_t* pendingRows[stripQuadRows - 1] = {};  // 4 * intermediate.width bytes each
};

struct SecondPassJob {
    const IntermediateBuffer* window;
    const ContributorList* rowLists;
    const PixelView* target;
    RowScratch scratch;
    bool streamsTarget = false;  // the plan's: strips written past the cache
};

// Source rows from to to - 1 (from a multiple of the set's rowsPerGroup) into the window.
using FirstPassRows = void (*)(const FirstPassJob& job, const IntermediateBuffer& window, int32_t from, int32_t to);
// The target where both axes pick: every pixel the source pixel its row and column pick.
using PickedPixelCopy = void (*)(const PixelView& source, const int32_t* columnPicks, int32_t targetWidth,
                                 const ContributorList* rowLists, int32_t targetHeight, const PixelView& target);
// The step of one row form that starts at target row r: one, two or four rows.
using RowStep = void (*)(const SecondPassJob& job, int32_t r);

struct PassSet {
    const char* name;
    LaneProfile profile;
    std::array<FirstPassRows, firstPassFormCount> firstPass;  // pickedPixels's slot stores picked levels too
    PickedPixelCopy copyPickedPixels;
    std::array<RowStep, rowFormCount> rowSteps;  // covered's slot is never called
};

// A pass set's slots, one function given for each, in the order of the forms: a slot left out or
// given as null does not compile.
template <class Slot, std::size_t count, class... Functions>
constexpr std::array<Slot, count> everySlot(Functions... functions) {
    static_assert(sizeof...(Functions) == count, "one function for every slot");
    static_assert((!std::is_same_v<Functions, std::nullptr_t> && ...), "no slot left empty");
    return {functions...};
}

// The passes of a resolved path (never fastest). Decided in dispatch.cpp.
const PassSet& passesFor(EnginePath resolved);

}  // namespace zrv
