// Batches through the real binary: one bad file costs only itself; clashing outputs stop everything.
#include "cli_run.h"

namespace zrvscale::testing {
namespace {

const std::string pluginArgument = "--plugin=" ZRV_MODULE_PATH;

TEST(Batch, OneBrokenFileDoesNotStopTheOthers) {
    ScratchDirectory scratch;
    ::mkdir((scratch / "out").c_str(), 0755);
    std::vector<std::string> arguments = {pluginArgument, "-j", "3", "-s", "50%", "-o", scratch / "out"};
    for (const char* name : {"a.ppm", "b.png", "c.jpg", "d.pgm"}) {
        writeImage(scratch / name, makeNoise(20, 10, std::string(name) == "d.pgm" ? 1 : 3));
        arguments.push_back(scratch / name);
    }
    writeBytes(scratch / "broken.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0});
    arguments.insert(arguments.begin() + 8, scratch / "broken.png");

    const ToolRun run = runZrvscale(arguments);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.errors.find("broken.png"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("4 done, 1 failed"), std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.find('\r'), std::string::npos) << "a progress line on a stderr that is no terminal";
    EXPECT_EQ(listDirectory(scratch / "out"), (std::set<std::string>{"a.ppm", "b.png", "c.jpg", "d.pgm"}));
    EXPECT_EQ(readImage(scratch / "out/b.png").width, 10);
}

TEST(Batch, FormatOptionRenamesTheOutputs) {
    ScratchDirectory scratch;
    writeImage(scratch / "a.ppm", makeNoise(20, 10, 3));
    writeImage(scratch / "b.jpg", makeNoise(20, 10, 3));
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
    const ToolRun run = runZrvscale({pluginArgument, "-s", "4x4", "-o", scratch / "out", scratch / "z.ppm",
                                     scratch / "one/x.ppm", scratch / "two/x.ppm"});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_NE(run.errors.find("would both write"), std::string::npos) << run.errors;
    EXPECT_TRUE(listDirectory(scratch / "out").empty());
}

}  // namespace
}  // namespace zrvscale::testing
