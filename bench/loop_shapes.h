#pragma once
// The passes' innermost loops on their own, all their data in the first-level cache, so that
// their rates can be set beside the machine's peaks. AVX2 only (x86-64).
namespace zrv::bench {

// The shapes measured, each with one weight broadcast, six multiplies and six adds into six sums
// per contributor and column:
// - indexedSlots: the six level vectors loaded from a ring slot found by the contributor's index;
// - consecutiveSlots: from the slot after the previous contributor's, as for a list of
//   consecutive source columns, so that no address waits on a loaded index;
// - pairedColumns: indexed, with two columns sharing each loaded level vector, twelve sums;
// - consecutiveInAssembly: consecutive slots, the loop written out in assembly (eight contributors
//   a turn), so that nothing but its own loads, multiplies and add chains is measured: the floor
//   of the loop's instructions on this machine.
enum class LoopShape { indexedSlots, consecutiveSlots, pairedColumns, consecutiveInAssembly };

// Nanoseconds per contributor and target column. `unroll` is how many contributors one turn of
// the loop takes (1, 2 or 4).
double contributorLoopNanoseconds(LoopShape shape, int unroll);

// The instructions of one second-pass strip of 8 pixels (six vectors of sums) with a row list of
// `contributors` (4 or 6, the magnified cubics' and Lanczos3's), as the strip issues them: a weight
// broadcast and six multiplies from memory per contributor, the adds, the six divisions when
// `divides`, the conversion to levels, the byte packing and the two 16-byte stores, none of them
// waiting on another. The nanoseconds per strip are the floor that this machine sets for that mix,
// whatever the order it is issued in.
double stripMixNanoseconds(int contributors, bool divides);

// One shared row of a paired strip (two target rows' strips of 8 pixels at once, twelve sums), as
// the paired strips issue it: the two rows' weights broadcast, six level vectors loaded once, each
// multiplied by either weight and added to its row's sums, which carry from row to row. The
// nanoseconds per shared row are the floor of that loop's instructions on this machine.
double pairedStripRowNanoseconds();

// One shared row of a quad strip (four target rows' strips of 4 pixels at once, twelve sums), as
// the quad strips issue it: two level vectors loaded once and the third read by each multiply, each
// row's weight broadcast, twelve multiplies and twelve adds into sums that carry from row to row.
double quadStripRowNanoseconds();

// Whether divisions take the multiply or the add units' time: a turn of 72 independent multiplies
// or adds, with or without six independent divisions beside them, or the six divisions alone.
enum class DivisionMix { multiplies, multipliesAndDivisions, adds, addsAndDivisions, divisions };
double divisionMixNanoseconds(DivisionMix mix);  // per turn

}  // namespace zrv::bench
