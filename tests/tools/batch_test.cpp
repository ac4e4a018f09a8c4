// The worker machinery with stand-in jobs: a dying worker costs only its job, and the memory cap
// holds across jobs running at once.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <vector>

#include "tool_fixtures.h"
#include "tools/zrvscale/batch.h"
#include "tools/zrvscale/image_files.h"
#include "tools/zrvscale/progress.h"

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

// A mapped input cut short under its job raises SIGBUS on the next read past the new end: within
// failJobOnBusError that job fails with the reason given, and the others go on.
TEST(RunBatch, AFileThatShrinksUnderItsJobFailsThatJobWithItsReason) {
    ScratchDirectory scratch;
    const std::string path = scratch / "input.bin";
    writeBytes(path, std::vector<std::uint8_t>(1 << 16, 7));
    Recorder recorder(2);
    const JobWork work = [&](std::size_t job, WorkerChannel& channel, std::string& error) {
        if (job == 1) return true;
        FileBytes file;
        if (!takeFileBytes(path, UINT64_MAX, file, error)) return false;
        failJobOnBusError(channel, "the file shrank");
        if (::truncate(path.c_str(), 0) != 0) return false;
        const volatile std::uint8_t past = file.data[file.size - 1];
        endFailingJobOnBusError();
        error = "read " + std::to_string(past) + " past the end without a fault";
        return false;
    };
    const BatchResult result = runBatch(2, 1, 1 << 20, work, recorder.events());
    EXPECT_EQ(result.failed, 1u);
    EXPECT_EQ(recorder.outcomes[0].error, "the file shrank");
    EXPECT_TRUE(recorder.outcomes[1].ok);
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
}

// A process's state letter from /proc (R, S, T, Z...), or 0 when it is gone.
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return 0;
    return line[line.rfind(')') + 2];
}

bool waitForState(pid_t pid, const std::function<bool(char)>& wanted) {
    for (int tenths = 0; tenths < 100; ++tenths) {
        if (wanted(processState(pid))) return true;
        ::usleep(100000);
    }
    return false;
}

// A tool of its own: a child process leading its own process group runs body, whose result is its
// exit status; the test waits for it, a minute at most.
struct ToolProcess {
    pid_t pid = -1;
    int workerPids = -1;  // read end: each job writes its worker's pid here
};

ToolProcess startTool(const std::function<int(int workerPids)>& body) {
    int pids[2];
    EXPECT_EQ(::pipe(pids), 0);
    ToolProcess tool;
    tool.pid = ::fork();
    if (tool.pid == 0) {
        ::close(pids[0]);
        ::setpgid(0, 0);
        ::_exit(body(pids[1]));
    }
    ::close(pids[1]);
    tool.workerPids = pids[0];
    return tool;
}

pid_t nextWorker(const ToolProcess& tool) {
    pid_t pid = -1;
    return ::read(tool.workerPids, &pid, sizeof pid) == sizeof pid ? pid : -1;
}

int finishTool(ToolProcess& tool) {
    int status = -1;
    for (int tenths = 0; tenths < 600 && ::waitpid(tool.pid, &status, WNOHANG) == 0; ++tenths) ::usleep(100000);
    if (::waitpid(tool.pid, &status, WNOHANG) == 0) {
        ::kill(tool.pid, SIGKILL);
        ::waitpid(tool.pid, &status, 0);
    }
    ::close(tool.workerPids);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void sendWorkerPid(int workerPids) {
    const pid_t self = ::getpid();
    if (::write(workerPids, &self, sizeof self) != sizeof self) ::_exit(3);
}

// Workers start with the stop signals at their defaults whatever the tool inherited: started with
// SIGTERM ignored (as some job runners start their jobs), a Ctrl-C still stops every running job.
TEST(RunBatch, StopSignalsIgnoredAtTheStartStillStopTheWorkers) {
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGTERM, &ignore, &old);
    Recorder recorder(3);
    BatchEvents events = recorder.events();
    events.started = [](std::size_t job) {
        if (job == 1) ::kill(::getpid(), SIGINT);
    };
    const JobWork work = [](std::size_t, WorkerChannel&, std::string&) {
        ::sleep(30);
        return true;
    };
    ::alarm(20);
    const BatchResult result = runBatch(3, 2, 1 << 20, work, events);
    ::alarm(0);
    ::sigaction(SIGTERM, &old, nullptr);
    EXPECT_TRUE(result.interrupted);
    EXPECT_EQ(result.stopped, 2u);
}

// Under nohup a hangup goes to the tool's whole process group and stops nothing: the tool ignores
// it, and its workers are in groups of their own.
TEST(RunBatch, AHangupToTheToolsGroupStopsNothingUnderNohup) {
    ToolProcess tool = startTool([](int) {
        ::signal(SIGHUP, SIG_IGN);
        const JobWork work = [](std::size_t, WorkerChannel&, std::string&) {
            ::kill(-::getpgid(::getppid()), SIGHUP);
            ::usleep(100000);
            return true;
        };
        const BatchResult result = runBatch(3, 2, 1 << 20, work, BatchEvents{});
        return result.interrupted ? 100 : static_cast<int>(result.done);
    });
    EXPECT_EQ(finishTool(tool), 3);
}

// A worker that does not stop on SIGTERM is killed once a short grace has passed.
TEST(RunBatch, AWorkerThatIgnoresTheStopIsKilledAfterAGrace) {
    Recorder recorder(1);
    BatchEvents events = recorder.events();
    events.started = [](std::size_t) { ::kill(::getpid(), SIGINT); };
    const JobWork work = [](std::size_t, WorkerChannel&, std::string&) {
        ::signal(SIGTERM, SIG_IGN);
        ::sleep(30);
        return true;
    };
    ::alarm(20);
    const BatchResult result = runBatch(1, 1, 1 << 20, work, events);
    ::alarm(0);
    EXPECT_TRUE(result.interrupted);
    EXPECT_EQ(result.stopped, 1u);
    EXPECT_EQ(recorder.cleanedUp.size(), 1u);
}

// Killed with SIGKILL, the tool takes its workers with it instead of leaving them to work on.
TEST(RunBatch, WorkersDieWithTheTool) {
    ToolProcess tool = startTool([](int workerPids) {
        const JobWork work = [workerPids](std::size_t, WorkerChannel&, std::string&) {
            sendWorkerPid(workerPids);
            ::sleep(30);
            return true;
        };
        runBatch(1, 1, 1 << 20, work, BatchEvents{});
        return 0;
    });
    const pid_t worker = nextWorker(tool);
    ASSERT_GT(worker, 0);
    ::kill(tool.pid, SIGKILL);
    finishTool(tool);
    EXPECT_TRUE(waitForState(worker, [](char state) { return state == 0 || state == 'Z'; }));
}

// Ctrl-Z stops the tool and its workers, though they are in other process groups; SIGCONT lets
// both go on.
TEST(RunBatch, SuspendingTheToolSuspendsItsWorkers) {
    ToolProcess tool = startTool([](int workerPids) {
        const JobWork work = [workerPids](std::size_t, WorkerChannel&, std::string&) {
            sendWorkerPid(workerPids);
            for (int i = 0; i < 300; ++i) ::usleep(100000);
            return true;
        };
        const BatchResult result = runBatch(1, 1, 1 << 20, work, BatchEvents{});
        return result.interrupted ? 0 : 1;
    });
    const pid_t worker = nextWorker(tool);
    ASSERT_GT(worker, 0);
    ::kill(tool.pid, SIGTSTP);
    EXPECT_TRUE(waitForState(tool.pid, [](char state) { return state == 'T'; }));
    EXPECT_TRUE(waitForState(worker, [](char state) { return state == 'T'; }));
    ::kill(tool.pid, SIGCONT);
    EXPECT_TRUE(waitForState(worker, [](char state) { return state != 'T'; }));
    ::kill(tool.pid, SIGINT);
    EXPECT_EQ(finishTool(tool), 0);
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

// Each job reserves more than half the cap, so no two may hold memory at once, however many
// workers run (their own memory counted or not).
// A job holding memory marks a shared file; finding the mark already set means the cap was broken.
TEST(RunBatch, JobsWaitForMemoryInsteadOfExceedingTheCap) {
    ScratchDirectory scratch;
    const std::string mark = scratch / "holding";
    const std::uint64_t job = 6 * workerOwnMemory + 1000;
    const std::uint64_t cap = 2 * job - 500;
    Recorder recorder(6);
    const JobWork work = [&](std::size_t, WorkerChannel& channel, std::string& error) {
        if (!reserveMemory(channel, job, error)) return false;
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
// alone fits, its worker's own memory with it, so every one must be done; a deadlock ends the test
// by its alarm.
TEST(RunBatch, JobsHoldingAShareForMoreDoNotWaitOnEachOther) {
    Recorder recorder(6);
    const JobWork work = [](std::size_t, WorkerChannel& channel, std::string& error) {
        if (!reserveMemory(channel, 4 * workerOwnMemory, error, /*moreToFollow=*/true)) return false;
        ::usleep(20000);  // time for the other workers to take their shares, if they may
        return reserveMemory(channel, 5 * workerOwnMemory, error);
    };
    ::alarm(30);
    const BatchResult result = runBatch(6, 4, 10 * workerOwnMemory, work, recorder.events());
    ::alarm(0);
    EXPECT_EQ(result.done, 6u);
    for (const Outcome& outcome : recorder.outcomes) EXPECT_TRUE(outcome.ok) << outcome.error;
}

// Each worker's own memory counts under the cap from its start: with room for four, no more than
// four run at once, however many -j allows (2000 workers once took 158 MiB under a 20 MiB cap).
TEST(RunBatch, WorkersOwnMemoryCountsUnderTheCap) {
    auto* running = static_cast<std::atomic<int>*>(
        ::mmap(nullptr, 2 * sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(running, MAP_FAILED);
    new (running) std::atomic<int>(0);
    new (running + 1) std::atomic<int>(0);  // the most at once
    Recorder recorder(40);
    const JobWork work = [running](std::size_t, WorkerChannel&, std::string&) {
        const int now = ++running[0];
        for (int most = running[1]; now > most && !running[1].compare_exchange_weak(most, now);) {
        }
        ::usleep(10000);
        --running[0];
        return true;
    };
    const BatchResult result = runBatch(40, 40, 4 * workerOwnMemory, work, recorder.events());
    EXPECT_EQ(result.done, 40u);
    EXPECT_GE(running[1].load(), 2);
    EXPECT_LE(running[1].load(), 4);
    ::munmap(running, 2 * sizeof(std::atomic<int>));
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
    EXPECT_NE(recorder.outcomes[0].error.find("--max-memory (1.0 GiB)"), std::string::npos)
        << recorder.outcomes[0].error;
    EXPECT_TRUE(recorder.outcomes[1].ok);
}

// Past its CPU time a job fails with a message, its temporary files removed; the others go on.
TEST(RunBatch, AJobPastItsCpuTimeFails) {
    Recorder recorder(2);
    const JobWork work = [](std::size_t job, WorkerChannel&, std::string&) {
        if (job == 1) return true;
        volatile std::uint64_t spin = 0;
        for (;;) spin = static_cast<std::uint64_t>(spin) + 1;
    };
    ::alarm(20);
    const BatchResult result = runBatch(2, 2, 1 << 30, work, recorder.events(), 1);
    ::alarm(0);
    EXPECT_EQ(result.done, 1u);
    EXPECT_EQ(recorder.outcomes[0].error, "stopped after 1 s of CPU time (--max-seconds)");
    EXPECT_TRUE(recorder.outcomes[1].ok);
    ASSERT_EQ(recorder.cleanedUp.size(), 1u);
    EXPECT_EQ(recorder.cleanedUp[0].first, 0u);
}

// A need just past the cap reads differently from the cap, with as many decimals as that takes
// (it once read "needs about 1.5 GiB, more than --max-memory (1.5 GiB)").
TEST(RunBatch, ANeedJustPastTheCapReadsAsMore) {
    const std::uint64_t cap = std::uint64_t{3} << 29;  // 1.5 GiB
    Recorder recorder(1);
    const JobWork work = [cap](std::size_t, WorkerChannel& channel, std::string& error) {
        return reserveMemory(channel, cap - workerOwnMemory + (5 << 20), error);
    };
    runBatch(1, 1, cap, work, recorder.events());
    EXPECT_NE(recorder.outcomes[0].error.find("needs about 1.505 GiB of memory, more than --max-memory (1.500 GiB)"),
              std::string::npos)
        << recorder.outcomes[0].error;
    EXPECT_EQ(describeBytes(cap + 1, cap), std::to_string(cap + 1) + " bytes");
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
        {"csi\xc2\x9b"
         "31m",
         "csi\\xc2\\x9b31m"},              // U+009B, a C1 control
        {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},  // U+00A0 is no control
        {"lone\x9b"
         "31m",
         "lone\\x9b31m"},                 // a continuation byte alone
        {"caf\xe9.png", "caf\\xe9.png"},  // Latin-1, not UTF-8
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
