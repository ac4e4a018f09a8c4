// The built module exports REALPluginMain and nothing else: no engine, pixel or standard-library
// symbol may leak into the host's namespace.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

// Lists the dynamic symbols the built module defines by running the tool at `ZRV_NM`, and compares
// the names with the single expected one. The tool's output comes back through a pipe, and a
// non-zero exit fails the test before any parsing.
extern char** environ;

namespace {

// Runs a program with the given arguments (no shell) and gives its standard output.
bool runAndCapture(const std::vector<std::string>& arguments, std::string& output) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    // Does not search PATH, so the first argument must be a path to the program.
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must go before reading, or `read` would never report the end and the
    // loop would hang.
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        return false;
    }
    char chunk[4096];
    ssize_t got = 0;
    while ((got = read(pipeEnds[0], chunk, sizeof chunk)) > 0) output.append(chunk, static_cast<std::size_t>(got));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ModuleExports, OnlyREALPluginMain) {
    std::string listing;
    ASSERT_TRUE(runAndCapture({ZRV_NM, "-D", "--defined-only", ZRV_MODULE_PATH}, listing))
        << ZRV_NM << " could not read " << ZRV_MODULE_PATH;

    std::vector<std::string> exported;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        // The name is the last word: "0000000000001139 T REALPluginMain" gives REALPluginMain.
        // Without a space, `npos` + 1 wraps to 0 and the whole line is kept.
        exported.push_back(line.substr(line.find_last_of(' ') + 1));
    }
    EXPECT_EQ(exported, std::vector<std::string>{"REALPluginMain"}) << listing;
}

}  // namespace
