// The worker machinery with stand-in jobs: a dying worker costs only its job, and the memory cap
// holds across jobs running at once.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "tools/zrvscale/batch.h"
#include "tool_fixtures.h"

namespace zrvscale::testing {
namespace {

struct Outcome {
    bool ok = false;
    std::string error;
    std::vector<std::string> notes;
};

struct Recorder {
    std::vector<Outcome> outcomes;
    std::vector<std::pair<std::size_t, pid_t>> cleanedUp;
    explicit Recorder(std::size_t jobs) : outcomes(jobs) {}
    BatchEvents events() {
        BatchEvents events;
        events.note = [this](std::size_t job, const std::string& text) { outcomes[job].notes.push_back(text); };
        events.finished = [this](std::size_t job, bool ok, const std::string& error) {
            outcomes[job].ok = ok;
            outcomes[job].error = error;
        };
        events.cleanUp = [this](std::size_t job, pid_t pid) { cleanedUp.emplace_back(job, pid); };
        return events;
    }
};

TEST(RunBatch, AWorkerThatDiesCostsOnlyItsJob) {
    Recorder recorder(5);
    const JobWork work = [](std::size_t job, WorkerChannel& channel, std::string& error) {
        if (job == 1) std::abort();
        if (job == 3) ::_exit(0);  // ends without a result
        if (job == 4) {
            error = "refused by the job";
            return false;
        }
        sendNote(channel, "job " + std::to_string(job));
        return true;
    };
    const BatchResult result = runBatch(5, 2, 1 << 20, work, recorder.events());
    EXPECT_EQ(result.done, 2u);
    EXPECT_EQ(result.failed, 3u);
    EXPECT_TRUE(recorder.outcomes[0].ok);
    EXPECT_EQ(recorder.outcomes[0].notes, std::vector<std::string>{"job 0"});
    EXPECT_FALSE(recorder.outcomes[1].ok);
    EXPECT_NE(recorder.outcomes[1].error.find("signal 6"), std::string::npos) << recorder.outcomes[1].error;
    EXPECT_TRUE(recorder.outcomes[2].ok);
    EXPECT_NE(recorder.outcomes[3].error.find("without a result"), std::string::npos) << recorder.outcomes[3].error;
    EXPECT_EQ(recorder.outcomes[4].error, "refused by the job");
    std::vector<std::size_t> cleaned;
    for (const auto& [job, pid] : recorder.cleanedUp) {
        cleaned.push_back(job);
        EXPECT_GT(pid, 0);
    }
    std::sort(cleaned.begin(), cleaned.end());
    EXPECT_EQ(cleaned, (std::vector<std::size_t>{1, 3, 4}));
}

// Each job reserves 60% of the cap, so no two may hold memory at once, however many workers run.
// A job holding memory marks a shared file; finding the mark already set means the cap was broken.
TEST(RunBatch, JobsWaitForMemoryInsteadOfExceedingTheCap) {
    ScratchDirectory scratch;
    const std::string mark = scratch / "holding";
    const std::uint64_t cap = 1000;
    Recorder recorder(6);
    const JobWork work = [&](std::size_t, WorkerChannel& channel, std::string& error) {
        if (!reserveMemory(channel, 600, error)) return false;
        const int descriptor = ::open(mark.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        if (descriptor < 0) {
            error = "two jobs held memory at once";
            return false;
        }
        ::close(descriptor);
        ::usleep(30000);
        ::unlink(mark.c_str());
        return true;
    };
    const BatchResult result = runBatch(6, 6, cap, work, recorder.events());
    EXPECT_EQ(result.done, 6u);
    for (const Outcome& outcome : recorder.outcomes) EXPECT_TRUE(outcome.ok) << outcome.error;
}

// Jobs that hold a share (their file) before they ask for the rest: four workers each taking 40%
// of the cap first would leave none room for the rest, and all would wait for ever. Each job
// alone fits, so every one must be done; a deadlock ends the test by its alarm.
TEST(RunBatch, JobsHoldingAShareForMoreDoNotWaitOnEachOther) {
    Recorder recorder(6);
    const JobWork work = [](std::size_t, WorkerChannel& channel, std::string& error) {
        if (!reserveMemory(channel, 400, error, /*moreToFollow=*/true)) return false;
        ::usleep(20000);  // time for the other workers to take their shares, if they may
        return reserveMemory(channel, 500, error);
    };
    ::alarm(30);
    const BatchResult result = runBatch(6, 4, 1000, work, recorder.events());
    ::alarm(0);
    EXPECT_EQ(result.done, 6u);
    for (const Outcome& outcome : recorder.outcomes) EXPECT_TRUE(outcome.ok) << outcome.error;
}

TEST(RunBatch, AJobLargerThanTheWholeCapIsRefused) {
    Recorder recorder(2);
    const JobWork work = [](std::size_t job, WorkerChannel& channel, std::string& error) {
        return reserveMemory(channel, job == 0 ? (std::uint64_t{3} << 30) : 100, error);
    };
    const BatchResult result = runBatch(2, 2, std::uint64_t{1} << 30, work, recorder.events());
    EXPECT_EQ(result.done, 1u);
    EXPECT_FALSE(recorder.outcomes[0].ok);
    EXPECT_NE(recorder.outcomes[0].error.find("3.0 GiB"), std::string::npos) << recorder.outcomes[0].error;
    EXPECT_NE(recorder.outcomes[0].error.find("--max-memory (1.0 GiB)"), std::string::npos) << recorder.outcomes[0].error;
    EXPECT_TRUE(recorder.outcomes[1].ok);
}

}  // namespace
}  // namespace zrvscale::testing
