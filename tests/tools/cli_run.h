#pragma once
// The real zrvscale binary (its path given by the build) run with its exit status and stderr.
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>

#include <functional>

#include "tool_fixtures.h"

namespace zrvscale::testing {

struct ToolRun {
    int exitStatus = -1;
    std::string errors;                   // stderr
    std::uint64_t peakResidentBytes = 0;  // of zrvscale or its largest worker
};

// zrvscale started with arguments, stdout discarded, stderr going to a file (not a terminal, so no
// progress line); finishZrvscale waits for it.
struct StartedTool {
    pid_t pid = -1;
    int errorsFile = -1;
    std::string errorsPath;
};

// Files for the program's standard input and output; empty: no input (/dev/null), output discarded.
struct StandardStreams {
    std::string input;
    std::string output;
};

// inChild, when given, runs in the child before the program starts (to drop privileges, say).
inline StartedTool startZrvscale(const std::vector<std::string>& arguments, const std::string& program = ZRVSCALE_PATH,
                                 const std::function<void()>& inChild = {}, const StandardStreams& streams = {}) {
    char errorsPath[] = "/tmp/zrvscale-stderr-XXXXXX";
    StartedTool started;
    started.errorsFile = ::mkstemp(errorsPath);
    started.errorsPath = errorsPath;
    started.pid = ::fork();
    if (started.pid == 0) {
        const int output = streams.output.empty() ? ::open("/dev/null", O_WRONLY)
                                                  : ::open(streams.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(output, STDOUT_FILENO);
        const int input = ::open(streams.input.empty() ? "/dev/null" : streams.input.c_str(), O_RDONLY);
        ::dup2(input, STDIN_FILENO);
        ::dup2(started.errorsFile, STDERR_FILENO);
        // The peak resident memory measured is the tool's, not that of the test process this
        // child began as: its free heap is given back, and the peak reset to what is resident now
        // ("5", Linux 4.0 on).
        ::malloc_trim(0);
        const int peak = ::open("/proc/self/clear_refs", O_WRONLY);
        if (peak >= 0 && ::write(peak, "5", 1) == 1) ::close(peak);
        if (inChild) inChild();
        std::vector<char*> argv;
        std::string name = program;
        argv.push_back(name.data());
        std::vector<std::string> copies = arguments;
        for (std::string& argument : copies) argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execv(name.c_str(), argv.data());
        ::_exit(127);
    }
    return started;
}

// Waits for a started zrvscale; one that hangs is killed after two minutes, so that the test fails
// instead of waiting for ever.
inline ToolRun finishZrvscale(const StartedTool& started) {
    constexpr int hangSeconds = 120;
    ToolRun run;
    int status = 0;
    bool hung = false;
    rusage usage{};  // of the tool and the workers it waited for
    for (int waited = 0; ::wait4(started.pid, &status, WNOHANG, &usage) == 0; ++waited) {
        if (waited == hangSeconds * 100) {
            hung = true;
            ::kill(started.pid, SIGKILL);
            ::wait4(started.pid, &status, 0, &usage);
            break;
        }
        ::usleep(10000);
    }
    run.peakResidentBytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ::close(started.errorsFile);
    const std::vector<std::uint8_t> errors = readBytes(started.errorsPath);
    run.errors.assign(errors.begin(), errors.end());
    if (hung) run.errors += "(zrvscale did not end within " + std::to_string(hangSeconds) + " s and was killed)";
    ::unlink(started.errorsPath.c_str());
    return run;
}

inline ToolRun runZrvscale(const std::vector<std::string>& arguments, const StandardStreams& streams = {}) {
    return finishZrvscale(startZrvscale(arguments, ZRVSCALE_PATH, {}, streams));
}

}  // namespace zrvscale::testing
