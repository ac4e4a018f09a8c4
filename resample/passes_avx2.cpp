// The AVX2 pass set: four doubles per vector. This file alone is built with -mavx2 (never -mfma);
// dispatch.cpp calls into it only when the CPU reports AVX2.
#include "lanes_avx2.h"
#include "vector_pass_set.h"

namespace zrv {

namespace {
constexpr PassSet avx2Set = vectorPassSet<Avx2Lanes>("avx2");
}  // namespace

extern const PassSet avx2Passes;
const PassSet avx2Passes = avx2Set;

}  // namespace zrv
