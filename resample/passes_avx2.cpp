// The AVX2 passes: four doubles per vector. This file alone is built with -mavx2 (never -mfma);
// dispatch.cpp calls into it only when the CPU reports AVX2.
#include "lanes_avx2.h"
#include "passes.h"
#include "vector_passes.h"

namespace zrv {

const PassSet avx2Passes{vectorScratchDoubles<Avx2Lanes>, vectorHorizontalPass<Avx2Lanes>,
                         vectorVerticalPass<Avx2Lanes>, convertPickedColumns<Avx2Lanes>,
                         copyPickedPixels<Avx2Lanes>};

}  // namespace zrv
