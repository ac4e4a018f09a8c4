#pragma once
// The engine's internal table of pass implementations, one per path (see engine_path.h).
#include <cstddef>

#include "engine_path.h"
#include "resampler.h"

namespace zrv {

// The first pass's scratch: a ring of `columns` slots (a power of two), each holding one source
// column of a row group as doubles; source column j lives in slot j & (columns - 1). The ring is
// sized so that no slot is reused while a list, or any later one, can still read it.
struct ConversionRing {
    double* levels;  // aligned to 64 bytes; null when the path needs no scratch
    std::size_t columns;
};

// Slots for a source of this width whose column lists have half-width w. Every list's candidate
// range spans at most 2 * ceil(w) + 2 columns, and conversion runs at most a few columns ahead of
// the list being summed; a ring as wide as the source never wraps at all.
std::size_t conversionRingColumns(int32_t sourceWidth, double halfWidth);

// Whether the row lists of this half-width are long enough (2 * trunc(w) + 2 of 24 or more, a
// strong vertical minification) for the second pass to sum a whole target row at a time: each
// contributor is then one sweep along its intermediate row instead of a jump between rows for
// every strip of a few pixels.
bool rowListsAreLong(double halfWidth);

struct PassSet {
    // Doubles of scratch the first pass needs for a ring of this many slots; 0 for none (the path
    // then takes no scratch at all), SIZE_MAX when size_t cannot hold the count.
    std::size_t (*scratchDoubles)(std::size_t ringColumns);
    void (*horizontal)(const PixelView& source, const ContributorList* columnLists,
                       const IntermediateBuffer& intermediate, ConversionRing ring);
    // rowSums: room for one target row of sums (intermediate.width * 3 doubles, aligned to 64
    // bytes), given to a path with scratch when the row lists are long; otherwise null.
    void (*vertical)(const IntermediateBuffer& intermediate, const ContributorList* rowLists,
                     int32_t targetHeight, const PixelView& target, double* rowSums);
};

// The passes of a resolved path (never fastest). Decided in dispatch.cpp.
const PassSet& passesFor(EnginePath resolved);

extern const PassSet scalarPasses;
#if defined(ZRV_HAVE_SSE2)
extern const PassSet sse2Passes;
#endif
#if defined(ZRV_HAVE_AVX2)
extern const PassSet avx2Passes;
#endif

}  // namespace zrv
