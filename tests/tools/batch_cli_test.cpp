// Batches through the real binary: one bad file costs only itself; clashing outputs stop everything.
#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "cli_run.h"

namespace zrvscale::testing {
namespace {

// Drives the zrvscale binary over several inputs and judges it from outside, by exit status,
// stderr text and the files found afterwards. Each test fills its own ScratchDirectory, passes an
// argument list to the tool and checks the returned ToolRun. The statuses told apart are 0 for
// success, 1 for a failed job, 2 for a request refused with nothing written, and 130 for a stopped
// batch. Most tests use runZrvscale; the SIGTERM test needs startZrvscale and finishZrvscale apart
// to act in between, and the install test to name another program.
const std::string pluginArgument = "--plugin=" ZRV_MODULE_PATH;

TEST(Batch, OneBrokenFileDoesNotStopTheOthers) {
    ScratchDirectory scratch;
    ::mkdir((scratch / "out").c_str(), 0755);
    std::vector<std::string> arguments = {pluginArgument, "-j", "3", "-s", "50%", "-o", scratch / "out"};
    for (const char* name : {"a.ppm", "b.png", "c.jpg", "d.pgm"}) {
        writeImage(scratch / name, makeNoise(20, 10, std::string(name) == "d.pgm" ? 1 : 3));
        arguments.push_back(scratch / name);
    }
    // The eight signature bytes are right and only two more follow, so the file looks like a PNG
    // but ends before its first chunk is complete.
    writeBytes(scratch / "broken.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0});
    // Seven option arguments and a.ppm come first, so index 8 puts the broken file between a.ppm
    // and b.png: good jobs stand on both sides of it.
    arguments.insert(arguments.begin() + 8, scratch / "broken.png");

    const ToolRun run = runZrvscale(arguments);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.errors.find("broken.png"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("4 done, 1 failed"), std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.find('\r'), std::string::npos) << "a progress line on a stderr that is no terminal";
    // The exact set also rules out a broken.png and any temporary file left in the output
    // directory.
    EXPECT_EQ(listDirectory(scratch / "out"), (std::set<std::string>{"a.ppm", "b.png", "c.jpg", "d.pgm"}));
    EXPECT_EQ(readImage(scratch / "out/b.png").width, 10);
}

// Largest files first, so that a large one never runs alone at the end: one worker shows the
// order in its notes, each told as its file is written.
TEST(Batch, TakesTheLargestFilesFirst) {
    ScratchDirectory scratch;
    std::vector<std::string> arguments = {pluginArgument, "-j",   "1",  "-s",        "50%",
                                          "--format",     "jpeg", "-o", scratch.path};
    for (const auto& [name, side] :
         {std::pair{"small.png", 8}, std::pair{"large.png", 64}, std::pair{"medium.png", 24}}) {
        writeImage(scratch / name, makeNoise(side, side, 4));  // noisy alpha: each JPEG notes its flattening
        arguments.push_back(scratch / name);
    }
    const ToolRun run = runZrvscale(arguments);
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    const std::size_t large = run.errors.find("large.png: note"), medium = run.errors.find("medium.png: note"),
                      small = run.errors.find("small.png: note");
    ASSERT_NE(small, std::string::npos) << run.errors;
    EXPECT_LT(large, medium) << run.errors;
    EXPECT_LT(medium, small) << run.errors;
}

TEST(Batch, FormatOptionRenamesTheOutputs) {
    ScratchDirectory scratch;
    writeImage(scratch / "a.ppm", makeNoise(20, 10, 3));
    writeImage(scratch / "b.jpg", makeNoise(20, 10, 3));
    // Width 5 from 20x10 gives a height of 2.5, which the checks below expect rounded up to 3. The
    // outputs land beside the inputs, under names that differ only by extension.
    const ToolRun run = runZrvscale({pluginArgument, "-q", "--format", "png", "-s", "5x", "-o", scratch.path,
                                     scratch / "a.ppm", scratch / "b.jpg"});
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(readImage(scratch / "a.png").height, 3);
    EXPECT_EQ(readImage(scratch / "b.png").height, 3);
}

TEST(Batch, ClashingOutputNamesWriteNothing) {
    ScratchDirectory scratch;
    ::mkdir((scratch / "one").c_str(), 0755);
    ::mkdir((scratch / "two").c_str(), 0755);
    ::mkdir((scratch / "out").c_str(), 0755);
    writeImage(scratch / "one/x.ppm", makeNoise(8, 8, 3));
    writeImage(scratch / "two/x.ppm", makeNoise(8, 8, 3));
    writeImage(scratch / "z.ppm", makeNoise(8, 8, 3));
    // z.ppm clashes with nothing and is listed first, so an empty output directory shows that
    // names are compared before any job writes.
    const ToolRun run = runZrvscale({pluginArgument, "-s", "4x4", "-o", scratch / "out", scratch / "z.ppm",
                                     scratch / "one/x.ppm", scratch / "two/x.ppm"});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_NE(run.errors.find("would both write"), std::string::npos) << run.errors;
    EXPECT_TRUE(listDirectory(scratch / "out").empty());
}

// A batch stopped by SIGTERM ends with status 130 once its workers are stopped: no temporary file
// is left, every output there is whole, and one line says what was done and what not, -q or
// not. So does one stopped by Ctrl-C's SIGINT that was started with SIGTERM ignored, as some job
// runners start their jobs: its workers stop all the same.
TEST(Batch, StoppedBatchEndsWith130AndLeavesNoPartialOutput) {
    for (bool quiet : {false, true}) {
        const int signal = quiet ? SIGINT : SIGTERM;
        SCOPED_TRACE(::strsignal(signal));
        ScratchDirectory scratch;
        ::mkdir((scratch / "out").c_str(), 0755);
        std::vector<std::string> arguments = {pluginArgument, "-j",   "1",  "-f",           "lanczos8",
                                              "-s",           "300%", "-o", scratch / "out"};
        if (quiet) arguments.push_back("-q");
        for (int i = 0; i < 8; ++i) {
            const std::string name = "in" + std::to_string(i) + ".ppm";
            writeImage(scratch / name, makeNoise(600, 400, 3, 77u + static_cast<std::uint32_t>(i)));
            arguments.push_back(scratch / name);
        }
        const StartedTool started = startZrvscale(arguments, ZRVSCALE_PATH, [signal] {
            if (signal == SIGINT) ::signal(SIGTERM, SIG_IGN);
        });
        for (int waited = 0; listDirectory(scratch / "out").empty() && waited < 12000; ++waited) ::usleep(10000);
        ::kill(started.pid, signal);
        const ToolRun run = finishZrvscale(started);
        EXPECT_EQ(run.exitStatus, 130) << run.errors;
        const std::set<std::string> written = listDirectory(scratch / "out");
        EXPECT_LT(written.size(), 8u) << "the batch ended before the signal";
        for (const std::string& name : written) {
            ASSERT_NE(name[0], '.') << "left behind: " << name;
            EXPECT_EQ(readImage(scratch / ("out/" + name)).width, 1800) << name;
        }
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
        EXPECT_NE(run.errors.find("zrvscale: interrupted: "), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find("not started"), std::string::npos) << run.errors;
    }
}

// The processes whose parent is `parent`.
std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> children;
    DIR* proc = ::opendir("/proc");
    while (const dirent* entry = proc ? ::readdir(proc) : nullptr) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream status("/proc/" + std::string(entry->d_name) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("PPid:", 0) == 0 && std::atoi(line.c_str() + 5) == parent) children.push_back(pid);
        }
    }
    if (proc) ::closedir(proc);
    return children;
}

// The tool and its worker killed with SIGKILL while the worker writes its 36 MB output: nothing is
// left, the file being written had no name. A named temporary file that a killed writer of an
// earlier run left (its process gone) is removed by the next run writing into the directory; a
// live writer's is not.
TEST(Batch, AKilledToolLeavesNothingBehind) {
    ScratchDirectory scratch;
    writeImage(scratch / "in.ppm", makeNoise(200, 150, 3));
    const StartedTool started =
        startZrvscale({pluginArgument, "-f", "box", "-s", "4000x3000", scratch / "in.ppm", scratch / "out.ppm"});
    bool caught = false;
    for (int waited = 0; !caught && waited < 200000 && !fileExists(scratch / "out.ppm"); ++waited) {
        for (pid_t worker : childrenOf(started.pid)) {
            if (!holdsUnnamedFileIn(worker, scratch.path)) continue;
            ::kill(worker, SIGKILL);
            ::kill(started.pid, SIGKILL);
            caught = true;
        }
        ::usleep(50);
    }
    finishZrvscale(started);
    ASSERT_TRUE(caught) << "the write was not caught halfway";
    EXPECT_EQ(listDirectory(scratch.path), std::set<std::string>{"in.ppm"});

    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    writeBytes(temporaryPathFor(scratch / "old.ppm", gone), {1, 2, 3});
    writeBytes(temporaryPathFor(scratch / "busy.ppm", ::getpid()), {1, 2, 3});
    const ToolRun run = runZrvscale({pluginArgument, "-s", "4x4", scratch / "in.ppm", scratch / "small.ppm"});
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_EQ(listDirectory(scratch.path),
              (std::set<std::string>{"in.ppm", "small.ppm", temporaryPathFor("busy.ppm", ::getpid())}));
}

// Names reach the terminal with their control characters and bytes that are no UTF-8 escaped, in
// error lines too: ESC and BEL, CSI as the C1 character U+009B and as the lone byte 0x9B.
TEST(Batch, ErrorLinesShowNoControlCharacters) {
    ScratchDirectory scratch;
    const std::string name =
        "bad\033]0;title\a\xc2\x9b"
        "2J\x9b"
        "2J.png";
    writeBytes(scratch / name, {'n', 'o'});
    const ToolRun run = runZrvscale({pluginArgument, "-s", "4x4", scratch / name, scratch / "out.png"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.errors.find_first_of("\033\a\x9b"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("bad\\x1b]0;title\\x07\\xc2\\x9b2J\\x9b2J.png"), std::string::npos) << run.errors;
}

// -q keeps the notes of a written output to itself.
TEST(Batch, QuietPrintsNoNotes) {
    ScratchDirectory scratch;
    Image clear = makeNoise(8, 8, 4);
    // Byte 3 is the alpha of the first pixel. Clearing it makes sure the image is not opaque, so a
    // JPEG output has to be flattened, which earns a note.
    clear.pixels[3] = 0;
    writeImage(scratch / "in.png", clear);
    const ToolRun noted = runZrvscale({pluginArgument, "-s", "4x4", scratch / "in.png", scratch / "out.jpg"});
    ASSERT_EQ(noted.exitStatus, 0) << noted.errors;
    EXPECT_NE(noted.errors.find("note:"), std::string::npos) << noted.errors;
    // The same job again with -q: the first run has shown that there is a note to suppress.
    const ToolRun quiet = runZrvscale({pluginArgument, "-q", "-s", "4x4", scratch / "in.png", scratch / "out.jpg"});
    EXPECT_EQ(quiet.exitStatus, 0);
    EXPECT_EQ(quiet.errors, "");
}

// Installed as `cmake --install` lays it out (bin/zrvscale, lib/scalingzrv/), the tool finds its
// module with no --plugin.
TEST(Installed, FindsItsModuleInTheInstallLayout) {
    ScratchDirectory scratch;
    ASSERT_EQ(::mkdir((scratch / "bin").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((scratch / "lib").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((scratch / "lib/scalingzrv").c_str(), 0755), 0);
    // writeBytes carries over only the contents, so the mode is set afterwards; without the
    // execute bit execv could not start the copied tool.
    const auto copyFile = [](const std::string& from, const std::string& to) {
        writeBytes(to, readBytes(from));
        ASSERT_EQ(::chmod(to.c_str(), 0755), 0);
    };
    copyFile(ZRVSCALE_PATH, scratch / "bin/zrvscale");
    copyFile(ZRV_MODULE_PATH, scratch / "lib/scalingzrv/ScalingZRV.so");
    copyFile(ZRV_GWORLD_PATH, scratch / "lib/scalingzrv/libzrv_gworld.so");
    writeImage(scratch / "in.ppm", makeNoise(8, 8, 3));
    const ToolRun run =
        finishZrvscale(startZrvscale({"-s", "4x4", scratch / "in.ppm", scratch / "out.png"}, scratch / "bin/zrvscale"));
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_EQ(readImage(scratch / "out.png").width, 4);
}

}  // namespace
}  // namespace zrvscale::testing
