#pragma once
// The first pass's innermost loop on its own, all its data in the first-level cache, so that its
// rate can be set beside the machine's multiply-and-add peak. AVX2 only.
namespace zrv::bench {

// The shapes measured, each with one weight broadcast, six multiplies and six adds into six sums
// per contributor and column:
// - indexedSlots: the six level vectors loaded from a ring slot found by the contributor's index;
// - consecutiveSlots: from the slot after the previous contributor's, as for a list of
//   consecutive source columns, so that no address waits on a loaded index;
// - pairedColumns: indexed, with two columns sharing each loaded level vector, twelve sums.
enum class LoopShape { indexedSlots, consecutiveSlots, pairedColumns };

// Nanoseconds per contributor and target column. `unroll` is how many contributors one turn of
// the loop takes (1, 2 or 4).
double contributorLoopNanoseconds(LoopShape shape, int unroll);

}  // namespace zrv::bench
