#include "batch_signals.h"

#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <unistd.h>

#include <cerrno>

namespace zrvscale {
namespace {

volatile sig_atomic_t stopRequestedFlag = 0;
void onStopSignal(int) { stopRequestedFlag = 1; }

constexpr std::size_t mostWorkers = 4096;
pid_t suspendableWorkers[mostWorkers];
volatile sig_atomic_t suspendableWorkerCount = 0;

sigset_t suspendSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : suspendSignals) sigaddset(&set, signal);
    return set;
}

void onSuspend(int signal) {
    const int savedErrno = errno;
    const sig_atomic_t count = suspendableWorkerCount;
    for (sig_atomic_t i = 0; i < count; ++i) ::kill(suspendableWorkers[i], SIGSTOP);
    struct sigaction defaultAction {
    }, handler{};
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

}  // namespace

sigset_t stopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : stopSignals) sigaddset(&set, signal);
    return set;
}

BatchSignalGuard::BatchSignalGuard() {
    stopRequestedFlag = 0;
    suspendableWorkerCount = 0;
    struct sigaction stop {
    }, ignore{}, suspend{};
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    for (std::size_t i = 0; i < std::size(stopSignals); ++i) {
        ::sigaction(stopSignals[i], nullptr, &oldStops_[i]);
        if (oldStops_[i].sa_handler != SIG_IGN) ::sigaction(stopSignals[i], &stop, nullptr);
    }
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &oldPipe_);
    suspend.sa_handler = onSuspend;
    sigemptyset(&suspend.sa_mask);
    for (std::size_t i = 0; i < std::size(suspendSignals); ++i) {
        ::sigaction(suspendSignals[i], nullptr, &oldSuspends_[i]);
        if (oldSuspends_[i].sa_handler == SIG_DFL) ::sigaction(suspendSignals[i], &suspend, nullptr);
    }
}

BatchSignalGuard::~BatchSignalGuard() {
    for (std::size_t i = 0; i < std::size(stopSignals); ++i) ::sigaction(stopSignals[i], &oldStops_[i], nullptr);
    for (std::size_t i = 0; i < std::size(suspendSignals); ++i) {
        ::sigaction(suspendSignals[i], &oldSuspends_[i], nullptr);
    }
    ::sigaction(SIGPIPE, &oldPipe_, nullptr);
}

bool BatchSignalGuard::stopRequested() const { return stopRequestedFlag != 0; }

void BatchSignalGuard::publishWorkers(const std::vector<pid_t>& workers) {
    // With the suspend handler held off, so that it never sees the list half written.
    const sigset_t suspends = suspendSignalSet();
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &suspends, &before);
    std::size_t count = 0;
    for (pid_t worker : workers) {
        if (count < mostWorkers) suspendableWorkers[count++] = worker;
    }
    suspendableWorkerCount = static_cast<sig_atomic_t>(count);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

void enterWorkerProcess(pid_t parent, const sigset_t& parentMask) {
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
    ::sigprocmask(SIG_SETMASK, &parentMask, nullptr);
}

}  // namespace zrvscale
