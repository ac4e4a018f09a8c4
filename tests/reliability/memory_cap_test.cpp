// zrvscale's memory cap, end to end with the real binary: a job's peak resident memory stays within
// the estimate that --max-memory is checked against; a mistyped size is refused with a message
// instead of being left to the system's out-of-memory killer; and parallel jobs that cannot share
// the cap wait for room instead of failing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/zrvscale/batch.h"
#include "tools/zrvscale/image.h"
#include "tools/zrvscale/jpeg_io.h"
#include "tools/zrvscale/png_io.h"
#include "tools/zrvscale/scale_job.h"

namespace zrv::reliability {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int exitStatus = -1;
    std::string errors;
    std::uint64_t peakResidentBytes = 0;  // of zrvscale or its largest worker
};

ToolRun runZrvscale(const std::vector<std::string>& arguments, const fs::path& errorsPath) {
    ToolRun run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int nothing = ::open("/dev/null", O_WRONLY);
        const int errors = ::open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(nothing, STDOUT_FILENO);
        ::dup2(errors, STDERR_FILENO);
        // The peak measured is the tool's, not the test process's this child began as: its free
        // heap goes back, and the peak is reset to what is resident now ("5", Linux 4.0 on).
        ::malloc_trim(0);
        const int peak = ::open("/proc/self/clear_refs", O_WRONLY);
        if (peak >= 0 && ::write(peak, "5", 1) == 1) ::close(peak);
        std::vector<std::string> copies = arguments;
        std::string program = ZRVSCALE_PATH;
        std::vector<char*> argv{program.data()};
        for (std::string& argument : copies) argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    // A job waiting for memory that can never come would wait for ever: a minute ends it.
    int status = 0;
    rusage usage{};
    pid_t ended = 0;
    for (int tenths = 0; tenths < 600 && ended == 0; ++tenths) {
        ended = ::wait4(pid, &status, WNOHANG, &usage);
        if (ended == 0) ::usleep(100000);
    }
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::wait4(pid, &status, 0, &usage);
        run.errors = "zrvscale did not end within a minute";
        return run;
    }
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.peakResidentBytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
    std::ifstream errors(errorsPath);
    run.errors.assign(std::istreambuf_iterator<char>(errors), std::istreambuf_iterator<char>());
    return run;
}

// Noise, so that no encoder or decoder finds a shortcut.
std::vector<std::uint8_t> noise(std::size_t bytes, std::uint32_t seed) {
    std::vector<std::uint8_t> out(bytes);
    for (std::uint8_t& b : out) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    return out;
}

std::uintmax_t writePpm(const fs::path& path, std::int32_t width, std::int32_t height) {
    std::ofstream file(path, std::ios::binary);
    file << "P6\n" << width << " " << height << "\n255\n";
    const std::vector<std::uint8_t> pixels = noise(static_cast<std::size_t>(width) * height * 3, 7);
    file.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    file.close();
    return fs::file_size(path);
}

// An EXIF structure holding one Orientation entry.
std::vector<std::uint8_t> orientationExif(std::uint8_t orientation) {
    return {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, orientation, 0, 0, 0, 0, 0, 0};
}

// channels 4: noise in every channel, alpha too; 3 with orientation: RGB stored turned.
std::uintmax_t writePng(const fs::path& path, std::int32_t width, std::int32_t height, int channels,
                        std::uint8_t orientation = 1) {
    zrvscale::Image image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.pixels = noise(static_cast<std::size_t>(width) * height * channels, 11);
    if (orientation != 1) image.metadata.exif = orientationExif(orientation);
    std::vector<std::uint8_t> encoded;
    std::string error;
    EXPECT_TRUE(zrvscale::encodePng(image, encoded, error)) << error;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(encoded.data()), static_cast<std::streamsize>(encoded.size()));
    return fs::file_size(path);
}

// What the PNG and PPM readers hold beside the pixels, as zrvscale counts it for them.
constexpr std::uint64_t pngOrPpmReader = 0;

// The process's own footprint (code, libraries, the module): a job too small to need anything else.
ToolRun runOnATinyFile(const fs::path& scratch) {
    const fs::path tiny = scratch / "tiny.ppm";
    writePpm(tiny, 2, 2);
    return runZrvscale({"-q", "-s", "1x1", tiny.string(), (scratch / "tiny.png").string()}, scratch / "errors");
}

class WithScratch : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zrv-memory-cap-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        scratch = pattern;
    }
    void TearDown() override { fs::remove_all(scratch); }
    fs::path scratch;
};

struct Shape {
    const char* name;
    bool alpha;  // an RGBA PNG: colour and transparency each go through the plug-in
    std::int32_t width, height;
    std::int32_t targetWidth, targetHeight;
    bool turned = false;  // an RGB PNG stored turned a quarter (EXIF orientation 6), decoded whole first
};

void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.name; }

class PeakMemory : public WithScratch, public ::testing::WithParamInterface<Shape> {};

// The process's own footprint (code, libraries, the module) comes on top of any job's estimate;
// it is measured on a job too small to need anything else.
TEST_P(PeakMemory, StaysWithinTheJobsEstimate) {
    const Shape& shape = GetParam();
    const bool png = shape.alpha || shape.turned;
    const fs::path input = scratch / (png ? "in.png" : "in.ppm");
    // A turned file stores the picture on its side: width and height are the displayed ones.
    const std::uintmax_t fileBytes = shape.alpha    ? writePng(input, shape.width, shape.height, 4)
                                     : shape.turned ? writePng(input, shape.height, shape.width, 3, 6)
                                                    : writePpm(input, shape.width, shape.height);
    const ToolRun footprint = runOnATinyFile(scratch);
    ASSERT_EQ(footprint.exitStatus, 0) << footprint.errors;

    const std::string size = std::to_string(shape.targetWidth) + "x" + std::to_string(shape.targetHeight);
    // The estimate counts the engine's window for the widest filter, whichever the job takes.
    const ToolRun run = runZrvscale(
        {"-q", "-f", "lanczos8", "-s", size, input.string(), (scratch / "out.png").string()}, scratch / "errors");
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    const std::uint64_t estimate =
        zrvscale::estimateJobMemory(fileBytes, shape.width, shape.height, shape.alpha ? 4 : 3, shape.targetWidth,
                                    shape.targetHeight, pngOrPpmReader, shape.turned ? orientationExif(6).size() : 0,
                                    shape.turned ? zrvscale::JobRoad::throughPixels : zrvscale::JobRoad::intoPicture);
    std::printf("%s: peak %.1f MiB, footprint %.1f MiB, estimate %.1f MiB\n", shape.name,
                run.peakResidentBytes / 1048576.0, footprint.peakResidentBytes / 1048576.0, estimate / 1048576.0);
    EXPECT_LE(run.peakResidentBytes, footprint.peakResidentBytes + estimate);
    // Admission follows the peak: a job without alpha is not kept waiting for memory it never takes.
    if (!shape.alpha) {
        EXPECT_LE(estimate,
                  (run.peakResidentBytes - std::min(run.peakResidentBytes, footprint.peakResidentBytes)) * 5 / 4 +
                      (std::uint64_t{2} << 20));
    }
}

INSTANTIATE_TEST_SUITE_P(Zrvscale, PeakMemory,
                         ::testing::Values(Shape{"Magnify", false, 900, 600, 2700, 1800},
                                           Shape{"Minify", false, 2400, 1600, 300, 200},
                                           Shape{"WideTarget", false, 800, 1200, 6000, 150},
                                           Shape{"TallTarget", false, 1200, 800, 150, 6000},
                                           Shape{"WithAlpha", true, 800, 600, 1600, 1200},
                                           Shape{"Turned", false, 1200, 1800, 300, 450, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The metadata a job carries counts in its estimate: a small JPEG with a profile near the cap and
// a whole segment of EXIF, both carried into a JPEG.
TEST_F(WithScratch, CarriedMetadataStaysWithinTheJobsEstimate) {
    zrvscale::Image image;
    image.width = 64;
    image.height = 48;
    image.channels = 3;
    image.pixels = noise(64 * 48 * 3, 5);
    image.metadata.iccProfile = noise(zrvscale::largestIccProfile - 4096, 6);
    image.metadata.exif = noise(65000, 7);
    const std::uint64_t metadataBytes = zrvscale::metadataBytes(image.metadata);
    std::vector<std::uint8_t> encoded;
    std::string error;
    ASSERT_TRUE(zrvscale::encodeJpeg(image, zrvscale::EncodeSettings{}, encoded, error)) << error;
    const fs::path input = scratch / "in.jpg";
    std::ofstream(input, std::ios::binary)
        .write(reinterpret_cast<const char*>(encoded.data()), static_cast<std::streamsize>(encoded.size()));
    const std::uint64_t reader = zrvscale::readerBytesPerPixel(encoded.data(), encoded.size());
    image = zrvscale::Image{};
    encoded = {};
    const ToolRun footprint = runOnATinyFile(scratch);
    ASSERT_EQ(footprint.exitStatus, 0) << footprint.errors;

    const fs::path output = scratch / "out.jpg";
    const ToolRun run = runZrvscale({"-s", "32x24", input.string(), output.string()}, scratch / "errors");
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    const std::uint64_t estimate =
        zrvscale::estimateJobMemory(fs::file_size(input), 64, 48, 3, 32, 24, reader, metadataBytes);
    std::printf("peak %.1f MiB, footprint %.1f MiB, estimate %.1f MiB\n", run.peakResidentBytes / 1048576.0,
                footprint.peakResidentBytes / 1048576.0, estimate / 1048576.0);
    EXPECT_LE(run.peakResidentBytes, footprint.peakResidentBytes + estimate);
    EXPECT_GT(fs::file_size(output), metadataBytes);
}

// The reader's share of the estimate follows the JPEG's frame, found past the segments before it:
// a sequential decoder holds a few rows of blocks, a progressive one every block's coefficients;
// a file that ends before its frame is estimated as progressive.
TEST(ReaderBytesPerPixel, FollowsTheJpegFrame) {
    zrvscale::Image image = zrvscale::blankImage(32, 16, 3);
    image.metadata.comments = {"a comment", "another"};
    image.metadata.exif = noise(3000, 8);
    std::string error;
    std::vector<std::uint8_t> sequential;
    ASSERT_TRUE(zrvscale::encodeJpeg(image, zrvscale::EncodeSettings{}, sequential, error)) << error;
    zrvscale::EncodeSettings progressiveSettings;
    progressiveSettings.progressive = true;
    std::vector<std::uint8_t> progressive;
    ASSERT_TRUE(zrvscale::encodeJpeg(image, progressiveSettings, progressive, error)) << error;
    const std::vector<std::uint8_t> cutBeforeTheFrame(sequential.begin(), sequential.begin() + 2000);

    EXPECT_EQ(zrvscale::readerBytesPerPixel(sequential.data(), sequential.size()), 1u);
    EXPECT_EQ(zrvscale::readerBytesPerPixel(progressive.data(), progressive.size()), 6u);
    EXPECT_EQ(zrvscale::readerBytesPerPixel(cutBeforeTheFrame.data(), cutBeforeTheFrame.size()), 6u);
}

// A size with a few digits too many, under the default cap of half the physical memory.
TEST_F(WithScratch, AMistypedSizeIsRefusedWithAMessage) {
    const fs::path input = scratch / "in.ppm";
    const std::uintmax_t fileBytes = writePpm(input, 64, 48);
    const std::uint64_t estimate = zrvscale::estimateJobMemory(fileBytes, 64, 48, 3, 32767, 32767, pngOrPpmReader);
    if (estimate <= zrvscale::defaultMemoryCap()) {
        GTEST_SKIP() << "this machine's default cap would admit the job";
    }
    const fs::path output = scratch / "out.png";
    const ToolRun run = runZrvscale({"-s", "32767x32767", input.string(), output.string()}, scratch / "errors");
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.errors.find("--max-memory"), std::string::npos) << run.errors;
    EXPECT_FALSE(fs::exists(output));
    EXPECT_LT(run.peakResidentBytes, std::uint64_t{256} << 20);
}

// The file is read before its header tells the job's size, so its bytes are reserved first: a file
// larger than the cap is refused unread.
TEST_F(WithScratch, AFileLargerThanTheCapIsRefusedUnread) {
    const ToolRun footprint = runOnATinyFile(scratch);
    ASSERT_EQ(footprint.exitStatus, 0) << footprint.errors;
    const fs::path input = scratch / "large.ppm";
    const std::uintmax_t fileBytes = writePpm(input, 4096, 4096);
    const ToolRun run = runZrvscale(
        {"--max-memory", "16M", "-s", "10x10", input.string(), (scratch / "out.png").string()}, scratch / "errors");
    EXPECT_EQ(run.exitStatus, 1) << run.errors;
    EXPECT_NE(run.errors.find("--max-memory"), std::string::npos) << run.errors;
    EXPECT_LT(run.peakResidentBytes, footprint.peakResidentBytes + fileBytes / 2);
}

// The file's reservation and the rest of the estimate fit the cap one by one but not together:
// the job is refused at once, naming its whole need, instead of waiting for room that never comes.
TEST_F(WithScratch, AJobWhoseWholeEstimateExceedsTheCapIsRefusedNotKeptWaiting) {
    const fs::path input = scratch / "in.ppm";
    const std::uintmax_t fileBytes = writePpm(input, 1800, 1600);
    const std::uint64_t estimate = zrvscale::estimateJobMemory(fileBytes, 1800, 1600, 3, 90, 80, pngOrPpmReader);
    const std::uint64_t cap = estimate - fileBytes / 2;
    const ToolRun run = runZrvscale(
        {"--max-memory", std::to_string(cap), "-s", "90x80", input.string(), (scratch / "out.png").string()},
        scratch / "errors");
    EXPECT_EQ(run.exitStatus, 1) << run.errors;
    const std::uint64_t need = estimate + zrvscale::workerOwnMemory;
    EXPECT_NE(run.errors.find("needs about " + zrvscale::describeBytes(need, cap) +
                              " of memory, more than --max-memory (" + zrvscale::describeBytes(cap, need) + ")"),
              std::string::npos)
        << run.errors;
}

// A job reserves by the road its pixels take: one that must be turned first is decoded whole, and
// one a shrink-only size leaves as it is never reaches a picture. The refusal names each estimate.
TEST_F(WithScratch, AJobReservesForTheRoadItsPixelsTake) {
    struct Case {
        const char* name;
        std::uint8_t orientation;
        const char* size;
        zrvscale::JobRoad road;
    };
    for (const Case& c : {Case{"turned", 6, "100x150", zrvscale::JobRoad::throughPixels},
                          Case{"unscaled", 1, "2000x2000>", zrvscale::JobRoad::unscaled},
                          Case{"scaled", 1, "150x100", zrvscale::JobRoad::intoPicture}}) {
        const fs::path input = scratch / (std::string(c.name) + ".png");
        const std::uintmax_t fileBytes = writePng(input, 600, 400, 3, c.orientation);
        const bool swaps = c.orientation == 6;
        const std::int32_t width = swaps ? 400 : 600, height = swaps ? 600 : 400;
        const std::int32_t targetWidth = c.road == zrvscale::JobRoad::unscaled ? width : width / 4;
        const std::int32_t targetHeight = c.road == zrvscale::JobRoad::unscaled ? height : height / 4;
        const std::uint64_t estimate =
            zrvscale::estimateJobMemory(fileBytes, width, height, 3, targetWidth, targetHeight, pngOrPpmReader,
                                        c.orientation == 1 ? 0 : orientationExif(c.orientation).size(), c.road);
        // Room for the worker and its file, none for the rest.
        const std::uint64_t cap = fileBytes + zrvscale::workerOwnMemory + 1024;
        const ToolRun run = runZrvscale(
            {"--max-memory", std::to_string(cap), "-s", c.size, input.string(), (scratch / "out.png").string()},
            scratch / "errors");
        EXPECT_EQ(run.exitStatus, 1) << c.name << ": " << run.errors;
        const std::uint64_t need = estimate + zrvscale::workerOwnMemory;
        EXPECT_NE(run.errors.find("needs about " + zrvscale::describeBytes(need, cap)), std::string::npos)
            << c.name << ": " << run.errors;
    }
}

// Four width x height PPMs scaled to targetWidth x targetHeight by four workers at once, under a
// cap of capOverLargest times the largest job's estimate: every job must be done.
void expectFourParallelJobsDone(const fs::path& scratch, int32_t width, int32_t height, int32_t targetWidth,
                                int32_t targetHeight, double capOverLargest) {
    fs::create_directory(scratch / "out");
    const std::string size = std::to_string(targetWidth) + "x" + std::to_string(targetHeight);
    std::vector<std::string> arguments = {"-q", "-j", "4", "-s", size, "-o", (scratch / "out").string()};
    std::uint64_t largest = 0;
    for (int i = 0; i < 4; ++i) {
        const fs::path input = scratch / ("in" + std::to_string(i) + ".ppm");
        const std::uintmax_t fileBytes = writePpm(input, width, height);
        largest = std::max(largest, zrvscale::estimateJobMemory(fileBytes, width, height, 3, targetWidth, targetHeight,
                                                                pngOrPpmReader));
        arguments.push_back(input.string());
    }
    const auto cap = static_cast<std::uint64_t>(static_cast<double>(largest) * capOverLargest);
    arguments.insert(arguments.begin(), {"--max-memory", std::to_string(cap)});
    const ToolRun run = runZrvscale(arguments, scratch / "errors");
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(fs::exists(scratch / "out" / ("in" + std::to_string(i) + ".ppm")));
}

// Each job needs more than half the cap, so the workers must take turns; none may be refused.
TEST_F(WithScratch, ParallelJobsTooLargeToShareTheCapTakeTurns) {
    expectFourParallelJobsDone(scratch, 600, 450, 1200, 900, 1.5);
}

// Files large beside the cap: each job holds its file's bytes before the header tells the rest,
// and four such shares would leave no job room for its rest. One at a time, each fits.
TEST_F(WithScratch, ParallelJobsHoldingLargeFilesDoNotWaitForEver) {
    expectFourParallelJobsDone(scratch, 1000, 1000, 100, 100, 1.05);
}

}  // namespace
}  // namespace zrv::reliability
