#pragma once
// A lane set's pass set: each slot of the plan's forms filled with that form written over the
// lane set's named operations. Included only by the files built for one instruction set each.
#include "first_pass_column_groups.h"
#include "first_pass_shifted_runs.h"
#include "picked_pixels.h"
#include "second_pass_strip_pairs.h"
#include "second_pass_strip_quads.h"
#include "second_pass_strips.h"
#include "second_pass_whole_rows.h"
#include "window_steps.h"

namespace zrv {
namespace {

template <LaneSet L>
constexpr PassSet vectorPassSet(const char* name) {
    return PassSet{
        name,
        LaneProfile{groupRows<L>(), shiftedBlockPixels<L>(), L::Tuning::twoStripsInRegisters, L::Tuning::quadStrips,
                    L::Tuning::secondCopyForSplitLoads, static_cast<std::size_t>(slotDoubles<L>())},
        {columnGroupRows<L, false>, columnGroupRows<L, true>, shiftedRunRows<L, true>, shiftedRunRows<L, false>,
         pickedLevelRows<L>, pickedLevelRows<L>},
        copyPickedPixels<L>,
        {nothingToWrite, writeScalarRow, stripsStep<L>, stripPairStep<L>, stripQuadStep<L>,
         wholeRowStep<L>, wholeRowPairStep<L>},
    };
}

}  // namespace
}  // namespace zrv

#undef ZRV_UNROLL
