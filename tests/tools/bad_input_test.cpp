// Bad inputs and bad requests: one clear line naming the cause, the documented exit status, and
// nothing left behind in the output's directory.
#include <algorithm>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli_run.h"

namespace zrvscale::testing {
namespace {

const std::string pluginArgument = "--plugin=" ZRV_MODULE_PATH;

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void appendChunk(std::vector<std::uint8_t>& png, const char* type, const std::vector<std::uint8_t>& data) {
    auto put32 = [&](std::uint32_t value) {
        for (int i = 0; i < 4; ++i) png.push_back(static_cast<std::uint8_t>(value >> (24 - 8 * i)));
    };
    put32(static_cast<std::uint32_t>(data.size()));
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    put32(crc32(png.data() + start, png.size() - start));
}

// A well-formed PNG header declaring width x height, followed by a token IDAT and IEND.
std::vector<std::uint8_t> pngDeclaring(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    for (std::uint32_t value : {width, height})
        for (int i = 0; i < 4; ++i) header.push_back(static_cast<std::uint8_t>(value >> (24 - 8 * i)));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    appendChunk(png, "IEND", {});
    return png;
}

// A JPEG whose entropy-coded data stops halfway, followed at once by its end marker: the file is
// whole, its pixels are not.
std::vector<std::uint8_t> jpegCutInTheScan(const std::vector<std::uint8_t>& jpeg) {
    std::size_t scan = 0;
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) scan = i;
    std::vector<std::uint8_t> cut(jpeg.begin(), jpeg.begin() + (scan + jpeg.size()) / 2);
    if (cut.back() == 0xFF) cut.pop_back();
    cut.insert(cut.end(), {0xFF, 0xD9});
    return cut;
}

std::vector<std::uint8_t> firstHalf(const std::vector<std::uint8_t>& bytes) {
    return std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2);
}

std::vector<std::uint8_t> encoded(const std::string& extension) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    encodeImage(makeNoise(64, 48, 3), *formatFromPath(extension), 90, bytes, error);
    return bytes;
}

struct BadCase {
    const char* name;
    const char* inputName;
    std::function<std::vector<std::uint8_t>()> inputBytes;  // null: no input file
    std::vector<std::string> options;
    int exitStatus;
    const char* message;  // part of the one line on stderr
};

void PrintTo(const BadCase& bad, std::ostream* out) { *out << bad.name; }

class BadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInput, IsReportedAndLeavesNothingBehind) {
    const BadCase& bad = GetParam();
    ScratchDirectory scratch;
    if (bad.inputBytes) writeBytes(scratch / bad.inputName, bad.inputBytes());
    const std::set<std::string> before = listDirectory(scratch.path);
    std::vector<std::string> arguments = {pluginArgument};
    arguments.insert(arguments.end(), bad.options.begin(), bad.options.end());
    arguments.insert(arguments.end(), {scratch / bad.inputName, scratch / "out.png"});

    const ToolRun run = runZrvscale(arguments);
    EXPECT_EQ(run.exitStatus, bad.exitStatus) << run.errors;
    EXPECT_NE(run.errors.find(bad.message), std::string::npos) << run.errors;
    if (bad.exitStatus == 1) {
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
        EXPECT_NE(run.errors.find(bad.inputName), std::string::npos) << run.errors;
    }
    EXPECT_EQ(listDirectory(scratch.path), before);
}

const std::vector<std::string> validSize = {"-s", "32x24"};

INSTANTIATE_TEST_SUITE_P(
    Table, BadInput,
    ::testing::Values(
        BadCase{"TruncatedPng", "half.png", [] { return firstHalf(encoded(".png")); }, validSize, 1, "truncated"},
        BadCase{"TruncatedJpeg", "half.jpg", [] { return firstHalf(encoded(".jpg")); }, validSize, 1, "truncated"},
        BadCase{"TruncatedPpm", "half.ppm", [] { return firstHalf(encoded(".ppm")); }, validSize, 1, "truncated"},
        BadCase{"HugeDeclaredPng", "huge.png", [] { return pngDeclaring(100000, 100000); }, validSize, 1,
                "100000x100000"},
        BadCase{"AboveTheDefaultPixelCap", "big.png", [] { return pngDeclaring(20000, 14000); }, validSize, 1,
                "--max-pixels"},
        BadCase{"CorruptJpegScan", "cut.jpg", [] { return jpegCutInTheScan(encoded(".jpg")); }, validSize, 1,
                "corrupt JPEG"},
        BadCase{"WiderThanAPicture", "wide.png", [] { return pngDeclaring(40000, 2); }, validSize, 1,
                "at most 32767"},
        BadCase{"EmptyFile", "empty.png", [] { return std::vector<std::uint8_t>{}; }, validSize, 1, "empty"},
        BadCase{"TextNamedPng", "text.png",
                [] {
                    const char* text = "just some words\n";
                    return std::vector<std::uint8_t>(text, text + std::strlen(text));
                },
                validSize, 1, "unsupported file format"},
        BadCase{"MissingFile", "missing.png", nullptr, validSize, 1, "no such file"},
        BadCase{"OneInputTooLargeForItsPercentage", "in.ppm", [] { return encoded(".ppm"); },
                {"-s", "60000%"}, 1, "more than 32767"},
        BadCase{"JobAboveTheMemoryCap", "in.ppm", [] { return encoded(".ppm"); },
                {"-s", "32767x32767", "--max-memory", "64M"}, 1, "--max-memory"},
        BadCase{"UnknownFilter", "in.ppm", [] { return encoded(".ppm"); }, {"-f", "sinc", "-s", "32x24"}, 2,
                "unknown filter"},
        BadCase{"ZeroWidth", "in.ppm", [] { return encoded(".ppm"); }, {"-s", "0x10"}, 2, "width"},
        BadCase{"ZeroHeight", "in.ppm", [] { return encoded(".ppm"); }, {"-s", "10x0"}, 2, "height"},
        BadCase{"WiderThanAnyPicture", "in.ppm", [] { return encoded(".ppm"); }, {"-s", "40000x10"}, 2, "32767"},
        BadCase{"MalformedSize", "in.ppm", [] { return encoded(".ppm"); }, {"-s", "abc"}, 2, "malformed size"},
        BadCase{"NoSize", "in.ppm", [] { return encoded(".ppm"); }, {}, 2, "no size"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// Inputs that are no files to read: refused at once, a named pipe too, which has no writer.
TEST(NotARegularFile, IsRefusedWithoutWaiting) {
    ScratchDirectory scratch;
    ASSERT_EQ(::mkfifo((scratch / "pipe.ppm").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((scratch / "folder.ppm").c_str(), 0755), 0);
    for (const char* name : {"pipe.ppm", "folder.ppm"}) {
        const ToolRun run = runZrvscale({pluginArgument, "-s", "4x4", scratch / name, scratch / "out.png"});
        EXPECT_EQ(run.exitStatus, 1) << name;
        EXPECT_NE(run.errors.find("not a regular file"), std::string::npos) << run.errors;
    }
    EXPECT_EQ(listDirectory(scratch.path), (std::set<std::string>{"folder.ppm", "pipe.ppm"}));
}

// The largest pixel cap the option takes raises the file-size limit with it: 4611686018419M times
// 8 bytes a pixel wraps 64 bits to a few KiB.
TEST(MaxPixels, TheLargestCapStillAdmitsEveryFile) {
    ScratchDirectory scratch;
    writeImage(scratch / "in.ppm", makeNoise(64, 48, 3));
    const ToolRun run = runZrvscale(
        {pluginArgument, "--max-pixels", "4611686018419M", "-s", "4x4", scratch / "in.ppm", scratch / "out.png"});
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
}

// A file far larger than any image within the pixel cap is refused by its size, before it is read.
TEST(HugeFile, IsRefusedBeforeItIsRead) {
    ScratchDirectory scratch;
    const std::string input = scratch / "huge.png";
    const int descriptor = ::open(input.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(::ftruncate(descriptor, 70000000), 0);  // sparse: no disk taken
    ::close(descriptor);
    const ToolRun run =
        runZrvscale({pluginArgument, "--max-pixels", "1000", "-s", "4x4", input, scratch / "out.png"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.errors.find("larger than any image"), std::string::npos) << run.errors;
}

// An output the system will not take whole (here a file size limit, the way a full disk refuses
// writes) fails its input and leaves nothing behind, whether the write is refused or the writer is
// killed for it; so does an output name that is a directory.
TEST(BadOutput, FailedWriteFailsTheInputAndLeavesNothing) {
    ScratchDirectory scratch;
    writeImage(scratch / "in.ppm", makeNoise(64, 48, 3));
    for (bool killed : {false, true}) {
        struct rlimit previous {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
        struct rlimit small = previous;
        small.rlim_cur = 2000;
        void (*previousHandler)(int) = ::signal(SIGXFSZ, killed ? SIG_DFL : SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const ToolRun run = runZrvscale({pluginArgument, "-s", "60x40", scratch / "in.ppm", scratch / "out.png"});
        ::setrlimit(RLIMIT_FSIZE, &previous);
        ::signal(SIGXFSZ, previousHandler);
        EXPECT_EQ(run.exitStatus, 1) << "killed " << killed << ": " << run.errors;
        EXPECT_NE(run.errors.find("in.ppm"), std::string::npos) << run.errors;
        EXPECT_EQ(listDirectory(scratch.path), std::set<std::string>{"in.ppm"}) << "killed " << killed;
    }
    ASSERT_EQ(::mkdir((scratch / "out.png").c_str(), 0755), 0);
    const ToolRun run = runZrvscale({pluginArgument, "-s", "4x4", scratch / "in.ppm", scratch / "out.png"});
    EXPECT_EQ(run.exitStatus, 1) << run.errors;
    EXPECT_NE(run.errors.find("cannot replace the output"), std::string::npos) << run.errors;
    EXPECT_EQ(listDirectory(scratch.path), (std::set<std::string>{"in.ppm", "out.png"}));
    EXPECT_EQ(listDirectory(scratch / "out.png"), std::set<std::string>{});
}

TEST(BadOutput, MissingDirectoryFailsAndWritesNothing) {
    ScratchDirectory scratch;
    writeImage(scratch / "in.ppm", makeNoise(8, 8, 3));
    writeBytes(scratch / "file", {'x'});
    struct Case {
        const char* directory;
        const char* message;
    };
    for (const Case& bad : {Case{"nowhere", "does not exist"}, Case{"file", "is not a directory"}}) {
        const std::string directory = scratch / bad.directory;
        const ToolRun run = runZrvscale({pluginArgument, "-s", "4x4", scratch / "in.ppm", directory + "/out.png"});
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_NE(run.errors.find(bad.message), std::string::npos) << run.errors;

        const ToolRun batch = runZrvscale({pluginArgument, "-s", "4x4", "-o", directory, scratch / "in.ppm"});
        EXPECT_EQ(batch.exitStatus, 2);
        EXPECT_NE(batch.errors.find(bad.message), std::string::npos) << batch.errors;
    }
    EXPECT_EQ(listDirectory(scratch.path), (std::set<std::string>{"file", "in.ppm"}));
}

TEST(BadOutput, NeverOverwritesItsInput) {
    ScratchDirectory scratch;
    writeImage(scratch / "in.ppm", makeNoise(8, 8, 3));
    const std::vector<std::uint8_t> original = readBytes(scratch / "in.ppm");
    const ToolRun single = runZrvscale({pluginArgument, "-s", "4x4", scratch / "in.ppm", scratch / "in.ppm"});
    EXPECT_EQ(single.exitStatus, 1);
    EXPECT_NE(single.errors.find("is the input itself"), std::string::npos) << single.errors;
    const ToolRun batch = runZrvscale({pluginArgument, "-s", "4x4", "-o", scratch.path, scratch / "in.ppm"});
    EXPECT_EQ(batch.exitStatus, 1);
    EXPECT_EQ(readBytes(scratch / "in.ppm"), original);
    EXPECT_EQ(listDirectory(scratch.path), std::set<std::string>{"in.ppm"});

    // Nor another job's input that a link in the output directory points at: the link is replaced.
    ASSERT_EQ(::mkdir((scratch / "in").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((scratch / "out").c_str(), 0755), 0);
    writeImage(scratch / "in/a.ppm", makeNoise(8, 8, 3));
    writeImage(scratch / "in/b.ppm", makeNoise(6, 6, 3));
    const std::vector<std::uint8_t> b = readBytes(scratch / "in/b.ppm");
    ASSERT_EQ(::symlink("../in/b.ppm", (scratch / "out/a.ppm").c_str()), 0);
    const ToolRun linked =
        runZrvscale({pluginArgument, "-s", "4x4", "-o", scratch / "out", scratch / "in/a.ppm", scratch / "in/b.ppm"});
    EXPECT_EQ(linked.exitStatus, 0) << linked.errors;
    EXPECT_EQ(readBytes(scratch / "in/b.ppm"), b);
    EXPECT_EQ(readImage(scratch / "out/a.ppm").width, 4);
    EXPECT_EQ(readImage(scratch / "out/b.ppm").width, 4);
}

TEST(BadOutput, ExistingOutputIsReplacedOnlyOnSuccess) {
    ScratchDirectory scratch;
    writeImage(scratch / "in.ppm", makeNoise(8, 8, 3));
    writeBytes(scratch / "broken.png", {0x89, 'P', 'N', 'G'});
    writeBytes(scratch / "out.png", {'o', 'l', 'd'});
    ASSERT_EQ(::chmod((scratch / "out.png").c_str(), 0640), 0);
    EXPECT_EQ(runZrvscale({pluginArgument, "-s", "4x4", scratch / "broken.png", scratch / "out.png"}).exitStatus, 1);
    EXPECT_EQ(readBytes(scratch / "out.png"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(runZrvscale({pluginArgument, "-s", "4x4", scratch / "in.ppm", scratch / "out.png"}).exitStatus, 0);
    EXPECT_EQ(readImage(scratch / "out.png").width, 4);
    struct stat replaced {};
    ASSERT_EQ(::stat((scratch / "out.png").c_str(), &replaced), 0);
    EXPECT_EQ(replaced.st_mode & 0777, 0640u) << "the replaced output keeps its permissions";
    EXPECT_EQ(listDirectory(scratch.path), (std::set<std::string>{"broken.png", "in.ppm", "out.png"}));

    // And its owner and group, which only root can give another user's file back.
    if (::geteuid() != 0) return;
    ASSERT_EQ(::chown((scratch / "out.png").c_str(), 4242, 4343), 0);
    EXPECT_EQ(runZrvscale({pluginArgument, "-s", "3x3", scratch / "in.ppm", scratch / "out.png"}).exitStatus, 0);
    ASSERT_EQ(::stat((scratch / "out.png").c_str(), &replaced), 0);
    EXPECT_EQ(replaced.st_uid, 4242u);
    EXPECT_EQ(replaced.st_gid, 4343u);
    EXPECT_EQ(replaced.st_mode & 0777, 0640u);

    // A writer who may not give the new file the old one's group (not root, not a member) leaves
    // that group no access, rather than giving its own group the old group's.
    ASSERT_EQ(::chmod(scratch.path.c_str(), 0777), 0);
    ASSERT_EQ(::chmod((scratch / "out.png").c_str(), 0664), 0);
    const ToolRun other = finishZrvscale(
        startZrvscale({pluginArgument, "-s", "5x5", scratch / "in.ppm", scratch / "out.png"}, ZRVSCALE_PATH, [] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(4242) != 0 || ::setuid(4242) != 0) ::_exit(126);
        }));
    ASSERT_EQ(other.exitStatus, 0) << other.errors;
    ASSERT_EQ(::stat((scratch / "out.png").c_str(), &replaced), 0);
    EXPECT_EQ(readImage(scratch / "out.png").width, 5);
    EXPECT_EQ(replaced.st_uid, 4242u);
    EXPECT_NE(replaced.st_gid, 4343u);
    EXPECT_EQ(replaced.st_mode & 0777, 0604u);
}

// An output that is a symbolic link is replaced by the new file, never written through: what it
// points at (which may be anyone's, or an input) is left alone, lends the new file no permissions,
// and nothing is left beside either.
TEST(OutputLink, IsReplacedAndItsTargetLeftAlone) {
    ScratchDirectory scratch;
    writeImage(scratch / "in.ppm", makeNoise(8, 8, 3));
    ASSERT_EQ(::mkdir((scratch / "real").c_str(), 0755), 0);
    writeBytes(scratch / "real/out.png", {'o', 'l', 'd'});
    ASSERT_EQ(::chmod((scratch / "real/out.png").c_str(), 0666), 0);
    ASSERT_EQ(::symlink("real/out.png", (scratch / "link.png").c_str()), 0);
    const ToolRun run = runZrvscale({pluginArgument, "-s", "4x4", scratch / "in.ppm", scratch / "link.png"});
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    struct stat link {};
    ASSERT_EQ(::lstat((scratch / "link.png").c_str(), &link), 0);
    EXPECT_TRUE(S_ISREG(link.st_mode));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(link.st_mode & 0777, 0666u & ~mask) << "a fresh file's permissions, not the link's target's";
    EXPECT_EQ(readImage(scratch / "link.png").width, 4);
    EXPECT_EQ(readBytes(scratch / "real/out.png"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(listDirectory(scratch.path), (std::set<std::string>{"in.ppm", "link.png", "real"}));
    EXPECT_EQ(listDirectory(scratch / "real"), std::set<std::string>{"out.png"});
}

// Any name the directory can hold can be written, the longest included, though the temporary file
// beside it carries a suffix; nothing else is left behind.
TEST(LongOutputName, IsWrittenAndLeavesNothingBehind) {
    ScratchDirectory scratch;
    writeImage(scratch / "in.ppm", makeNoise(8, 8, 3));
    const std::string longest = std::string(251, 'n') + ".png";
    for (const std::string& name : {longest, std::string(230, 'm') + ".ppm"}) {
        const ToolRun run = runZrvscale({pluginArgument, "-s", "4x4", scratch / "in.ppm", scratch / name});
        ASSERT_EQ(run.exitStatus, 0) << name.size() << ": " << run.errors;
        EXPECT_EQ(readImage(scratch / name).width, 4);
    }
    // Replacing it goes the same way.
    EXPECT_EQ(runZrvscale({pluginArgument, "-s", "3x3", scratch / "in.ppm", scratch / longest}).exitStatus, 0);
    EXPECT_EQ(readImage(scratch / longest).width, 3);
    EXPECT_EQ(listDirectory(scratch.path),
              (std::set<std::string>{"in.ppm", longest, std::string(230, 'm') + ".ppm"}));
}

TEST(BadPlugin, IsAUsageErrorNamingIt) {
    ScratchDirectory scratch;
    writeImage(scratch / "in.ppm", makeNoise(8, 8, 3));
    writeBytes(scratch / "fake.so", {'n', 'o', 't'});
    const ToolRun run = runZrvscale({"--plugin", scratch / "fake.so", "-s", "4x4", scratch / "in.ppm", scratch / "out.ppm"});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_NE(run.errors.find("fake.so"), std::string::npos) << run.errors;
    EXPECT_FALSE(fileExists(scratch / "out.ppm"));
}

}  // namespace
}  // namespace zrvscale::testing
