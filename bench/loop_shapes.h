#pragma once
// The first pass's innermost loop on its own, all its data in the first-level cache, so that its
// rate can be set beside the machine's multiply-and-add peak. AVX2 only.
namespace zrv::bench {

// Nanoseconds per contributor and target column: one weight broadcast, six level vectors loaded
// from a ring slot found by index, six multiplies and six adds into six sums. `unroll` is how many
// contributors one turn of the loop takes (1, 2 or 4); `pairedColumns` has two columns share each
// loaded level vector, with twelve sums.
double contributorLoopNanoseconds(int unroll, bool pairedColumns);

}  // namespace zrv::bench
