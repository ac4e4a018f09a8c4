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

// A lane set's pass set; with a wider set, the first pass's longest lists and the strips, pairs
// and quads take the wider vectors, while the rest keeps the narrower set's forms: its groups of
// source rows convert fewer columns at a time, its whole rows sweep no slower, and its strips
// serve the shortest lists better.
template <LaneSet Narrow, LaneSet Wide = Narrow>
constexpr PassSet vectorPassSet(const char* name) {
    constexpr bool widens = Wide::lanes != Narrow::lanes;
    return PassSet{
        name,
        LaneProfile{groupRows<Narrow>(), shiftedBlockPixels<Narrow>(), Wide::Tuning::twoStripsInRegisters,
                    Wide::Tuning::quadStrips, Narrow::Tuning::secondCopyForSplitLoads,
                    static_cast<std::size_t>(slotDoubles<Narrow>()),
                    widens ? static_cast<std::size_t>(slotDoubles<Wide>()) : 0, widens},
        everySlot<FirstPassRows, firstPassFormCount>(columnGroupRows<Narrow, false>, columnGroupRows<Narrow, true>,
                                                     shiftedRunRows<Narrow, true>, shiftedRunRows<Narrow, false>,
                                                     pickedLevelRows<Narrow>, pickedLevelRows<Narrow>,
                                                     columnGroupRows<Wide, false>),
        copyPickedPixels<Narrow>,
        everySlot<RowStep, rowFormCount>(nothingToWrite, writeScalarRow, stripsStep<Wide>, stripsStep<Narrow>,
                                         stripPairStep<Wide>, stripQuadStep<Wide>, wholeRowStep<Narrow>,
                                         wholeRowPairStep<Narrow>),
    };
}

}  // namespace
}  // namespace zrv

#undef ZRV_UNROLL
