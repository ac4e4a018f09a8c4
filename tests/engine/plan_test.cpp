// The plan of a call: which form each pass takes, decided once from the lists and the lane set, and
// the window's rows, which must hold every row a step of the second pass reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "resample/contributors.h"
#include "resample/filter_table.h"
#include "resample/intermediate.h"
#include "resample/plan.h"

namespace zrv {
namespace {

struct Lists {
    std::vector<ContributorList> lists;
    int32_t count;
    Lists(int32_t source, int32_t target, const FilterSpec& filter)
        : lists(static_cast<std::size_t>(target)), count(target) {
        buildContributorLists(source, target, filter, lists.data());
    }
    ~Lists() { releaseContributorLists(lists.data(), count); }
};

constexpr LaneProfile scalarLanes{1, 0, false, false, false, 0, 0, false};
constexpr LaneProfile eightRegisterLanes{4, 4, false, false, false, 12, 0, false};
constexpr LaneProfile quadLanes{8, 8, true, true, true, 24, 0, false};
constexpr LaneProfile wideLanes{8, 8, true, true, true, 24, 48, true};

struct Planned {
    FirstPassForm firstPass;
    std::vector<RowForm> rows;
    int count(RowForm form) const { return static_cast<int>(std::count(rows.begin(), rows.end(), form)); }
};

Planned plan(const LaneProfile& lanes, int32_t sw, int32_t sh, int32_t tw, int32_t th, const FilterSpec& filter,
             bool overSource = false, PlanChoices choices = {}) {
    Lists columns(sw, tw, filter), rows(sh, th, filter);
    const RowFamily family = rowFamilyFor(axisGeometry(sh, th, filter), filter.support);
    Planned planned{FirstPassForm::columnGroups, std::vector<RowForm>(static_cast<std::size_t>(th))};
    CallPlan callPlan;
    callPlan.rowForms = planned.rows.data();
    planCall(PlanInputs{&lanes, sw, columns.lists.data(), tw, rows.lists.data(), th, family, 64, overSource, choices},
             callPlan);
    planned.firstPass = callPlan.firstPass;
    return planned;
}

TEST(CallPlan, FirstPassFormFollowsTheColumnLists) {
    struct Case {
        const char* what;
        int32_t sourceWidth, targetWidth;
        FilterSpec filter;
        FirstPassForm expected;
    };
    const Case cases[] = {
        {"minified: no list sums to 1", 300, 100, lanczos3Filter, FirstPassForm::columnGroups},
        {"Triangle magnified: unit sums", 100, 300, triangleFilter, FirstPassForm::columnGroupsSkippingUnitSums},
        {"same width: one list moved along", 200, 200, mitchellFilter, FirstPassForm::shiftedRun},
        {"same width, weights summing to 1", 200, 200, lanczos3Filter, FirstPassForm::shiftedRunOfUnitSum},
        {"mildly magnified: ties halve", 200, 300, boxFilter, FirstPassForm::columnGroupsSkippingUnitSums},
        {"Box magnified: every column picks", 50, 170, boxFilter, FirstPassForm::pickedLevels},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plan(quadLanes, c.sourceWidth, 40, c.targetWidth, 30, c.filter).firstPass, c.expected) << c.what;
    // The scalar lanes have no shifted runs; picked pixels need the rows to pick as well, and the
    // source read before the target is written.
    EXPECT_EQ(plan(scalarLanes, 200, 40, 200, 30, mitchellFilter).firstPass, FirstPassForm::columnGroups);
    EXPECT_EQ(plan(quadLanes, 50, 20, 150, 60, boxFilter).firstPass, FirstPassForm::pickedPixels);
    EXPECT_EQ(plan(quadLanes, 50, 20, 150, 60, boxFilter, true).firstPass, FirstPassForm::pickedLevels);
    // Long lists that divide take the wide groups where the lanes have them.
    EXPECT_EQ(plan(wideLanes, 2400, 40, 100, 30, lanczos3Filter).firstPass, FirstPassForm::wideColumnGroups);
    EXPECT_EQ(plan(wideLanes, 900, 40, 100, 30, lanczos3Filter).firstPass, FirstPassForm::columnGroups);
    PlanChoices left;
    left.shiftedRuns = false;
    EXPECT_EQ(plan(quadLanes, 200, 40, 200, 30, mitchellFilter, false, left).firstPass, FirstPassForm::columnGroups);
}

TEST(CallPlan, RowStepsCoverEveryRowOnceAndPairOnlyWhereTheLanesCan) {
    // Lanczos8 magnified: quads where the lanes have them, pairs where two strips fit the
    // registers, single strips otherwise; Mitchell halved shares most rows, too few for quads;
    // strong minification: whole rows.
    const Planned pairs = plan(quadLanes, 30, 80, 30, 40, mitchellFilter);
    EXPECT_EQ(pairs.count(RowForm::stripQuad), 0);
    EXPECT_EQ(pairs.count(RowForm::stripPair), 20);
    const Planned quads = plan(quadLanes, 30, 20, 30, 57, lanczos8Filter);
    EXPECT_GT(quads.count(RowForm::stripQuad), 5);
    EXPECT_EQ(quads.count(RowForm::stripQuad) * 3 + quads.count(RowForm::stripPair), quads.count(RowForm::covered));
    const Planned eight = plan(eightRegisterLanes, 30, 20, 30, 57, lanczos8Filter);
    EXPECT_EQ(eight.count(RowForm::stripQuad) + eight.count(RowForm::stripPair) + eight.count(RowForm::covered), 0);
    const Planned whole = plan(eightRegisterLanes, 30, 900, 30, 40, lanczos3Filter);
    EXPECT_EQ(whole.count(RowForm::wholeRow) + 2 * whole.count(RowForm::wholeRowPair), 40);
    EXPECT_GT(whole.count(RowForm::wholeRowPair), 0);
    for (const Planned* p : {&pairs, &quads, &eight, &whole}) EXPECT_NE(p->rows[0], RowForm::covered);
    // Triangle magnified: lists of two, on the narrower strips where the lanes have them.
    EXPECT_EQ(plan(wideLanes, 30, 20, 30, 90, triangleFilter).count(RowForm::narrowStrips), 90);
    EXPECT_EQ(plan(quadLanes, 30, 20, 30, 90, triangleFilter).count(RowForm::strips), 90);
}

// A list whose values could pass 2^31 takes the scalar steps, never a vector form.
TEST(CallPlan, ListsBeyondTheLevelPackingTakeTheScalarRow) {
    std::vector<Contributor> cancelling = {{1.0, 0}, {-1.0 + 0x1p-30, 1}};
    std::vector<Contributor> plain = {{0.5, 0}, {0.5, 1}};
    std::vector<ContributorList> rows = {
        {plain.data(), 2, 1.0}, {cancelling.data(), 2, 0x1p-30}, {plain.data(), 2, 1.0}};
    std::vector<ContributorList> columns(4, ContributorList{plain.data(), 2, 1.0});
    std::vector<RowForm> forms(3);
    CallPlan callPlan;
    callPlan.rowForms = forms.data();
    planCall(PlanInputs{&quadLanes, 2, columns.data(), 4, rows.data(), 3, RowFamily::pairedStrips, 64, false, {}},
             callPlan);
    EXPECT_EQ(forms[1], RowForm::scalarRow);
    EXPECT_FALSE(levelsFitInt32(rows[1]));
    EXPECT_TRUE(levelsFitInt32(rows[0]));
}

TEST(CallPlan, DescribesItsForms) {
    std::vector<RowForm> forms = {RowForm::strips, RowForm::stripPair, RowForm::covered, RowForm::scalarRow};
    CallPlan callPlan;
    callPlan.firstPass = FirstPassForm::shiftedRun;
    callPlan.rowForms = forms.data();
    EXPECT_EQ(describePlan(callPlan, 4), "first pass: shifted run; rows: scalar row 1, strips 1, strip pair 1");
}

// For each step of up to four rows, the rows its lists read, from the lowest any later list may
// read to the end of the first pass's group, must fit the window, or a row would be overwritten
// before its last reader. Magnified, minified, the same size, tiny and tall sources, every filter.
TEST(IntermediateWindow, HoldsEveryRowAStepReads) {
    const int32_t shapes[][2] = {{567, 3279}, {3279, 567}, {1000, 1000}, {7, 300},   {300, 7},
                                 {1, 5},      {5, 1},      {1200, 1199}, {999, 333}, {64, 65}};
    for (const FilterEntry& entry : filterTable) {
        const FilterSpec& filter = *entry.filter;
        for (const auto& [source, target] : shapes) {
            const int32_t rows = windowRowsFor(source, target, filter);
            ASSERT_LE(rows, source);
            if (rows < source) {
                ASSERT_EQ(rows % windowRowGroup, 0);
            }
            Lists lists(source, target, filter);
            std::vector<int32_t> lowestLater(static_cast<std::size_t>(target) + 1, source);
            for (int32_t r = target - 1; r >= 0; --r) {
                const ContributorList& list = lists.lists[r];
                lowestLater[r] =
                    std::min(lowestLater[r + 1], list.count > 0 ? list.contributors[0].sourceIndex : source);
            }
            for (int32_t r = 0; r < target; ++r) {
                int32_t needed = 0;
                for (int32_t q = r; q < std::min(target, r + rowsPerStepAtMost); ++q) {
                    const ContributorList& list = lists.lists[q];
                    if (list.count > 0) needed = std::max(needed, list.contributors[list.count - 1].sourceIndex + 1);
                }
                const int32_t groupEnd =
                    std::min(source, (needed + windowRowGroup - 1) / windowRowGroup * windowRowGroup);
                if (needed > 0) {
                    ASSERT_LE(groupEnd - lowestLater[r], rows) << source << " -> " << target << ", row " << r;
                }
            }
        }
    }
    // A camera picture to a thumbnail needs a few dozen rows of its 3279.
    EXPECT_LE(windowRowsFor(3279, 567, lanczos3Filter), 96);
    EXPECT_EQ(windowRowsFor(0, 10, lanczos3Filter), 0);
}

}  // namespace
}  // namespace zrv
