/*
 * Runs each job in a forked process and steers all of them from one poll loop in the parent. A
 * worker writes lines to its status pipe (memory requests, notes, its result) and waits on its
 * grant pipe for one-byte verdicts. The loop in runBatch reads those lines, lets MemoryAdmission
 * decide who goes on, and reaps a worker once its status pipe reaches end of file. reserveMemory,
 * sendNote and finishEvenIfStopped are the worker's side of this. The file-level variables are set
 * after the fork, so each worker has its own.
 */
#include "batch.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <new>
#include <vector>

#include "batch_signals.h"
#include "file_descriptor.h"
#include "memory_admission.h"
#include "worker_protocol.h"

namespace zrvscale {
namespace {

// A stop signal stops the workers with SIGTERM, and with SIGKILL any that has not ended after
// stopGrace, unless it is putting its output in place.
constexpr auto stopGrace = std::chrono::seconds(2);

// A worker's status pipe, for finishEvenIfStopped to tell the tool.
int workerStatusChannel = -1;

// The lines a worker writes to the tool when a signal ends its job (SIGBUS on a mapped file that
// shrank, SIGXCPU past its CPU time), prepared beforehand: one write and the exit are all a signal
// handler may do.
struct FailureLine {
    // Fixed storage, so that the handler allocates nothing; failJobOnSignal cuts a longer line to
    // fit.
    char text[256];
    std::size_t length = 0;
};
// Two lines, because both signals can be armed at once, each with its own reason.
FailureLine busErrorLine, cpuLimitLine;
int failureChannel = -1;

// Every signal but SIGBUS gets the CPU line, so handling a third one needs a branch here. The exit
// closes the status pipe: the parent reads the line, then end of file, and fails the job with that
// reason.
void onFailingSignal(int signal) {
    const FailureLine& line = signal == SIGBUS ? busErrorLine : cpuLimitLine;
    ssize_t written;
    do {
        written = ::write(failureChannel, line.text, line.length);
    } while (written < 0 && errno == EINTR);
    ::_exit(1);
}

// The line and the channel are filled in before the handler is installed, so that a signal
// arriving at once finds both ready.
void failJobOnSignal(int signal, FailureLine& line, int channel, const char* reason) {
    const std::string text = encodeWorkerMessage({WorkerMessageKind::error, 0, reason});
    line.length = std::min(text.size(), sizeof line.text);
    std::memcpy(line.text, text.data(), line.length);
    // A text of 256 bytes or more fills the buffer and may have lost its newline; the last byte is
    // given up to end the line again.
    if (line.length == sizeof line.text) line.text[line.length - 1] = '\n';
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
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Read first so that the hard limit is handed back unchanged; only the soft one, which raises
    // SIGXCPU, is moved.
    rlimit limit{};
    ::getrlimit(RLIMIT_CPU, &limit);
    // User and system time are added before the division, so that their fractions carry: 1.7 s and
    // 0.6 s make 2.3 s, counted as 2, and with seconds = 10 the soft limit becomes 12.
    const long long usedMicroseconds =
        (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    limit.rlim_cur = static_cast<rlim_t>(usedMicroseconds / 1000000) + seconds;
    // setrlimit refuses a soft limit above the hard one, which would leave the job with no new
    // limit at all.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max) limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_CPU, &limit);
}

// The parent's record of one process, kept from the fork until the process is reaped. While it is
// in the list its pid cannot be reused, so kill reaches the right process.
struct Worker {
    pid_t pid = -1;
    std::size_t job = 0;
    FileDescriptor statusRead;
    FileDescriptor grantWrite;
    bool finishing = false;  // putting its output in place: not to be killed
    // Keeps the start of a line whose rest has not been read yet.
    WorkerLineBuffer lines;
    std::string error;
    // Not enough for success by itself: the exit status must be 0 as well.
    bool reportedDone = false;
    bool ended = false;  // its status pipe reached end of file
};

// Goes on after a short write, so that a long message is sent whole. Any error but EINTR ends it
// silently: with SIGPIPE ignored, a worker whose parent is gone gets EPIPE here instead of dying.
void send(int descriptor, const WorkerMessage& message) {
    const std::string text = encodeWorkerMessage(message);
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

// One byte for one request, as reserveMemory reads it. A failed write to a worker that has just
// died is ignored, since end of file on its status pipe tells the loop.
void answer(Worker& worker, char verdict) {
    while (::write(worker.grantWrite.get(), &verdict, 1) < 0 && errno == EINTR) {
    }
}

// Takes a status from waitpid. One killed by signal 9 reads "the worker died of signal 9" with the
// system's name for it, or "?" if there is none.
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
    enterWorkerProcess(parent, signalMask);
    // Set before limitCpuTime, which hands it to the signal handler.
    workerStatusChannel = statusWrite;
    if (maxCpuSeconds > 0) limitCpuTime(maxCpuSeconds);
    // Starts with workerOwnMemory as reserved, the same figure the parent's MemoryAdmission is
    // given, so that both sides count alike.
    WorkerChannel channel{statusWrite, grantRead, maxMemory, workerOwnMemory};
    std::string error;
    bool ok = false;
    try {
        // When this throws, ok keeps its false, and the exception's text becomes the job's error.
        ok = work(job, channel, error);
    } catch (const std::bad_alloc&) {
        error = "not enough memory";
    } catch (const std::exception& exception) {
        error = exception.what();
    }
    // An empty error is replaced, because the parent takes an empty one as no message and would
    // describe the exit instead. _exit then skips the exit handlers and stdio buffers copied from
    // the parent.
    send(statusWrite, ok ? WorkerMessage{WorkerMessageKind::done, 0, {}}
                         : WorkerMessage{WorkerMessageKind::error, 0, error.empty() ? std::string("failed") : error});
    ::_exit(ok ? 0 : 1);
}

}  // namespace

bool reserveMemory(WorkerChannel& channel, std::uint64_t bytes, std::string& error, bool moreToFollow) {
    send(channel.toParent, {moreToFollow ? WorkerMessageKind::reserveWithMore : WorkerMessageKind::reserve, bytes, {}});
    // Starts as refused, so that end of file or a read error, as when the parent is gone, counts
    // as a refusal.
    char verdict = memoryRefused;
    ssize_t got;
    do {
        got = ::read(channel.fromParent, &verdict, 1);
    } while (got < 0 && errno == EINTR);
    if (got == 1 && verdict == memoryGranted) {
        channel.reserved += bytes;
        return true;
    }
    // The total is reported, not just this request. Each figure is passed as the other's rival, so
    // that the message never shows two equal numbers when they differ.
    const std::uint64_t needed = channel.reserved + bytes;
    error = "the job needs about " + describeBytes(needed, channel.maxMemory) + " of memory, more than --max-memory (" +
            describeBytes(channel.maxMemory, needed) + ")";
    return false;
}

void sendNote(WorkerChannel& channel, const std::string& text) {
    send(channel.toParent, {WorkerMessageKind::note, 0, text});
}

void finishEvenIfStopped() {
    // The worker exits right after its report, and a signal still waiting then is dropped. The
    // tool, told, does not kill it when its grace runs out; nor does its CPU time end it now.
    sigset_t stops = stopSignalSet();
    // Blocked before the tool is told, so that once it knows, neither its SIGTERM nor the CPU
    // limit's SIGXCPU can cut the job short.
    sigaddset(&stops, SIGXCPU);
    ::sigprocmask(SIG_BLOCK, &stops, nullptr);
    // The channel is still -1 outside a worker, where there is no one to tell.
    if (workerStatusChannel >= 0) send(workerStatusChannel, {WorkerMessageKind::finishing, 0, {}});
}

void failJobOnBusError(WorkerChannel& channel, const char* reason) {
    failJobOnSignal(SIGBUS, busErrorLine, channel.toParent, reason);
}

// A later SIGBUS kills the worker again, and the parent reports it through describeExit.
void endFailingJobOnBusError() { ::signal(SIGBUS, SIG_DFL); }

std::uint64_t defaultMemoryCap() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    // sysconf gives -1 for a figure it does not know; the cap is then 1 GiB.
    if (pages <= 0 || pageSize <= 0) return std::uint64_t{1} << 30;
    // For example, 4194304 pages of 4096 bytes are 16 GiB, which gives a cap of 8 GiB.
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
    // Against 2.00 GiB, 2.04 GiB reads "2.0 GiB" on both sides with one decimal, so the second
    // round returns "2.04 GiB".
    for (int decimals = 1; decimals <= 3; ++decimals) {
        const std::string text = inUnits(bytes, decimals);
        // An other of 0 means nothing to compare with; an equal one could never be told apart, so
        // one decimal will do.
        if (other == 0 || other == bytes || text != inUnits(other, decimals)) return text;
    }
    // Reached when three decimals still match: 1073741825 and 1073741824 are both "1.000 GiB", so
    // the exact count is given.
    return std::to_string(bytes) + " bytes";
}

// Each round handles a stop, fills free places, reads the status pipes and reaps ended workers, in
// that order. It returns when no job is left to start or retry and no worker is left.
BatchResult runBatch(std::size_t jobCount, int parallel, std::uint64_t maxMemory, const JobWork& work,
                     const BatchEvents& events, std::uint32_t maxCpuSeconds) {
    BatchResult result;
    // With 0 no worker could ever start, and the loop below would not end.
    if (parallel < 1) parallel = 1;
    BatchSignalGuard signals;
    MemoryAdmission admission(maxMemory, workerOwnMemory);
    std::vector<Worker> workers;  // in the order they started
    std::size_t next = 0;
    std::deque<std::size_t> toRetry;  // jobs whose worker was stopped to free memory, run again first

    auto publishWorkers = [&] {
        std::vector<pid_t> running;
        for (const Worker& worker : workers) {
            if (!worker.ended) running.push_back(worker.pid);
        }
        signals.publishWorkers(running);
    };
    // The pointer holds only until workers grows or shrinks.
    auto findWorker = [&](WorkerId pid) -> Worker* {
        for (Worker& worker : workers) {
            if (worker.pid == pid) return &worker;
        }
        return nullptr;
    };
    // Called after each accepted request and each worker's end, the moments when a waiting request
    // may become grantable. A worker killed here stays in the list until its pipe closes, and is
    // then queued again.
    auto admit = [&] {
        const AdmissionDecisions decisions = admission.decide();
        for (WorkerId granted : decisions.granted) {
            if (Worker* worker = findWorker(granted)) answer(*worker, memoryGranted);
        }
        if (decisions.toStop) ::kill(static_cast<pid_t>(*decisions.toStop), SIGKILL);
    };
    auto handleLine = [&](Worker& worker, const std::string& line) {
        const std::optional<WorkerMessage> message = decodeWorkerMessage(line);
        if (!message) return;
        switch (message->kind) {
            case WorkerMessageKind::reserve:
            case WorkerMessageKind::reserveWithMore:
                // False means the request can never be met, so it is refused at once. Otherwise
                // the worker stays blocked in reserveMemory until some call of admit grants it.
                if (!admission.request(worker.pid, message->bytes,
                                       message->kind == WorkerMessageKind::reserveWithMore)) {
                    answer(worker, memoryRefused);
                } else {
                    admit();
                }
                break;
            case WorkerMessageKind::note:
                if (events.note) events.note(worker.job, message->text);
                break;
            case WorkerMessageKind::error:
                // Only kept here; the job is reported once, when its worker is reaped.
                worker.error = message->text;
                break;
            case WorkerMessageKind::done:
                worker.reportedDone = true;
                break;
            case WorkerMessageKind::finishing:
                worker.finishing = true;
                break;
        }
    };
    auto spawn = [&](std::size_t job) -> bool {
        FileDescriptor statusRead, statusWrite, grantRead, grantWrite;
        if (!openPipe(statusRead, statusWrite) || !openPipe(grantRead, grantWrite)) return false;
        // Output still buffered would be copied into the child and could appear twice.
        std::fflush(nullptr);
        // Until the child has its own handlers, a stop signal would only set the child's copy of
        // the stop flag, and its job would run on: the signals wait, blocked, across the fork.
        const sigset_t stops = stopSignalSet();
        sigset_t before;
        ::sigprocmask(SIG_BLOCK, &stops, &before);
        // Taken before the fork, so that the child can compare it with getppid and notice a parent
        // that has already died.
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid != 0) ::sigprocmask(SIG_SETMASK, &before, nullptr);
        if (pid == 0) {
            // A copy of another worker's grantWrite held here would keep that worker from seeing
            // end of file once the tool is gone.
            for (Worker& other : workers) {
                other.statusRead.reset();
                other.grantWrite.reset();
            }
            statusRead.reset();
            grantWrite.reset();
            runWorker(job, statusWrite.release(), grantRead.release(), maxMemory, maxCpuSeconds, work, parent, before);
        }
        if (pid < 0) return false;
        ::setpgid(pid, pid);  // as the worker does, whichever comes first
        Worker worker;
        worker.pid = pid;
        worker.job = job;
        // The parent keeps only its own two ends. End of file on statusRead, the sign that a
        // worker ended, comes only when no copy of the write end is open.
        worker.statusRead = std::move(statusRead);
        worker.grantWrite = std::move(grantWrite);
        workers.push_back(std::move(worker));
        // Registered before the loop can read the worker's first request.
        admission.workerStarted(pid);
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
        if (signals.stopRequested() && !stopping) {
            stopping = true;
            stoppedAt = std::chrono::steady_clock::now();
            result.interrupted = true;
            for (const Worker& worker : workers) ::kill(worker.pid, SIGTERM);
        }
        // Checked once a round, and poll waits at most 200 ms, so stragglers are killed roughly 2
        // to 2.2 s after the stop.
        if (stopping && !stragglersKilled && std::chrono::steady_clock::now() - stoppedAt >= stopGrace) {
            stragglersKilled = true;
            for (const Worker& worker : workers) {
                if (!worker.ended && !worker.finishing) ::kill(worker.pid, SIGKILL);
            }
        }
        while (!stopping && (next < jobCount || !toRetry.empty()) &&
               workers.size() < static_cast<std::size_t>(parallel) && admission.roomForAnotherWorker()) {
            const bool retry = !toRetry.empty();
            const std::size_t job = retry ? toRetry.front() : next;
            // The job leaves its queue only after a successful start, so a failed one is still
            // there to try again.
            if (spawn(job)) {
                if (retry) {
                    toRetry.pop_front();
                } else {
                    ++next;
                }
                continue;
            }
            if (!workers.empty()) break;  // no process to be had now; retry when one ends
            // With no worker running, no end of one could free a process, so the job fails rather
            // than being tried forever.
            ++result.failed;
            if (events.finished)
                events.finished(job, false, std::string("cannot start a worker: ") + std::strerror(errno));
            if (retry) {
                toRetry.pop_front();
            } else {
                ++next;
            }
        }
        if (stopping) {
            // The jobs never started, or stopped to be run again, are counted, not reported one by one.
            result.notStarted += toRetry.size() + (jobCount - next);
            // This block runs every round while stopping. With 10 jobs and next at 6 it adds 4 the
            // first time and 0 after that.
            toRetry.clear();
            next = jobCount;
        }

        // watched[i] belongs to workers[i], so workers must not change before the read loop is
        // over; ended ones are removed in a loop of their own.
        std::vector<pollfd> watched;
        for (const Worker& worker : workers) watched.push_back({worker.statusRead.get(), POLLIN, 0});
        const int ready = ::poll(watched.data(), watched.size(), 200);
        if (ready > 0) {
            for (std::size_t i = 0; i < watched.size(); ++i) {
                if (!(watched[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                Worker& worker = workers[i];
                char buffer[4096];
                // One read a round is enough: poll reports what remains next time, and end of file
                // comes only after the last line has been read.
                const ssize_t got = ::read(worker.statusRead.get(), buffer, sizeof buffer);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) {
                    worker.ended = true;
                    continue;
                }
                worker.lines.append(buffer, static_cast<std::size_t>(got));
                while (std::optional<std::string> line = worker.lines.nextLine()) handleLine(worker, *line);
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
            worker.statusRead.reset();
            worker.grantWrite.reset();
            // Asked before workerEnded, while the worker is still registered.
            const bool stoppedToRetry = admission.stoppedToRetry(worker.pid);
            admission.workerEnded(worker.pid);
            // Must be the last use of worker: after the erase the reference no longer names it.
            // The memory it gave back may let a waiting request through.
            const auto forget = [&] {
                workers.erase(workers.begin() + static_cast<std::ptrdiff_t>(i));
                admit();
            };
            // During a stop it is not queued again; having died of SIGKILL, it is counted as
            // stopped below.
            if (stoppedToRetry && !stopping) {
                toRetry.push_back(worker.job);
                forget();
                continue;
            }
            const bool exitedCleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            const bool ok = worker.reportedDone && exitedCleanly;
            // Only death by a signal counts as stopped. A worker that reports an error and exits
            // during the grace counts as failed.
            if (!ok && stopping && WIFSIGNALED(status)) {
                ++result.stopped;
                if (events.cleanUp) events.cleanUp(worker.job, worker.pid);
                if (events.stopped) events.stopped(worker.job);
                forget();
                continue;
            }
            std::string error = worker.error;
            // Death by a signal outranks a message sent earlier, which may not say why the worker
            // ended.
            if (!ok && (error.empty() || !WIFEXITED(status))) error = describeExit(status);
            finish(worker, ok, error);
            forget();
        }
        if (events.tick) events.tick();
    }
    return result;
}

}  // namespace zrvscale
