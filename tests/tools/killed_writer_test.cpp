// A writer killed with SIGKILL halfway through its output leaves nothing where the file system
// takes unnamed files; where it must name its temporary file, the next run removes what is left.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "tool_fixtures.h"
#include "tools/zrvscale/image_files.h"

namespace zrvscale::testing {
namespace {

// A child writing 64 MB to path, killed as soon as `writing` says it is at it; false when the child
// finished first.
bool killWhileWriting(const std::string& path, TemporaryFile temporary, const std::function<bool(pid_t)>& writing) {
    const pid_t child = ::fork();
    if (child == 0) {
        std::string error;
        writeFileReplacing(path, std::vector<std::uint8_t>(64 << 20, 0x5A), error, true, temporary);
        ::_exit(0);
    }
    bool caught = false;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (writing(child)) {
            ::kill(child, SIGKILL);
            caught = true;
            break;
        }
        ::usleep(100);
    }
    if (caught) ::waitpid(child, &status, 0);
    return caught && WIFSIGNALED(status);
}

TEST(KilledWriter, LeavesNothingWithAnUnnamedTemporaryFile) {
    ScratchDirectory scratch;
    ASSERT_TRUE(killWhileWriting(scratch / "out.ppm", TemporaryFile::unnamedWherePossible, [&](pid_t child) {
        return holdsUnnamedFileIn(child, scratch.path);
    })) << "the write was not caught halfway";
    EXPECT_EQ(listDirectory(scratch.path), std::set<std::string>{});
}

// Named, the temporary file stays when its writer is killed; removing stale ones takes exactly
// those of writers that are gone: not a live writer's, not a directory, not another name.
TEST(KilledWriter, LeavesANamedTemporaryThatIsRemovedOnceItsProcessIsGone) {
    ScratchDirectory scratch;
    pid_t killed = 0;
    ASSERT_TRUE(killWhileWriting(scratch / "out.ppm", TemporaryFile::named, [&](pid_t child) {
        killed = child;
        return fileExists(temporaryPathFor(scratch / "out.ppm", child));
    })) << "the write was not caught halfway";
    const std::string leftover = temporaryPathFor(scratch / "out.ppm", killed);
    ASSERT_TRUE(fileExists(leftover));

    const std::string live = temporaryPathFor(scratch / "live.ppm", ::getpid());
    writeBytes(live, {1});
    const std::string folder = temporaryPathFor(scratch / "folder.ppm", killed);
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    writeBytes(scratch / "notes.zrvscale-1.txt", {1});
    removeStaleTemporaries(scratch.path);
    EXPECT_FALSE(fileExists(leftover));
    EXPECT_TRUE(fileExists(live));
    EXPECT_TRUE(fileExists(folder));
    EXPECT_TRUE(fileExists(scratch / "notes.zrvscale-1.txt"));
}

}  // namespace
}  // namespace zrvscale::testing
