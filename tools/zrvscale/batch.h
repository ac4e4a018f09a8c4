#pragma once
// Runs jobs in worker processes, a few at a time. The plug-in wants every call on one thread and
// keeps process-wide state, so parallel work means separate processes (fork); a worker that dies
// costs only its own job. Workers ask the parent for memory before they take it, and the parent
// holds the sum of what running jobs reserved under one cap: a job waits until there is room, and
// one larger than the whole cap is refused. This is the pool; its parts are the memory's
// bookkeeping (memory_admission.h), the workers' messages (worker_protocol.h) and the signals
// (batch_signals.h).
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zrvscale {

// A worker's end of its pipes to the parent.
struct WorkerChannel {
    int toParent = -1;
    int fromParent = -1;
    std::uint64_t maxMemory = 0;
    std::uint64_t reserved = 0;  // held by this worker so far: its own memory, then what was granted
};

// What a worker process takes of its own before its job takes anything (its private pages and
// page tables: about 230 KiB measured on Linux x86-64), counted under the cap from its start.
inline constexpr std::uint64_t workerOwnMemory = std::uint64_t{256} << 10;

// Blocks until the parent grants bytes more, on top of what the job already holds; false, with the
// reason, when the job can never fit. With moreToFollow the job will ask once more while it holds
// these bytes (a file held before its header tells the rest): the parent serves such jobs' last
// requests first, and when every running job is left waiting on the others' shares, it stops the
// youngest of them, which has written nothing yet, and runs its job again later.
bool reserveMemory(WorkerChannel& channel, std::uint64_t bytes, std::string& error, bool moreToFollow = false);
// A one-line note for the user about this job.
void sendNote(WorkerChannel& channel, const std::string& text);
// From here on a stop signal (Ctrl-C, a kill, a hangup) no longer cuts the job short: it ends and
// reports as it would have. For a job about to put its output in place, so that a stop never
// leaves an output written but reported as not, nor a job's notes lost.
void finishEvenIfStopped();

// Between these two, SIGBUS (a mapped file that shrank, or failed to read, under the job) ends the
// job as failed with reason, as if the work had returned that error, instead of killing the worker.
void failJobOnBusError(WorkerChannel& channel, const char* reason);
void endFailingJobOnBusError();

// The work of one job, run in its worker; false with the reason when the job failed.
using JobWork = std::function<bool(std::size_t job, WorkerChannel& channel, std::string& error)>;

struct BatchEvents {
    std::function<void(std::size_t job)> started;
    std::function<void(std::size_t job, const std::string& text)> note;
    std::function<void(std::size_t job, bool ok, const std::string& error)> finished;
    // Instead of finished, for a job whose worker a stop signal ended before it was done.
    std::function<void(std::size_t job)> stopped;
    std::function<void()> tick;  // a few times a second while work runs
    // After a worker ended without reporting success, with the process id it had, so that
    // whatever it left behind can be removed.
    std::function<void(std::size_t job, pid_t worker)> cleanUp;
};

struct BatchResult {
    std::size_t done = 0;
    std::size_t failed = 0;
    std::size_t stopped = 0;     // running when a stop signal came, and ended by it
    std::size_t notStarted = 0;  // left when a stop signal came
    bool interrupted = false;    // a stop signal: running workers were stopped, no new ones started
};

// maxCpuSeconds, when not 0: the CPU time a job may take; past it the job fails with a message.
BatchResult runBatch(std::size_t jobCount, int parallel, std::uint64_t maxMemory, const JobWork& work,
                     const BatchEvents& events, std::uint32_t maxCpuSeconds = 0);

// Half of the physical memory; the default cap.
std::uint64_t defaultMemoryCap();
int defaultParallelJobs();

// "1.5 GiB", with decimals enough to tell it from `other` where both would read the same, down
// to the byte count.
std::string describeBytes(std::uint64_t bytes, std::uint64_t other = 0);

}  // namespace zrvscale
