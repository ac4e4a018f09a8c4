#pragma once
// How a batch meets signals. The tool takes the stop signals (Ctrl-C, a kill, the terminal or
// connection going away) for itself and stops its workers; job control's suspends (Ctrl-Z, and a
// background tool at the terminal) stop the workers with it and continue them with it. Workers run
// in process groups of their own, so that signals for the tool's group reach the tool alone, with
// the stop signals at their defaults whatever the tool inherited.
#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <iterator>
#include <vector>

namespace zrvscale {

inline constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};
inline constexpr int suspendSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

sigset_t stopSignalSet();

// While it lives: a stop signal sets stopRequested instead of ending the tool (one the tool was
// started with ignored, under nohup or as SIGINT in a script's background job, stays ignored);
// SIGPIPE is ignored; a suspend stops the published workers and the tool, and a continue goes on
// with both. Its end puts every handler back as it found it. One at a time.
class BatchSignalGuard {
public:
    BatchSignalGuard();
    ~BatchSignalGuard();
    BatchSignalGuard(const BatchSignalGuard&) = delete;
    BatchSignalGuard& operator=(const BatchSignalGuard&) = delete;

    bool stopRequested() const;
    // The workers a suspend stops: those still running. A worker leaves the list before it is
    // reaped, while its process id is still its own.
    void publishWorkers(const std::vector<pid_t>& workers);

private:
    struct sigaction oldStops_[std::size(stopSignals)] = {};
    struct sigaction oldSuspends_[std::size(suspendSignals)] = {};
    struct sigaction oldPipe_ = {};
};

// The first thing a new worker does: a process group of its own, the stop and suspend signals at
// their defaults, death with the tool (Linux), and then the parent's signal mask, which the fork
// had the stop signals blocked in. Ends the process when its parent is already gone.
void enterWorkerProcess(pid_t parent, const sigset_t& parentMask);

}  // namespace zrvscale
