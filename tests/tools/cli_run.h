#pragma once
// The real zrvscale binary (its path given by the build) run with its exit status and stderr.
#include <signal.h>

#include <functional>

#include "tool_fixtures.h"

namespace zrvscale::testing {

struct ToolRun {
    int exitStatus = -1;
    std::string errors;  // stderr
};

// zrvscale started with arguments, stdout discarded, stderr going to a file (not a terminal, so no
// progress line); finishZrvscale waits for it.
struct StartedTool {
    pid_t pid = -1;
    int errorsFile = -1;
    std::string errorsPath;
};

// inChild, when given, runs in the child before the program starts (to drop privileges, say).
inline StartedTool startZrvscale(const std::vector<std::string>& arguments, const std::string& program = ZRVSCALE_PATH,
                                 const std::function<void()>& inChild = {}) {
    char errorsPath[] = "/tmp/zrvscale-stderr-XXXXXX";
    StartedTool started;
    started.errorsFile = ::mkstemp(errorsPath);
    started.errorsPath = errorsPath;
    started.pid = ::fork();
    if (started.pid == 0) {
        const int nothing = ::open("/dev/null", O_WRONLY);
        ::dup2(nothing, STDOUT_FILENO);
        ::dup2(started.errorsFile, STDERR_FILENO);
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
    for (int waited = 0; ::waitpid(started.pid, &status, WNOHANG) == 0; ++waited) {
        if (waited == hangSeconds * 100) {
            hung = true;
            ::kill(started.pid, SIGKILL);
            ::waitpid(started.pid, &status, 0);
            break;
        }
        ::usleep(10000);
    }
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ::close(started.errorsFile);
    const std::vector<std::uint8_t> errors = readBytes(started.errorsPath);
    run.errors.assign(errors.begin(), errors.end());
    if (hung) run.errors += "(zrvscale did not end within " + std::to_string(hangSeconds) + " s and was killed)";
    ::unlink(started.errorsPath.c_str());
    return run;
}

inline ToolRun runZrvscale(const std::vector<std::string>& arguments) {
    return finishZrvscale(startZrvscale(arguments));
}

}  // namespace zrvscale::testing
