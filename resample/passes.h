#pragma once
// The engine's internal table of pass implementations, one per path (see engine_path.h).
#include <cstddef>

#include "engine_path.h"
#include "resampler.h"

namespace zrv {

struct PassSet {
    // Doubles of scratch the first pass needs for a source of this width; 0 for none.
    std::size_t (*scratchDoubles)(int32_t sourceWidth);
    // scratch holds scratchDoubles() doubles, aligned to 64 bytes, or is null when none is needed.
    void (*horizontal)(const PixelView& source, const ContributorList* columnLists,
                       const IntermediateBuffer& intermediate, double* scratch);
    void (*vertical)(const IntermediateBuffer& intermediate, const ContributorList* rowLists,
                     int32_t targetHeight, const PixelView& target);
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
