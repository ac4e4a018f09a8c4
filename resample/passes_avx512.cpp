// The AVX-512 pass set: eight doubles per vector. This file alone is built with -mavx512f (never
// -mfma); dispatch.cpp calls into it only when the CPU reports AVX-512F.
#include "lanes_avx2.h"
#include "lanes_avx512.h"
#include "vector_pass_set.h"

namespace zrv {

namespace {
constexpr PassSet avx512Set = vectorPassSet<Avx2Lanes, Avx512Lanes>("avx512");
}  // namespace

extern const PassSet avx512Passes;
const PassSet avx512Passes = avx512Set;

}  // namespace zrv
