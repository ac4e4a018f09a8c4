// The worker machinery with stand-in jobs: a dying worker costs only its job, and the memory cap
// holds across jobs running at once.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "tools/zrvscale/batch.h"
#include "tools/zrvscale/progress.h"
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

// Ctrl-C, a kill and a hangup each stop the running workers, whose temporary files are then removed;
// the stopped jobs and those not yet started are counted, not reported as failures, and the batch
// says it was interrupted. A signal ignored when the batch starts stays ignored.
TEST(RunBatch, StopSignalsStopTheWorkersAndCleanUpAfterThem) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        Recorder recorder(3);
        BatchEvents events = recorder.events();
        events.started = [signal](std::size_t job) {
            if (job == 1) ::kill(::getpid(), signal);
        };
        std::vector<std::size_t> stopped;
        events.stopped = [&stopped](std::size_t job) { stopped.push_back(job); };
        const JobWork work = [](std::size_t, WorkerChannel&, std::string&) {
            ::sleep(30);
            return true;
        };
        const BatchResult result = runBatch(3, 2, 1 << 20, work, events);
        EXPECT_TRUE(result.interrupted);
        EXPECT_EQ(result.failed, 0u);
        EXPECT_EQ(result.stopped, 2u);
        EXPECT_EQ(result.notStarted, 1u);
        std::sort(stopped.begin(), stopped.end());
        EXPECT_EQ(stopped, (std::vector<std::size_t>{0, 1}));
        for (const Outcome& outcome : recorder.outcomes) EXPECT_EQ(outcome.error, "") << "reported as finished";
        std::vector<std::size_t> cleaned;
        for (const auto& [job, pid] : recorder.cleanedUp) cleaned.push_back(job);
        std::sort(cleaned.begin(), cleaned.end());
        EXPECT_EQ(cleaned, (std::vector<std::size_t>{0, 1}));
    }

    // Started with hangups ignored, as under nohup: a hangup then stops neither the batch nor a worker.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGHUP, &ignore, &old);
    Recorder recorder(3);
    BatchEvents events = recorder.events();
    events.started = [](std::size_t job) {
        if (job == 1) ::kill(::getpid(), SIGHUP);
    };
    const JobWork work = [](std::size_t, WorkerChannel&, std::string&) {
        ::raise(SIGHUP);
        ::usleep(100000);
        return true;
    };
    const BatchResult result = runBatch(3, 2, 1 << 20, work, events);
    ::sigaction(SIGHUP, &old, nullptr);
    EXPECT_FALSE(result.interrupted);
    EXPECT_EQ(result.done, 3u);
}

// A job putting its output in place when the stop comes ends and reports as it would have: its
// output is not reported as failed, nor its notes lost. The stop comes from the job itself, once
// it is past that point, so that it cannot come earlier.
TEST(RunBatch, AJobPuttingItsOutputInPlaceFinishesThoughStopped) {
    Recorder recorder(1);
    const JobWork work = [](std::size_t, WorkerChannel& channel, std::string&) {
        finishEvenIfStopped();
        ::kill(::getppid(), SIGINT);
        ::usleep(300000);  // the parent's stop reaches this worker meanwhile
        sendNote(channel, "written");
        return true;
    };
    const BatchResult result = runBatch(1, 1, 1 << 20, work, recorder.events());
    EXPECT_TRUE(result.interrupted);
    EXPECT_EQ(result.done, 1u);
    EXPECT_TRUE(recorder.outcomes[0].ok) << recorder.outcomes[0].error;
    EXPECT_EQ(recorder.outcomes[0].notes, std::vector<std::string>{"written"});
    EXPECT_TRUE(recorder.cleanedUp.empty());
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

// The status line shows a file's name, which is anyone's: its control characters must not reach
// the terminal (an escape sequence could retitle the window or worse), and a long name is cut at
// the start of a character.
TEST(Progress, LineShowsNoControlCharactersAndCutsNoCharacter) {
    const auto drawn = [](const std::string& name) {
        Progress progress;
        progress.live = true;
        progress.total = 2;
        progress.current = name;
        ::testing::internal::CaptureStderr();
        drawProgress(progress, true);
        return ::testing::internal::GetCapturedStderr();
    };
    const std::string line = drawn("x\033]0;PWNED\ay.ppm");
    ASSERT_EQ(line.rfind("\r\033[K", 0), 0u) << line;
    EXPECT_EQ(line.find_first_of("\033\a", 4), std::string::npos) << line;
    EXPECT_NE(line.find("x\\x1b]0;PWNED\\x07y.ppm"), std::string::npos) << line;

    // The last 45 bytes start at the second byte of "\xc3\xa9" (e acute).
    const std::string accented = std::string(20, 'a') + "\xc3\xa9" + std::string(44, 'b');
    const std::string cut = drawn(accented);
    EXPECT_NE(cut.find("...bbbb"), std::string::npos) << cut;
    EXPECT_EQ(cut.find('\xa9'), std::string::npos) << "half a character was shown";

    // Nor is an escape cut: the last 45 bytes would start inside "\x1b".
    const std::string escaped = drawn(std::string(20, 'a') + "\033" + std::string(42, 'b'));
    EXPECT_NE(escaped.find("...bbbb"), std::string::npos) << escaped;
    EXPECT_EQ(escaped.find("x1b"), std::string::npos) << escaped;
}

// What a terminal would take as a command or show as something else is escaped as \xNN, a
// backslash doubled; valid UTF-8 that is no control stays as it is.
TEST(Progress, PrintableEscapesControlsAndBytesThatAreNoUtf8) {
    struct Case {
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {"plain name.png", "plain name.png"},
        {"tab\there\n", "tab\\x09here\\x0a"},
        {"del\x7f", "del\\x7f"},
        {"csi\xc2\x9b" "31m", "csi\\xc2\\x9b31m"},       // U+009B, a C1 control
        {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},              // U+00A0 is no control
        {"lone\x9b" "31m", "lone\\x9b31m"},                // a continuation byte alone
        {"caf\xe9.png", "caf\\xe9.png"},                // Latin-1, not UTF-8
        {"overlong\xc0\xaf", "overlong\\xc0\\xaf"},
        {"surrogate\xed\xa0\x80", "surrogate\\xed\\xa0\\x80"},
        {"cut\xe2\x82", "cut\\xe2\\x82"},
        {"euro\xe2\x82\xac and \xf0\x9f\x98\x80", "euro\xe2\x82\xac and \xf0\x9f\x98\x80"},
        {"past\xf4\x90\x80\x80", "past\\xf4\\x90\\x80\\x80"},
        {"back\\slash\\x41", "back\\\\slash\\\\x41"},
    };
    for (const Case& c : cases) EXPECT_EQ(printable(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace zrvscale::testing
