/*
 * Turns the contributor lists of both axes and the lane set's tuning into a CallPlan, without
 * touching a pixel. planCall settles the first pass before the rows, because a call that only
 * copies picked pixels needs no row steps. Each choice tries the most specialised form first and
 * falls back to one that handles the general case. The row walk then gives every target row one
 * form, marking the rows below the start of a pair or quad as covered so that the second pass can
 * step over them.
 */
#include "plan.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "intermediate.h"

namespace zrv {

static_assert(stripQuadRows <= rowsPerStepAtMost, "the window holds the rows of the largest step");

namespace {

// The run around the middle column when the source is as wide as the target: there every list
// away from the edges is the same list moved along. Empty when the widths differ.
ShiftedRun shiftedRunOf(int32_t sourceWidth, const ContributorList* columnLists, int32_t width) {
    ShiftedRun run;
    if (sourceWidth != width || width == 0) return run;
    const int32_t middle = width / 2;
    const ContributorList& base = columnLists[middle];
    // An empty middle list has no source columns to move along, so it cannot be the base of a run.
    if (base.count == 0) return run;
    run.first = middle;
    // The run grows outward from the middle and stops at the first list on each side that is not
    // the base list moved by its distance from the middle. For width 100 the base is column 50,
    // and column 47 must match it moved by -3.
    run.end = middle + 1;
    while (run.first > 0 && sameContributors(base, columnLists[run.first - 1], run.first - 1 - middle)) --run.first;
    while (run.end < width && sameContributors(base, columnLists[run.end], run.end - middle)) ++run.end;
    return run;
}

// Where the second copy of a shifted run's stretch lies, in doubles from the first (0: one copy):
// half the ring, down to a whole line, and 32 bytes.
std::ptrdiff_t secondCopyOffset(const LaneProfile& lanes, std::size_t ringDoubles, const ContributorList& base) {
    if (!lanes.secondCopyForSplitLoads || !lanes.twoStripsInRegisters || base.count < longShiftedList) return 0;
    // Example: a ring of 512 doubles gives 256 / 8 * 8 + 4 = 260. The added 4 doubles are the 32
    // bytes, so a load that would cross a 64-byte line in one copy lies differently in the other.
    return static_cast<std::ptrdiff_t>(ringDoubles / 2 / 8 * 8 + 4);
}

// Pixels one copy of the stretch can hold.
int32_t shiftedCopyPixels(std::size_t ringDoubles, std::size_t copyOffset) {
    // With two copies the smaller part sets the limit: 512 doubles split at 260 leave 252 for the
    // second copy, so 252 is what either may use.
    const std::size_t doubles =
        copyOffset == 0 ? ringDoubles : (copyOffset < ringDoubles - copyOffset ? copyOffset : ringDoubles - copyOffset);
    const std::size_t pixels = doubles / cellDoubles;
    return pixels > INT32_MAX ? INT32_MAX : static_cast<int32_t>(pixels);
}

// The comparison is exact on purpose: leaving out a division by exactly 1.0 changes no value,
// while a sum merely close to 1.0 still has to be divided by.
bool dividesBy(double weightSum) { return weightSum != 1.0; }

bool everyListPicks(const ContributorList* lists, int32_t count, bool emptyAllowed) {
    for (int32_t i = 0; i < count; ++i)
        if (!picksOneSource(lists[i]) && !(emptyAllowed && lists[i].count == 0)) return false;
    return true;
}

void planFirstPass(const PlanInputs& in, CallPlan& plan) {
    if (everyListPicks(in.columnLists, in.targetWidth, false)) {
        const bool rowsPick = everyListPicks(in.rowLists, in.targetHeight, true);
        // Picked pixels bypass the intermediate buffer, so they are refused when the target lies
        // over the source; picked levels then do the work through the window.
        plan.firstPass = rowsPick && in.choices.pickedPixels && !in.targetOverSource ? FirstPassForm::pickedPixels
                                                                                     : FirstPassForm::pickedLevels;
        return;
    }
    const int32_t blockPixels = in.lanes->shiftedBlockPixels;
    if (blockPixels > 0 && in.choices.shiftedRuns) {
        const ShiftedRun run = shiftedRunOf(in.sourceWidth, in.columnLists, in.targetWidth);
        // An empty run has first 0, and column 0 exists here because a target width of 0 already
        // returned above: no lists at all count as all picking. The length test below then rejects
        // the empty run before its contributors are read.
        const ContributorList& base = in.columnLists[run.first];
        if (run.end - run.first >= 2 * blockPixels && base.count <= maxShiftedContributors) {
            const std::size_t ringDoubles = in.ringColumns * in.lanes->ringSlotDoubles;
            const int32_t span = base.contributors[base.count - 1].sourceIndex - base.contributors[0].sourceIndex;
            const std::ptrdiff_t copyOffset =
                in.choices.secondCopies ? secondCopyOffset(*in.lanes, ringDoubles, base) : 0;
            // Whole blocks of the run and their source columns must fit a copy at once.
            const int32_t chunk = (shiftedCopyPixels(ringDoubles, static_cast<std::size_t>(copyOffset)) - span - 1) /
                                  blockPixels * blockPixels;
            // Example: a copy of 64 pixels, a span of 7 and blocks of 4 give (64 - 7 - 1) / 4 * 4
            // = 56 columns, which read 56 + 7 = 63 source columns. When the span is too large for
            // the copy, the chunk is zero or negative and the column groups take over.
            if (chunk >= blockPixels) {
                plan.run = run;
                plan.chunk = chunk;
                plan.copyOffset = copyOffset;
                plan.firstPass = dividesBy(base.weightSum) || !in.choices.unitSums ? FirstPassForm::shiftedRun
                                                                                   : FirstPassForm::shiftedRunOfUnitSum;
                return;
            }
        }
    }
    // Checking the weight sum on every column costs the minifying calls a little, so the check is
    // left out where no list sums to 1.0.
    bool anyUnitSum = false;
    int64_t contributors = 0;
    for (int32_t x = 0; x < in.targetWidth; ++x) {
        anyUnitSum = anyUnitSum || !dividesBy(in.columnLists[x].weightSum);
        contributors += in.columnLists[x].count;
    }
    // Dividing both sides by the width, this asks for an average of at least 64 contributors per
    // list: 6400 in total for 100 columns. The 64-bit product keeps very wide targets from
    // overflowing.
    if (!anyUnitSum && in.lanes->wideRingSlotDoubles != 0 && in.choices.wideGroups &&
        contributors >= static_cast<int64_t>(minWideGroupContributors) * in.targetWidth) {
        plan.firstPass = FirstPassForm::wideColumnGroups;
        return;
    }
    plan.firstPass =
        anyUnitSum && in.choices.unitSums ? FirstPassForm::columnGroupsSkippingUnitSums : FirstPassForm::columnGroups;
}

}  // namespace

RowFamily rowFamilyFor(const AxisGeometry& rows, double support) {
    // Example: a half width of 7.5 gives 2 * 7 + 2 = 16 and paired strips; 11.0 gives 24, past the
    // strip limit, and whole rows. Staying in double keeps a huge half width from overflowing an
    // integer.
    const double capacity = 2.0 * std::trunc(rows.halfWidth) + 2.0;
    if (capacity > maxStripListLength) return RowFamily::wholeRows;
    const bool sharesMostRows = rows.minifying && support >= 2.0;
    if (capacity >= 16.0 || sharesMostRows) return RowFamily::pairedStrips;
    return RowFamily::strips;
}

bool levelsFitInt32(const ContributorList& list) {
    if (list.count == 0) return true;
    double magnitude = 0.0;
    for (int32_t k = 0; k < list.count; ++k) magnitude += std::fabs(list.contributors[k].weight);
    // Multiplying by the weight sum instead of dividing needs no special case for a sum of 0,
    // which fails the strict comparison, as does NaN. Example: magnitude 1.2 with sum 1.0 compares
    // 306 with 2^30 and passes; magnitude 1.0 with sum 1e-7 compares 255 with about 107 and goes
    // to the scalar steps.
    return 255.0 * magnitude < 1073741824.0 * std::fabs(list.weightSum);
}

bool formsStripQuad(const ContributorList* lists, int32_t firstShared[stripQuadRows]) {
    for (int g = 0; g < stripQuadRows; ++g)
        if (lists[g].count == 0 || lists[g].count > maxStripListLength) return false;
    // The run can start no earlier than the last list does, and it is taken to end where the first
    // list ends. Example: lists of 14 rows starting at 10, 11, 12 and 13 give starts 3, 2, 1 and 0
    // and a shared run of 14 - 3 = 11 rows, 13 to 23.
    const int32_t sharedStart = lists[stripQuadRows - 1].contributors[0].sourceIndex;
    for (int g = 0; g < stripQuadRows; ++g) {
        int32_t k = 0;
        while (k < lists[g].count && lists[g].contributors[k].sourceIndex < sharedStart) ++k;
        firstShared[g] = k;
    }
    const int32_t shared = lists[0].count - firstShared[0];
    if (shared == 0) return false;
    const Contributor* const run = lists[0].contributors + firstShared[0];
    for (int g = 1; g < stripQuadRows; ++g) {
        // The length is checked before the indices, so the comparison below never reads past a
        // shorter list.
        if (lists[g].count - firstShared[g] < shared) return false;
        for (int32_t k = 0; k < shared; ++k)
            if (lists[g].contributors[firstShared[g] + k].sourceIndex != run[k].sourceIndex) return false;
    }
    return true;
}

// Every row form is written on each call, so planning again with targetOverSource set fully
// replaces the covered rows of a picked-pixels plan.
void planCall(const PlanInputs& in, CallPlan& plan) {
    planFirstPass(in, plan);
    const ContributorList* const lists = in.rowLists;
    const int32_t height = in.targetHeight;
    plan.streamsTarget = false;
    if (plan.firstPass == FirstPassForm::pickedPixels) {
        for (int32_t r = 0; r < height; ++r) plan.rowForms[r] = RowForm::covered;
        return;
    }
    // The size is computed in 64 bits; a target of 4096 x 2048 has exactly 33554432 bytes and is
    // already streamed.
    plan.streamsTarget =
        in.choices.streamedTargets &&
        uint64_t{4} * static_cast<uint64_t>(in.targetWidth) * static_cast<uint64_t>(height) >= minStreamedTargetBytes;
    const PlanChoices& choices = in.choices;
    const bool pairedStrips = in.rowFamily == RowFamily::pairedStrips;
    const bool quads = pairedStrips && in.lanes->quadStrips && choices.stripQuads;
    const bool pairs = in.rowFamily == RowFamily::wholeRows
                           ? choices.wholeRowPairs
                           : pairedStrips && in.lanes->twoStripsInRegisters && choices.stripPairs;
    for (int32_t r = 0; r < height; ++r) {
        const ContributorList& list = lists[r];
        // The reference stays on the row that starts the step, even after r moves on to mark
        // covered rows.
        RowForm& form = plan.rowForms[r];
        // Such a row always stands alone: the quad and pair tests below repeat this check for the
        // later rows they would take in.
        if (!levelsFitInt32(list)) {
            form = RowForm::scalarRow;
            continue;
        }
        if (quads && height - r >= stripQuadRows) {
            bool fit = true;
            for (int g = 0; g < stripQuadRows; ++g)
                fit = fit && levelsFitInt32(lists[r + g]) && lists[r + g].count >= minQuadListLength;
            int32_t firstShared[stripQuadRows];
            if (fit && formsStripQuad(lists + r, firstShared)) {
                form = RowForm::stripQuad;
                for (int g = 1; g < stripQuadRows; ++g) plan.rowForms[r + g] = RowForm::covered;
                // The loop's own increment adds the fourth row.
                r += stripQuadRows - 1;
                continue;
            }
        }
        const bool pairable = pairs && r + 1 < height && levelsFitInt32(lists[r + 1]) &&
                              (in.rowFamily == RowFamily::wholeRows ||
                               (list.count <= maxStripListLength && lists[r + 1].count <= maxStripListLength));
        if (pairable && overlapOf(list, lists[r + 1]).paired) {
            form = in.rowFamily == RowFamily::wholeRows ? RowForm::wholeRowPair : RowForm::stripPair;
            plan.rowForms[++r] = RowForm::covered;
            continue;
        }
        if (in.rowFamily == RowFamily::wholeRows) {
            form = RowForm::wholeRow;
        } else {
            // Single rows end here, including empty lists that did not pair: their count of 0 is
            // within the narrow limit.
            form =
                in.lanes->narrowerStrips && list.count <= maxNarrowStripList ? RowForm::narrowStrips : RowForm::strips;
        }
    }
}

const char* firstPassFormName(FirstPassForm form) {
    switch (form) {
        case FirstPassForm::columnGroups:
            return "column groups";
        case FirstPassForm::columnGroupsSkippingUnitSums:
            return "column groups skipping unit sums";
        case FirstPassForm::shiftedRun:
            return "shifted run";
        case FirstPassForm::shiftedRunOfUnitSum:
            return "shifted run of unit sum";
        case FirstPassForm::pickedLevels:
            return "picked levels";
        case FirstPassForm::pickedPixels:
            return "picked pixels";
        case FirstPassForm::wideColumnGroups:
            return "wide column groups";
    }
    return "?";
}

const char* rowFormName(RowForm form) {
    switch (form) {
        case RowForm::covered:
            return "covered";
        case RowForm::scalarRow:
            return "scalar row";
        case RowForm::strips:
            return "strips";
        case RowForm::narrowStrips:
            return "narrow strips";
        case RowForm::stripPair:
            return "strip pair";
        case RowForm::stripQuad:
            return "strip quad";
        case RowForm::wholeRow:
            return "whole row";
        case RowForm::wholeRowPair:
            return "whole row pair";
    }
    return "?";
}

std::string describePlan(const CallPlan& plan, int32_t targetHeight) {
    int32_t counts[rowFormCount] = {};
    for (int32_t r = 0; r < targetHeight; ++r) ++counts[static_cast<int>(plan.rowForms[r])];
    std::string text = std::string("first pass: ") + firstPassFormName(plan.firstPass) +
                       (plan.copyOffset != 0 ? " with a second copy" : "") + "; rows" +
                       (plan.streamsTarget ? " (streamed)" : "") + ":";
    // Starts at 1 to leave out covered rows, so the numbers count steps, not rows: 9 rows run as
    // two quads and one strip row read "strips 1, strip quad 2".
    for (int f = 1; f < rowFormCount; ++f) {
        if (counts[f] == 0) continue;
        char part[64];
        std::snprintf(part, sizeof part, " %s %d,", rowFormName(static_cast<RowForm>(f)), static_cast<int>(counts[f]));
        text += part;
    }
    // With no steps to list, the text ends in a colon and is left as it is.
    if (text.back() == ',') text.pop_back();
    return text;
}

}  // namespace zrv
