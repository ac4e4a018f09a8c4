// The SSE2 pass set: two doubles per vector. The baseline on x86-64 and on 32-bit x86.
#include "lanes_sse2.h"
#include "vector_pass_set.h"

namespace zrv {

namespace {
constexpr PassSet sse2Set = vectorPassSet<Sse2Lanes>("sse2");
}  // namespace

extern const PassSet sse2Passes;
const PassSet sse2Passes = sse2Set;

}  // namespace zrv
