// Contributor lists of the small cases whose weights are worked out by hand, the lists that fill
// their capacity exactly, scale 1 for every filter, and an empty source.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "resample/allocation.h"
#include "resample/contributors.h"

namespace zrv {
namespace {

using Entries = std::vector<std::pair<int, double>>;  // (sourceIndex, weight)

struct BuiltLists {
    std::vector<ContributorList> lists;
    explicit BuiltLists(int32_t source, int32_t target, const FilterSpec& filter)
        : lists(static_cast<std::size_t>(target)) {
        buildContributorLists(source, target, filter, lists.data());
    }
    ~BuiltLists() { releaseContributorLists(lists.data(), static_cast<int32_t>(lists.size())); }
    Entries entries(int i) const {
        Entries out;
        for (int k = 0; k < lists[i].count; ++k)
            out.emplace_back(lists[i].contributors[k].sourceIndex, lists[i].contributors[k].weight);
        return out;
    }
};

struct WorkedCase {
    const char* name;
    FilterSpec filter;
    int32_t source;
    int32_t target;
    std::vector<Entries> expected;
    std::vector<double> sums;
};

class WorkedLists : public ::testing::TestWithParam<WorkedCase> {};

TEST_P(WorkedLists, HoldExactlyTheWorkedWeights) {
    const WorkedCase& c = GetParam();
    BuiltLists built(c.source, c.target, c.filter);
    for (int i = 0; i < c.target; ++i) {
        EXPECT_EQ(built.entries(i), c.expected[i]) << c.name << " list " << i;
        EXPECT_EQ(built.lists[i].weightSum, c.sums[i]) << c.name << " list " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Engine, WorkedLists,
    ::testing::Values(
        WorkedCase{"triangle 2 to 4",
                   triangleFilter,
                   2,
                   4,
                   {{{0, 0.75}}, {{0, 0.75}, {1, 0.25}}, {{0, 0.25}, {1, 0.75}}, {{1, 0.75}}},
                   {0.75, 1.0, 1.0, 0.75}},
        WorkedCase{"triangle 4 to 2",
                   triangleFilter,
                   4,
                   2,
                   {{{0, 0.75}, {1, 0.75}, {2, 0.25}}, {{1, 0.25}, {2, 0.75}, {3, 0.75}}},
                   {1.75, 1.75}},
        WorkedCase{"triangle 4 to 1", triangleFilter, 4, 1, {{{0, 0.625}, {1, 0.875}, {2, 0.875}, {3, 0.625}}}, {3.0}},
        WorkedCase{"box 2 to 3", boxFilter, 2, 3, {{{0, 1.0}}, {{0, 1.0}, {1, 1.0}}, {{1, 1.0}}}, {1.0, 2.0, 1.0}},
        WorkedCase{"box 3 to 2", boxFilter, 3, 2, {{{0, 1.0}, {1, 1.0}}, {{1, 1.0}, {2, 1.0}}}, {2.0, 2.0}}));

// Lists that receive exactly their capacity 2 * trunc(w) + 2: a builder with a smaller window or
// capacity would lose the outermost contributors.
struct FullCase {
    const char* name;
    FilterSpec filter;
    int32_t source;
    int32_t target;
    int list;
    int expectedCount;
    int firstIndex;
};

class FullLists : public ::testing::TestWithParam<FullCase> {};

TEST_P(FullLists, ReachTheirCapacity) {
    const FullCase& c = GetParam();
    BuiltLists built(c.source, c.target, c.filter);
    const ContributorList& list = built.lists[c.list];
    ASSERT_EQ(list.count, c.expectedCount) << c.name;
    for (int k = 0; k < list.count; ++k) EXPECT_EQ(list.contributors[k].sourceIndex, c.firstIndex + k);
}

INSTANTIATE_TEST_SUITE_P(Engine, FullLists,
                         ::testing::Values(FullCase{"cubic6 13 to 8, target 3", cubic6Filter, 13, 8, 3, 10, 1},
                                           FullCase{"cubic6 13 to 8, target 4", cubic6Filter, 13, 8, 4, 10, 2},
                                           FullCase{"mitchell 10 to 7, target 3", mitchellFilter, 10, 7, 3, 6, 2},
                                           FullCase{"lanczos3 13 to 8, target 3", lanczos3Filter, 13, 8, 3, 10, 1},
                                           FullCase{"lanczos8 26 to 19, target 8", lanczos8Filter, 26, 19, 8, 22, 1}));

TEST(ContributorLists, ScaleOneTriangleBoxAndBicubicTakeOnlyTheirOwnIndex) {
    for (const FilterSpec& filter : {triangleFilter, boxFilter, bicubicFilter}) {
        BuiltLists built(6, 6, filter);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(built.entries(i), (Entries{{i, 1.0}}));
            EXPECT_EQ(built.lists[i].weightSum, 1.0);
        }
    }
}

TEST(ContributorLists, ScaleOneCubicsAndLanczosKeepTheirTinyWholeNumberWeights) {
    BuiltLists mitchell(9, 9, mitchellFilter);
    EXPECT_EQ(mitchell.entries(4),
              (Entries{{3, 0.05555555555555536}, {4, 0.8888888888888888}, {5, 0.05555555555555536}}));
    EXPECT_EQ(mitchell.lists[4].weightSum, 0.9999999999999996);

    BuiltLists cubic6(9, 9, cubic6Filter);
    EXPECT_EQ(cubic6.entries(4), (Entries{{2, -8.881784197001252e-16},
                                          {3, -2.220446049250313e-16},
                                          {4, 1.0},
                                          {5, -2.220446049250313e-16},
                                          {6, -8.881784197001252e-16}}));
    EXPECT_EQ(cubic6.lists[4].weightSum, 0.9999999999999978);

    BuiltLists lanczos3(9, 9, lanczos3Filter);
    BuiltLists lanczos8(40, 40, lanczos8Filter);
    EXPECT_EQ(lanczos3.lists[4].count, 5);
    EXPECT_EQ(lanczos3.lists[4].weightSum, 1.0);
    EXPECT_EQ(lanczos8.lists[20].count, 15);
    EXPECT_EQ(lanczos8.lists[20].weightSum, 1.0);
}

TEST(ContributorLists, MagnifiedListsNeverExceedTheKernelsOpenStretch) {
    const std::pair<FilterSpec, int> limits[] = {{triangleFilter, 2}, {boxFilter, 2},    {mitchellFilter, 4},
                                                 {bicubicFilter, 4},  {cubic6Filter, 6}, {lanczos3Filter, 6},
                                                 {lanczos8Filter, 16}};
    for (const auto& [filter, limit] : limits) {
        BuiltLists built(7, 61, filter);
        for (const ContributorList& list : built.lists) EXPECT_LE(list.count, limit);
    }
}

// The Lanczos kernels' batch form, which the lists take a batch of candidates at a time, gives the
// lists of the kernel called once per candidate: the same indices, weights and sums, bit for bit.
// Strong minifications give lists of hundreds of candidates, several batches each.
TEST(ContributorLists, BatchKernelsGiveTheListsOfTheSingleKernel) {
    struct Geometry {
        int32_t source, target;
    };
    for (const FilterSpec& batched : {lanczos3Filter, lanczos8Filter}) {
        const FilterSpec single{batched.support, batched.kernel};
        for (const Geometry g : {Geometry{852, 4928}, Geometry{4928, 852}, Geometry{300, 300}, Geometry{1000, 7},
                                 Geometry{977, 3}, Geometry{5, 1}, Geometry{1, 9}}) {
            const BuiltLists fast(g.source, g.target, batched), plain(g.source, g.target, single);
            for (int32_t i = 0; i < g.target; ++i) {
                ASSERT_EQ(fast.entries(i), plain.entries(i)) << g.source << " -> " << g.target << ", list " << i;
                ASSERT_EQ(fast.lists[i].weightSum, plain.lists[i].weightSum) << g.source << " -> " << g.target;
            }
        }
    }
}

TEST(ContributorLists, EmptySourceGivesEmptyListsThatKeepTheirStorage) {
    BuiltLists built(0, 3, lanczos3Filter);
    for (const ContributorList& list : built.lists) {
        EXPECT_NE(list.contributors, nullptr);
        EXPECT_EQ(list.count, 0);
        EXPECT_EQ(list.weightSum, 0.0);
    }
}

TEST(ContributorLists, PreviousContentsAreOverwritten) {
    std::vector<ContributorList> lists(2, ContributorList{nullptr, 99, 42.0});
    buildContributorLists(4, 2, triangleFilter, lists.data());
    EXPECT_EQ(lists[0].count, 3);
    EXPECT_EQ(lists[0].weightSum, 1.75);
    releaseContributorLists(lists.data(), 2);
}

// A capacity that does not fit a 32-bit integer is a failed allocation, and the huge windows of a
// 2^31 - 1 to 1 minification convert to integers without overflow.
TEST(ContributorLists, UnrepresentableCapacityLeavesListsEmptyWithoutStorage) {
    std::vector<ContributorList> lists(1);
    buildContributorLists(2147483647, 1, lanczos8Filter, lists.data());
    EXPECT_EQ(lists[0].contributors, nullptr);
    EXPECT_EQ(lists[0].count, 0);
    EXPECT_EQ(lists[0].weightSum, 0.0);
    releaseContributorLists(lists.data(), 1);
}

// Two lists share a run of contributors only when the first list's last ones are the second
// list's first ones, index for index; a hole on one side, an empty list or no common index
// leaves them unpaired.
TEST(ListOverlaps, PairOnlyListsWhoseSharedRunMatchesIndexForIndex) {
    struct OverlapCase {
        std::vector<int32_t> first, second;
        ListOverlap expected;
    };
    const OverlapCase cases[] = {
        {{3, 4, 5, 6}, {5, 6, 7}, {2, 2, true}},
        {{3, 4, 5}, {3, 4, 5}, {0, 3, true}},
        {{4, 5}, {3, 4, 5, 6}, {0, 0, false}},     // the second starts before the first
        {{3, 4, 6}, {4, 5, 6}, {0, 0, false}},     // a hole in the first's shared run
        {{3, 4, 5, 6}, {4, 6, 7}, {0, 0, false}},  // a hole in the second's
        {{1, 2}, {5, 6}, {0, 0, false}},           // nothing in common
        {{}, {5, 6}, {0, 0, false}},               // a list whose storage failed
        {{5, 6}, {}, {0, 0, false}},
    };
    for (const OverlapCase& c : cases) {
        std::vector<Contributor> first, second;
        for (int32_t index : c.first) first.push_back(Contributor{0.5, index});
        for (int32_t index : c.second) second.push_back(Contributor{0.25, index});
        const ContributorList a{first.data(), static_cast<int32_t>(first.size()), 0.5};
        const ContributorList b{second.data(), static_cast<int32_t>(second.size()), 0.25};
        const ListOverlap overlap = overlapOf(a, b);
        EXPECT_EQ(overlap.paired, c.expected.paired) << c.first.size() << " / " << c.second.size();
        EXPECT_EQ(overlap.lead, c.expected.lead);
        EXPECT_EQ(overlap.shared, c.expected.shared);
    }
}

}  // namespace
}  // namespace zrv
