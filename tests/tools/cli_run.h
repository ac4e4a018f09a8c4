#pragma once
// The real zrvscale binary (its path given by the build) run with its exit status and stderr.
#include <signal.h>

#include "tool_fixtures.h"

namespace zrvscale::testing {

struct ToolRun {
    int exitStatus = -1;
    std::string errors;  // stderr
};

// Runs zrvscale with arguments, stdout discarded, stderr captured (not a terminal, so no progress).
// A run that hangs is killed after two minutes, so that the test fails instead of waiting for ever.
inline ToolRun runZrvscale(const std::vector<std::string>& arguments) {
    constexpr int hangSeconds = 120;
    char errorsPath[] = "/tmp/zrvscale-stderr-XXXXXX";
    const int errorsFile = ::mkstemp(errorsPath);
    ToolRun run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int nothing = ::open("/dev/null", O_WRONLY);
        ::dup2(nothing, STDOUT_FILENO);
        ::dup2(errorsFile, STDERR_FILENO);
        std::vector<char*> argv;
        std::string program = ZRVSCALE_PATH;
        argv.push_back(program.data());
        std::vector<std::string> copies = arguments;
        for (std::string& argument : copies) argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    bool hung = false;
    for (int waited = 0; ::waitpid(pid, &status, WNOHANG) == 0; ++waited) {
        if (waited == hangSeconds * 100) {
            hung = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        ::usleep(10000);
    }
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ::close(errorsFile);
    const std::vector<std::uint8_t> errors = readBytes(errorsPath);
    run.errors.assign(errors.begin(), errors.end());
    if (hung) run.errors += "(zrvscale did not end within " + std::to_string(hangSeconds) + " s and was killed)";
    ::unlink(errorsPath);
    return run;
}

}  // namespace zrvscale::testing
