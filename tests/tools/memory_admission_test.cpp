// The batch's memory bookkeeping on its own, without processes: the cap holds, requests are served
// in their order, a job holding a share is served first, and workers stuck on each other are
// undone one at a time.
#include <gtest/gtest.h>

#include "tools/zrvscale/memory_admission.h"

namespace zrvscale::testing {
namespace {

constexpr std::uint64_t own = 10;

std::vector<WorkerId> granted(const AdmissionDecisions& decisions) { return decisions.granted; }

TEST(MemoryAdmission, GrantsInTheOrderAskedAndNeverPastTheCap) {
    MemoryAdmission admission(100, own);
    for (WorkerId worker : {1, 2, 3}) admission.workerStarted(worker);
    EXPECT_EQ(admission.reservedTotal(), 30u);
    ASSERT_TRUE(admission.request(1, 61, false));
    ASSERT_TRUE(admission.request(2, 30, false));
    ASSERT_TRUE(admission.request(3, 5, false));
    // 30 + 61 fits; 2's 30 does not, and 3's 5, asked later, waits behind it though it would fit.
    EXPECT_EQ(granted(admission.decide()), (std::vector<WorkerId>{1}));
    EXPECT_EQ(admission.reservedTotal(), 91u);
    EXPECT_FALSE(admission.roomForAnotherWorker()) << "a worker's own 10 would pass the cap";
    admission.workerEnded(1);
    EXPECT_EQ(admission.reservedTotal(), 20u);
    EXPECT_EQ(granted(admission.decide()), (std::vector<WorkerId>{2, 3}));
    EXPECT_EQ(admission.reservedTotal(), 55u);
    EXPECT_TRUE(admission.roomForAnotherWorker());
}

TEST(MemoryAdmission, RefusesWhatCouldNeverFitBesideWhatTheJobHolds) {
    MemoryAdmission admission(100, own);
    admission.workerStarted(1);
    EXPECT_FALSE(admission.request(1, 91, false));
    ASSERT_TRUE(admission.request(1, 90, false));
    EXPECT_EQ(granted(admission.decide()), (std::vector<WorkerId>{1}));
    EXPECT_FALSE(admission.request(1, 1, false)) << "it holds the whole cap already";
    // The first worker always starts, whatever the cap.
    MemoryAdmission tiny(5, own);
    EXPECT_TRUE(tiny.roomForAnotherWorker());
}

TEST(MemoryAdmission, AJobHoldingAShareIsServedFirstAndHoldsOffNewWorkers) {
    MemoryAdmission admission(100, own);
    for (WorkerId worker : {1, 2}) admission.workerStarted(worker);
    ASSERT_TRUE(admission.request(1, 20, true));  // its file, with the rest to follow
    EXPECT_EQ(granted(admission.decide()), (std::vector<WorkerId>{1}));
    ASSERT_TRUE(admission.request(2, 30, false));
    EXPECT_EQ(granted(admission.decide()), (std::vector<WorkerId>{2}));
    EXPECT_EQ(admission.reservedTotal(), 70u);
    // 1's rest does not fit yet: nothing else is granted and no worker starts until it has it.
    ASSERT_TRUE(admission.request(1, 50, false));
    admission.workerStarted(3);
    ASSERT_TRUE(admission.request(3, 1, false));
    const AdmissionDecisions waiting = admission.decide();
    EXPECT_TRUE(waiting.granted.empty());
    EXPECT_FALSE(waiting.toStop) << "2 does not wait: it will give its memory back";
    EXPECT_FALSE(admission.roomForAnotherWorker());
    admission.workerEnded(2);
    EXPECT_EQ(granted(admission.decide()), (std::vector<WorkerId>{1, 3}));
}

// When every worker waits, which one is stopped to be run again later.
struct StuckCase {
    const char* name;
    // Per worker, in start order: the share it was granted with more to follow (0: none), then
    // what it asks for now.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> workers;
    std::optional<WorkerId> stopped;  // 1-based
};

class StuckWorkers : public ::testing::TestWithParam<StuckCase> {};

TEST_P(StuckWorkers, TheRightOneIsStoppedAndOnlyOne) {
    MemoryAdmission admission(100, own);
    const auto& workers = GetParam().workers;
    for (std::size_t i = 0; i < workers.size(); ++i) {
        const WorkerId worker = static_cast<WorkerId>(i + 1);
        admission.workerStarted(worker);
        if (workers[i].first > 0) {
            ASSERT_TRUE(admission.request(worker, workers[i].first, true));
            ASSERT_EQ(granted(admission.decide()), (std::vector<WorkerId>{worker}));
        }
    }
    AdmissionDecisions decisions;
    for (std::size_t i = 0; i < workers.size(); ++i) {
        ASSERT_TRUE(admission.request(static_cast<WorkerId>(i + 1), workers[i].second, false));
        decisions = admission.decide();
        if (i + 1 < workers.size()) {
            ASSERT_FALSE(decisions.toStop) << "not every worker waits yet";
        }
    }
    EXPECT_TRUE(decisions.granted.empty());
    EXPECT_EQ(decisions.toStop, GetParam().stopped);
    if (!decisions.toStop) return;
    EXPECT_TRUE(admission.stoppedToRetry(*decisions.toStop));
    EXPECT_FALSE(admission.decide().toStop) << "one at a time, until the stopped one has ended";
    admission.workerEnded(*decisions.toStop);
    EXPECT_FALSE(admission.decide().granted.empty()) << "its memory given back lets another go on";
}

INSTANTIATE_TEST_SUITE_P(MemoryAdmission, StuckWorkers,
                         ::testing::Values(
                             // Three holding 20 each ask for 40 more: the youngest holder goes.
                             StuckCase{"HoldersOnly", {{20, 40}, {20, 40}, {20, 40}}, 3},
                             // Two holders and one holding only its own memory: the idle one goes, though older.
                             StuckCase{"AnIdleOneBesideHolders", {{20, 35}, {0, 70}, {20, 35}}, 2},
                             // Jobs that never hold a share, each asking for more than the others leave: the youngest.
                             StuckCase{"NoHolders", {{0, 80}, {0, 80}, {0, 80}}, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zrvscale::testing
