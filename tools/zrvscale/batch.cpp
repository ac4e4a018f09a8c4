#include "batch.h"

#include <poll.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <iterator>
#include <new>
#include <vector>

namespace zrvscale {
namespace {

// Lines from a worker: "R <bytes>" reserve, "P <bytes>" reserve with one more reservation to
// follow, "N <text>" note, "E <text>" error, "D" done. The parent answers a reservation with one
// byte: 'y' granted, 'n' refused.

volatile sig_atomic_t stopRequested = 0;
void onStopSignal(int) { stopRequested = 1; }

// What stops a batch: Ctrl-C, a kill, and the terminal or connection going away. Each stops the
// workers and removes their temporary files. One the tool was started with ignored (under nohup,
// or SIGINT in a script's background job) stays ignored by the tool. Workers run in process groups
// of their own, so that signals for the tool's group reach the tool alone, with the stop signals
// at their defaults whatever the tool inherited: the tool stops them with SIGTERM, and with SIGKILL
// any that has not ended after stopGrace, unless it is putting its output in place.
constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr auto stopGrace = std::chrono::seconds(2);

// Job control's stops (Ctrl-Z, and a background tool at the terminal) stop the tool and, through
// this handler, its workers, which are in other groups; both go on together.
constexpr int suspendSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr std::size_t mostWorkers = 4096;
pid_t suspendableWorkers[mostWorkers];
volatile sig_atomic_t suspendableWorkerCount = 0;

void onSuspend(int signal) {
    const int savedErrno = errno;
    const sig_atomic_t count = suspendableWorkerCount;
    for (sig_atomic_t i = 0; i < count; ++i) ::kill(suspendableWorkers[i], SIGSTOP);
    struct sigaction defaultAction {}, handler {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signal, &defaultAction, &handler);
    sigset_t self;
    sigemptyset(&self);
    sigaddset(&self, signal);
    ::sigprocmask(SIG_UNBLOCK, &self, nullptr);
    ::raise(signal);  // the tool stops here until it is continued
    ::sigprocmask(SIG_BLOCK, &self, nullptr);
    ::sigaction(signal, &handler, nullptr);
    for (sig_atomic_t i = 0; i < count; ++i) ::kill(suspendableWorkers[i], SIGCONT);
    errno = savedErrno;
}

// A worker's status pipe, for finishEvenIfStopped to tell the tool.
int workerStatusChannel = -1;

// The lines a worker writes to the tool when a signal ends its job (SIGBUS on a mapped file that
// shrank, SIGXCPU past its CPU time), prepared beforehand: one write and the exit are all a signal
// handler may do.
struct FailureLine {
    char text[256];
    std::size_t length = 0;
};
FailureLine busErrorLine, cpuLimitLine;
int failureChannel = -1;

void onFailingSignal(int signal) {
    const FailureLine& line = signal == SIGBUS ? busErrorLine : cpuLimitLine;
    ssize_t written;
    do {
        written = ::write(failureChannel, line.text, line.length);
    } while (written < 0 && errno == EINTR);
    ::_exit(1);
}

void failJobOnSignal(int signal, FailureLine& line, int channel, const char* reason) {
    const int length = std::snprintf(line.text, sizeof line.text, "E %s\n", reason);
    line.length = length > 0 ? std::min(static_cast<std::size_t>(length), sizeof line.text - 1) : 0;
    failureChannel = channel;
    struct sigaction action {};
    action.sa_handler = onFailingSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

// The job's CPU time from now on, as the kernel counts it (user and system time, not time spent
// waiting), to within the second it counts in.
void limitCpuTime(std::uint32_t seconds) {
    char reason[96];
    std::snprintf(reason, sizeof reason, "stopped after %u s of CPU time (--max-seconds)", seconds);
    failJobOnSignal(SIGXCPU, cpuLimitLine, workerStatusChannel, reason);
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    rlimit limit {};
    ::getrlimit(RLIMIT_CPU, &limit);
    const long long usedMicroseconds = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL +
                                       usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    limit.rlim_cur = static_cast<rlim_t>(usedMicroseconds / 1000000) + seconds;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max) limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_CPU, &limit);
}

sigset_t stopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : stopSignals) sigaddset(&set, signal);
    return set;
}

struct Worker {
    pid_t pid = -1;
    std::size_t job = 0;
    int statusRead = -1;
    int grantWrite = -1;
    std::uint64_t reserved = 0;
    std::uint64_t requested = 0;
    bool waiting = false;           // for `requested`
    bool requestHasMore = false;    // the request is a "P" one
    bool holdsShareForMore = false; // granted a "P" request, its last one still to come
    bool stoppedToRetry = false;    // stopped while waiting, its job to be run again
    bool finishing = false;         // putting its output in place: not to be killed
    std::string pending;  // bytes of an unfinished line
    std::string error;
    bool reportedDone = false;
    bool ended = false;  // its status pipe reached end of file
};

void writeLine(int descriptor, const std::string& line) {
    std::string text = line;
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    text += '\n';
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(descriptor, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

void answer(Worker& worker, char verdict) {
    while (::write(worker.grantWrite, &verdict, 1) < 0 && errno == EINTR) {
    }
}

std::string describeExit(int status) {
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* name = ::strsignal(signal);
        return "the worker died of signal " + std::to_string(signal) + " (" + (name ? name : "?") + ")";
    }
    if (WIFEXITED(status)) {
        return "the worker exited with status " + std::to_string(WEXITSTATUS(status)) + " without a result";
    }
    return "the worker ended without a result";
}

// signalMask: the parent's own, which the worker takes once its handlers are its own (the stop
// signals arrive blocked, see spawn, so that the parent's handler never catches one here).
[[noreturn]] void runWorker(std::size_t job, int statusWrite, int grantRead, std::uint64_t maxMemory,
                            std::uint32_t maxCpuSeconds, const JobWork& work, pid_t parent,
                            const sigset_t& signalMask) {
    ::setpgid(0, 0);
    // A stop signal meant for the tool's group while this was still in it is dropped (setting
    // SIG_IGN discards one pending); the tool stops its workers itself.
    for (int signal : stopSignals) {
        ::signal(signal, SIG_IGN);
        ::signal(signal, SIG_DFL);
    }
    for (int signal : suspendSignals) ::signal(signal, SIG_DFL);
    // In a group of its own a worker is in the background: a line it writes to the terminal (a
    // library's last words) must not stop it there.
    ::signal(SIGTTOU, SIG_IGN);
#if defined(__linux__)
    // A worker dies with the tool, even one killed with SIGKILL, rather than work on unseen.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    if (::getppid() != parent) ::_exit(1);
    ::signal(SIGPIPE, SIG_IGN);
    ::sigprocmask(SIG_SETMASK, &signalMask, nullptr);
    workerStatusChannel = statusWrite;
    if (maxCpuSeconds > 0) limitCpuTime(maxCpuSeconds);
    WorkerChannel channel{statusWrite, grantRead, maxMemory, workerOwnMemory};
    std::string error;
    bool ok = false;
    try {
        ok = work(job, channel, error);
    } catch (const std::bad_alloc&) {
        error = "not enough memory";
    } catch (const std::exception& exception) {
        error = exception.what();
    }
    writeLine(statusWrite, ok ? std::string("D") : "E " + (error.empty() ? std::string("failed") : error));
    ::_exit(ok ? 0 : 1);
}

}  // namespace

bool reserveMemory(WorkerChannel& channel, std::uint64_t bytes, std::string& error, bool moreToFollow) {
    writeLine(channel.toParent, (moreToFollow ? "P " : "R ") + std::to_string(bytes));
    char verdict = 'n';
    ssize_t got;
    do {
        got = ::read(channel.fromParent, &verdict, 1);
    } while (got < 0 && errno == EINTR);
    if (got == 1 && verdict == 'y') {
        channel.reserved += bytes;
        return true;
    }
    const std::uint64_t needed = channel.reserved + bytes;
    error = "the job needs about " + describeBytes(needed, channel.maxMemory) + " of memory, more than --max-memory (" +
            describeBytes(channel.maxMemory, needed) + ")";
    return false;
}

void sendNote(WorkerChannel& channel, const std::string& text) { writeLine(channel.toParent, "N " + text); }

void finishEvenIfStopped() {
    // The worker exits right after its report, and a signal still waiting then is dropped. The
    // tool, told, does not kill it when its grace runs out; nor does its CPU time end it now.
    sigset_t stops = stopSignalSet();
    sigaddset(&stops, SIGXCPU);
    ::sigprocmask(SIG_BLOCK, &stops, nullptr);
    if (workerStatusChannel >= 0) writeLine(workerStatusChannel, "F");
}

void failJobOnBusError(WorkerChannel& channel, const char* reason) {
    failJobOnSignal(SIGBUS, busErrorLine, channel.toParent, reason);
}

void endFailingJobOnBusError() { ::signal(SIGBUS, SIG_DFL); }

std::uint64_t defaultMemoryCap() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return std::uint64_t{1} << 30;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) / 2;
}

int defaultParallelJobs() {
    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    return cores > 0 ? static_cast<int>(cores) : 1;
}

std::string describeBytes(std::uint64_t bytes, std::uint64_t other) {
    const auto inUnits = [](std::uint64_t value, int decimals) {
        char text[48];
        if (value >= (std::uint64_t{1} << 30)) {
            std::snprintf(text, sizeof text, "%.*f GiB", decimals, static_cast<double>(value) / (1 << 30));
        } else if (value >= (std::uint64_t{1} << 20)) {
            std::snprintf(text, sizeof text, "%.*f MiB", decimals, static_cast<double>(value) / (1 << 20));
        } else {
            std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(value));
        }
        return std::string(text);
    };
    for (int decimals = 1; decimals <= 3; ++decimals) {
        const std::string text = inUnits(bytes, decimals);
        if (other == 0 || other == bytes || text != inUnits(other, decimals)) return text;
    }
    return std::to_string(bytes) + " bytes";
}

BatchResult runBatch(std::size_t jobCount, int parallel, std::uint64_t maxMemory, const JobWork& work,
                     const BatchEvents& events, std::uint32_t maxCpuSeconds) {
    BatchResult result;
    if (parallel < 1) parallel = 1;
    stopRequested = 0;
    struct sigaction stop {}, ignore {}, oldPipe {};
    struct sigaction oldStops[std::size(stopSignals)] = {};
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    for (std::size_t i = 0; i < std::size(stopSignals); ++i) {
        ::sigaction(stopSignals[i], nullptr, &oldStops[i]);
        if (oldStops[i].sa_handler != SIG_IGN) ::sigaction(stopSignals[i], &stop, nullptr);
    }
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &oldPipe);
    struct sigaction suspend {};
    struct sigaction oldSuspends[std::size(suspendSignals)] = {};
    suspend.sa_handler = onSuspend;
    sigemptyset(&suspend.sa_mask);
    for (std::size_t i = 0; i < std::size(suspendSignals); ++i) {
        ::sigaction(suspendSignals[i], nullptr, &oldSuspends[i]);
        if (oldSuspends[i].sa_handler == SIG_DFL) ::sigaction(suspendSignals[i], &suspend, nullptr);
    }
    sigset_t suspends;
    sigemptyset(&suspends);
    for (int signal : suspendSignals) sigaddset(&suspends, signal);

    std::vector<Worker> workers;
    std::deque<pid_t> waitingForMemory;  // by pid, first come first served
    std::uint64_t reservedTotal = 0;
    std::size_t next = 0;
    std::deque<std::size_t> toRetry;  // jobs whose worker was stopped to free memory, run again first

    // The workers the suspend handler stops, updated with the handler held off; a worker leaves
    // the list before it is reaped, while its pid is still its own.
    auto publishWorkers = [&] {
        sigset_t before;
        ::sigprocmask(SIG_BLOCK, &suspends, &before);
        std::size_t count = 0;
        for (const Worker& worker : workers) {
            if (!worker.ended && count < mostWorkers) suspendableWorkers[count++] = worker.pid;
        }
        suspendableWorkerCount = static_cast<sig_atomic_t>(count);
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
    };
    auto findWorker = [&](pid_t pid) -> Worker* {
        for (Worker& worker : workers) {
            if (worker.pid == pid) return &worker;
        }
        return nullptr;
    };
    auto grant = [&](Worker& worker) {
        reservedTotal += worker.requested;
        worker.reserved += worker.requested;
        worker.requested = 0;
        worker.waiting = false;
        worker.holdsShareForMore = worker.requestHasMore;
        answer(worker, 'y');
    };
    bool holderWaits = false;  // no new worker takes memory that a waiting holder needs
    auto grantWaiting = [&] {
        // A job that holds a share and asks for the rest goes first, oldest first: while one
        // waits, no other job takes memory that it needs, nor does a new worker.
        holderWaits = false;
        for (Worker& worker : workers) {
            if (!worker.waiting || !worker.holdsShareForMore) continue;
            if (reservedTotal + worker.requested > maxMemory) {
                holderWaits = true;
                break;
            }
            grant(worker);
        }
        while (!holderWaits && !waitingForMemory.empty()) {
            Worker* worker = findWorker(waitingForMemory.front());
            if (worker && worker->waiting && reservedTotal + worker->requested > maxMemory) break;
            waitingForMemory.pop_front();
            if (worker && worker->waiting) grant(*worker);
        }
        // Jobs can wait on each other for ever once every worker waits, since none will give
        // memory back: jobs holding a share (their file) on the others' shares, and any on the
        // workers' own memory under a cap that few workers fill. Then one is stopped and its job
        // run again later from the start (it has written nothing yet), one at a time, each one's
        // memory given back before the next is looked at: the youngest that holds nothing but its
        // own memory, else the youngest holding a share, else (jobs that never hold shares) the
        // youngest of all.
        Worker* idle = nullptr;
        Worker* holder = nullptr;
        for (Worker& worker : workers) {
            if (worker.stoppedToRetry || !worker.waiting) return;
            // Workers are kept in the order they started.
            if (worker.holdsShareForMore) {
                holder = &worker;
            } else if (worker.reserved <= workerOwnMemory) {
                idle = &worker;
            }
        }
        Worker* stopped = idle && holder ? idle : holder;
        if (stopped == nullptr && workers.size() > 1) stopped = &workers.back();
        if (stopped == nullptr) return;
        stopped->stoppedToRetry = true;
        stopped->waiting = false;
        ::kill(stopped->pid, SIGKILL);
    };
    auto handleLine = [&](Worker& worker, const std::string& line) {
        if (line.empty()) return;
        const std::string text = line.size() > 2 ? line.substr(2) : std::string();
        switch (line[0]) {
            case 'R':
            case 'P': {
                const std::uint64_t bytes = std::strtoull(text.c_str(), nullptr, 10);
                // What the job already holds counts too: it can never be granted past the cap.
                if (bytes > maxMemory - std::min(maxMemory, worker.reserved)) {
                    answer(worker, 'n');
                } else {
                    worker.requested = bytes;
                    worker.waiting = true;
                    worker.requestHasMore = line[0] == 'P';
                    waitingForMemory.push_back(worker.pid);
                    grantWaiting();
                }
                break;
            }
            case 'N':
                if (events.note) events.note(worker.job, text);
                break;
            case 'E':
                worker.error = text;
                break;
            case 'D':
                worker.reportedDone = true;
                break;
            case 'F':
                worker.finishing = true;
                break;
            default:
                break;
        }
    };
    auto spawn = [&](std::size_t job) -> bool {
        int status[2], grant[2];
        if (::pipe(status) != 0) return false;
        if (::pipe(grant) != 0) {
            ::close(status[0]);
            ::close(status[1]);
            return false;
        }
        std::fflush(nullptr);
        // Until the child has its own handlers, a stop signal would only set the child's copy of
        // stopRequested, and its job would run on: the signals wait, blocked, across the fork.
        const sigset_t stops = stopSignalSet();
        sigset_t before;
        ::sigprocmask(SIG_BLOCK, &stops, &before);
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid != 0) ::sigprocmask(SIG_SETMASK, &before, nullptr);
        if (pid == 0) {
            for (const Worker& other : workers) {
                ::close(other.statusRead);
                ::close(other.grantWrite);
            }
            ::close(status[0]);
            ::close(grant[1]);
            runWorker(job, status[1], grant[0], maxMemory, maxCpuSeconds, work, parent, before);
        }
        if (pid > 0) ::setpgid(pid, pid);  // as the worker does, whichever comes first
        ::close(status[1]);
        ::close(grant[0]);
        if (pid < 0) {
            ::close(status[0]);
            ::close(grant[1]);
            return false;
        }
        Worker worker;
        worker.pid = pid;
        worker.job = job;
        worker.reserved = workerOwnMemory;
        reservedTotal += workerOwnMemory;
        worker.statusRead = status[0];
        worker.grantWrite = grant[1];
        workers.push_back(worker);
        publishWorkers();
        if (events.started) events.started(job);
        return true;
    };
    auto finish = [&](Worker& worker, bool ok, const std::string& error) {
        if (ok) {
            ++result.done;
        } else {
            ++result.failed;
            if (events.cleanUp) events.cleanUp(worker.job, worker.pid);
        }
        if (events.finished) events.finished(worker.job, ok, error);
    };

    bool stopping = false, stragglersKilled = false;
    std::chrono::steady_clock::time_point stoppedAt;
    while (next < jobCount || !toRetry.empty() || !workers.empty()) {
        if (stopRequested && !stopping) {
            stopping = true;
            stoppedAt = std::chrono::steady_clock::now();
            result.interrupted = true;
            for (const Worker& worker : workers) ::kill(worker.pid, SIGTERM);
        }
        if (stopping && !stragglersKilled && std::chrono::steady_clock::now() - stoppedAt >= stopGrace) {
            stragglersKilled = true;
            for (const Worker& worker : workers) {
                if (!worker.ended && !worker.finishing) ::kill(worker.pid, SIGKILL);
            }
        }
        while (!stopping && (next < jobCount || !toRetry.empty()) &&
               workers.size() < static_cast<std::size_t>(parallel) &&
               (workers.empty() || (!holderWaits && reservedTotal + workerOwnMemory <= maxMemory))) {
            const bool retry = !toRetry.empty();
            const std::size_t job = retry ? toRetry.front() : next;
            if (spawn(job)) {
                if (retry) {
                    toRetry.pop_front();
                } else {
                    ++next;
                }
                continue;
            }
            if (!workers.empty()) break;  // no process to be had now; retry when one ends
            ++result.failed;
            if (events.finished) events.finished(job, false, std::string("cannot start a worker: ") + std::strerror(errno));
            if (retry) {
                toRetry.pop_front();
            } else {
                ++next;
            }
        }
        if (stopping) {
            // The jobs never started, or stopped to be run again, are counted, not reported one by one.
            result.notStarted += toRetry.size() + (jobCount - next);
            toRetry.clear();
            next = jobCount;
        }

        std::vector<pollfd> watched;
        for (const Worker& worker : workers) watched.push_back({worker.statusRead, POLLIN, 0});
        const int ready = ::poll(watched.data(), watched.size(), 200);
        if (ready > 0) {
            for (std::size_t i = 0; i < watched.size(); ++i) {
                if (!(watched[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                Worker& worker = workers[i];
                char buffer[4096];
                const ssize_t got = ::read(worker.statusRead, buffer, sizeof buffer);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) {
                    worker.ended = true;
                    continue;
                }
                worker.pending.append(buffer, static_cast<std::size_t>(got));
                std::size_t newline;
                while ((newline = worker.pending.find('\n')) != std::string::npos) {
                    const std::string line = worker.pending.substr(0, newline);
                    worker.pending.erase(0, newline + 1);
                    handleLine(worker, line);
                }
            }
        }
        for (std::size_t i = 0; i < workers.size();) {
            Worker& worker = workers[i];
            if (!worker.ended) {
                ++i;
                continue;
            }
            publishWorkers();
            int status = 0;
            while (::waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
            }
            ::close(worker.statusRead);
            ::close(worker.grantWrite);
            reservedTotal -= worker.reserved;
            if (worker.stoppedToRetry && !stopping) {
                toRetry.push_back(worker.job);
                workers.erase(workers.begin() + static_cast<std::ptrdiff_t>(i));
                grantWaiting();
                continue;
            }
            const bool exitedCleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            const bool ok = worker.reportedDone && exitedCleanly;
            if (!ok && stopping && WIFSIGNALED(status)) {
                ++result.stopped;
                if (events.cleanUp) events.cleanUp(worker.job, worker.pid);
                if (events.stopped) events.stopped(worker.job);
                workers.erase(workers.begin() + static_cast<std::ptrdiff_t>(i));
                grantWaiting();
                continue;
            }
            std::string error = worker.error;
            if (!ok && (error.empty() || !WIFEXITED(status))) error = describeExit(status);
            finish(worker, ok, error);
            workers.erase(workers.begin() + static_cast<std::ptrdiff_t>(i));
            grantWaiting();
        }
        if (events.tick) events.tick();
    }

    for (std::size_t i = 0; i < std::size(stopSignals); ++i) ::sigaction(stopSignals[i], &oldStops[i], nullptr);
    for (std::size_t i = 0; i < std::size(suspendSignals); ++i) {
        ::sigaction(suspendSignals[i], &oldSuspends[i], nullptr);
    }
    ::sigaction(SIGPIPE, &oldPipe, nullptr);
    return result;
}

}  // namespace zrvscale
