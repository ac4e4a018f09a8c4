// The SSE2 passes: two doubles per vector. The baseline on x86-64 and on 32-bit x86.
#include "lanes_sse2.h"
#include "passes.h"
#include "vector_passes.h"

namespace zrv {

const PassSet sse2Passes{vectorScratchDoubles<Sse2Lanes>, vectorHorizontalPass<Sse2Lanes>,
                         vectorVerticalPass<Sse2Lanes>, convertPickedColumns<Sse2Lanes>,
                         copyPickedPixels<Sse2Lanes>};

}  // namespace zrv
