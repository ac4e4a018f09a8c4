// Bad inputs and bad requests: one clear line naming the cause, the documented exit status, and
// nothing left behind in the output's directory.
#include <algorithm>
#include <cstring>
#include <functional>

#include <zlib.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli_run.h"
#include "tests/support/hostile_files.h"

namespace zrvscale::testing {
namespace {

const std::string pluginArgument = "--plugin=" ZRV_MODULE_PATH;

using zrv::testing::Bytes;

Bytes text(std::size_t length) { return Bytes(length, 'a'); }

// Text chunks as the PNG bomb has them: "Comment", each inflating to text of 7.9 MB (libpng's own
// limit is 8,000,000 bytes a chunk); compressed once, repeated.
Bytes compressedTextChunks(const char* type, int count) {
    static const Bytes compressed = zrv::testing::zlibCompressed(text(7900000));
    Bytes data = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
    if (std::strcmp(type, "zTXt") == 0) {
        data.push_back(0);  // deflate
    } else {
        data.insert(data.end(), {1, 0, 0, 0});  // compressed, deflate, no language, no translation
    }
    data.insert(data.end(), compressed.begin(), compressed.end());
    return zrv::testing::repeated(zrv::testing::pngChunk(type, data), count);
}

Bytes textBombPng(std::uint32_t side, const char* type, int count, bool afterImageData = false) {
    const Bytes chunks = compressedTextChunks(type, count);
    return afterImageData ? zrv::testing::pngWithChunks(side, side, {}, chunks)
                          : zrv::testing::pngWithChunks(side, side, chunks);
}

// An eXIf of 7 MB, a TIFF header and zeros: past the 1 MiB carried.
Bytes largeExifPng() {
    Bytes exif = {'M', 'M', 0, 42, 0, 0, 0, 8};
    exif.resize(7 << 20);
    return zrv::testing::pngWithChunks(8, 8, zrv::testing::pngChunk("eXIf", exif));
}

// An iCCP whose profile declares 4 GiB: 20 bytes of file.
Bytes hugeProfilePng() {
    Bytes data = {'x', 0, 0};
    Bytes header(132, 0);
    header[0] = header[1] = header[2] = header[3] = 0xFF;
    const Bytes stream = zrv::testing::zlibCompressed(header);
    data.insert(data.end(), stream.begin(), stream.end());
    return zrv::testing::pngWithChunks(8, 8, zrv::testing::pngChunk("iCCP", data));
}

// Image data that goes on past the last row: compressed zeros that libpng would inflate to check
// that the stream ends (here 256 MB of them; a 10 MB file held 10 GB).
Bytes pngWithImageDataPastItsPixels() {
    Bytes rows;
    for (int y = 0; y < 8; ++y) {
        rows.push_back(0);
        rows.insert(rows.end(), 24, 0x80);
    }
    z_stream stream{};
    deflateInit(&stream, 9);
    Bytes compressed(64 << 20);
    stream.next_out = compressed.data();
    stream.avail_out = static_cast<uInt>(compressed.size());
    stream.next_in = rows.data();
    stream.avail_in = static_cast<uInt>(rows.size());
    deflate(&stream, Z_NO_FLUSH);
    const Bytes zeros(1 << 20, 0);
    for (int i = 0; i < 256; ++i) {
        stream.next_in = const_cast<Bytef*>(zeros.data());
        stream.avail_in = static_cast<uInt>(zeros.size());
        deflate(&stream, i == 255 ? Z_FINISH : Z_NO_FLUSH);
    }
    compressed.resize(stream.total_out);
    deflateEnd(&stream);
    Bytes png = zrv::testing::pngWithChunks(8, 8, {});
    const Bytes idat = zrv::testing::pngChunk("IDAT", compressed);
    // The generated IDAT is replaced: it sits before the last 12 bytes (IEND) as one chunk.
    Bytes withoutImageData(png.begin(), png.begin() + 33);
    withoutImageData.insert(withoutImageData.end(), idat.begin(), idat.end());
    withoutImageData.insert(withoutImageData.end(), png.end() - 12, png.end());
    return withoutImageData;
}

// A million one-byte comments (COM segments), 5 MB, after the SOI of a whole JPEG.
Bytes jpegWithAMillionComments(const Bytes& jpeg) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    for (int i = 0; i < 1000000; ++i) out.insert(out.end(), {0xFF, 0xFE, 0, 3, 'c'});
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// A whole JPEG with an ICC profile in 255 APP2 chunks of 65519 bytes (16.7 MB, past the 8 MiB
// carried) right after its SOI.
Bytes jpegWithProfileChunks(const Bytes& jpeg) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    for (int number = 1; number <= 255; ++number) {
        out.insert(out.end(), {0xFF, 0xE2, 0xFF, 0xFF});
        const char* signature = "ICC_PROFILE";
        out.insert(out.end(), signature, signature + 12);
        out.insert(out.end(), {static_cast<std::uint8_t>(number), 255});
        out.insert(out.end(), 65519, static_cast<std::uint8_t>(number));
    }
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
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
    const char* message;        // part of the one line on stderr; with status 0 a note, or "" for none
    std::uint64_t peakMiB = 8;  // the most resident memory the tool or a worker may take (about 4 MiB idle)
};

void PrintTo(const BadCase& bad, std::ostream* out) { *out << bad.name; }

class BadInput : public ::testing::TestWithParam<BadCase> {};

// Whatever the input, the tool says what happened in one line, leaves nothing behind but the
// output when it was written, and takes no more memory than the row allows.
TEST_P(BadInput, IsReportedAndLeavesNothingBehind) {
    const BadCase& bad = GetParam();
    ScratchDirectory scratch;
    if (bad.inputBytes) writeBytes(scratch / bad.inputName, bad.inputBytes());
    std::set<std::string> expected = listDirectory(scratch.path);
    std::vector<std::string> arguments = {pluginArgument};
    arguments.insert(arguments.end(), bad.options.begin(), bad.options.end());
    arguments.insert(arguments.end(), {scratch / bad.inputName, scratch / "out.png"});

    const ToolRun run = runZrvscale(arguments);
    EXPECT_EQ(run.exitStatus, bad.exitStatus) << run.errors;
    if (bad.exitStatus == 0 && bad.message[0] == 0) {
        EXPECT_EQ(run.errors, "");
    } else {
        EXPECT_NE(run.errors.find(bad.message), std::string::npos) << run.errors;
        if (bad.exitStatus < 2) {
            EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
            EXPECT_NE(run.errors.find(bad.inputName), std::string::npos) << run.errors;
        }
    }
    if (bad.exitStatus == 0) expected.insert("out.png");
    EXPECT_EQ(listDirectory(scratch.path), expected);
#if ZRV_RESIDENT_MEMORY_MEANINGFUL
    EXPECT_LE(run.peakResidentBytes, bad.peakMiB << 20) << "peak " << run.peakResidentBytes / 1048576.0 << " MiB";
#endif
}

const std::vector<std::string> validSize = {"-s", "32x24"};
// The limits under which the metadata bombs were found to take 780 MB.
const std::vector<std::string> smallLimits = {"--max-memory", "64M", "--max-pixels", "64", "-s", "4x4"};

INSTANTIATE_TEST_SUITE_P(
    Table, BadInput,
    ::testing::Values(
        BadCase{"TruncatedPng", "half.png", [] { return firstHalf(encoded(".png")); }, validSize, 1, "truncated"},
        BadCase{"TruncatedJpeg", "half.jpg", [] { return firstHalf(encoded(".jpg")); }, validSize, 1, "truncated"},
        BadCase{"TruncatedPpm", "half.ppm", [] { return firstHalf(encoded(".ppm")); }, validSize, 1, "truncated"},
        BadCase{"HugeDeclaredPng", "huge.png", [] { return zrv::testing::pngWithChunks(100000, 100000, {}); },
                validSize, 1, "100000x100000"},
        BadCase{"AboveTheDefaultPixelCap", "big.png", [] { return zrv::testing::pngWithChunks(20000, 14000, {}); },
                validSize, 1, "--max-pixels"},
        BadCase{"CorruptJpegScan", "cut.jpg", [] { return jpegCutInTheScan(encoded(".jpg")); }, validSize, 1,
                "corrupt JPEG"},
        BadCase{"WiderThanAPicture", "wide.png", [] { return zrv::testing::pngWithChunks(40000, 2, {}); }, validSize, 1,
                "at most 32767"},
        BadCase{"EmptyFile", "empty.png", [] { return std::vector<std::uint8_t>{}; }, validSize, 1, "empty"},
        BadCase{"TextNamedPng", "text.png",
                [] {
                    const char* text = "just some words\n";
                    return std::vector<std::uint8_t>(text, text + std::strlen(text));
                },
                validSize, 1, "unsupported file format"},
        BadCase{"MissingFile", "missing.png", nullptr, validSize, 1, "no such file"},
        // Metadata bombs: text other than comments and XMP is skipped unread, carried items stop at
        // their caps, the comments' inflating with them.
        BadCase{"PngWith100TextChunksOf8MB", "ztxt.png", [] { return textBombPng(8, "zTXt", 100); }, smallLimits, 0,
                "the comment is left out"},
        BadCase{"PngWith999TextChunksOf8MB", "ztxt999.png", [] { return textBombPng(8, "zTXt", 999); }, smallLimits, 0,
                "the comment is left out", 16},
        BadCase{"PngWith100InternationalTextChunks", "itxt.png", [] { return textBombPng(8, "iTXt", 100); },
                smallLimits, 0, "the comment is left out"},
        BadCase{"PngWithTextChunksAfterItsPixels", "after.png", [] { return textBombPng(8, "zTXt", 100, true); },
                smallLimits, 0, "the comment is left out"},
        BadCase{"HugeDeclaredPngWithTextChunks", "hugetext.png", [] { return textBombPng(100000, "zTXt", 100); },
                smallLimits, 1, "100000x100000"},
        BadCase{"PngWithA4GiBProfile", "icc.png", hugeProfilePng, smallLimits, 0, "the ICC profile is left out"},
        BadCase{"PngWith7MBExif", "exif.png", largeExifPng, smallLimits, 0, "the EXIF is left out", 16},
        BadCase{"JpegWithAProfileIn255Chunks",
                "icc.jpg",
                [] { return jpegWithProfileChunks(encoded(".jpg")); },
                {"--max-memory", "64M", "-s", "4x4"},
                0,
                "the ICC profile is left out",
                24},
        BadCase{"JpegWithAMillionComments",
                "com.jpg",
                [] { return jpegWithAMillionComments(encoded(".jpg")); },
                {"--max-memory", "64M", "-s", "4x4"},
                0,
                "the comment is left out",
                16},
        BadCase{"PngWith200000Comments", "com.png",
                [] {
                    return zrv::testing::pngWithChunks(
                        8, 8,
                        zrv::testing::repeated(
                            zrv::testing::pngChunk("tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'c'}), 200000));
                },
                smallLimits, 0, "the comment is left out", 16},
        // CPU bombs.
        BadCase{"JpegWith495ScansOf16384x16384", "scans.jpg",
                [] {
                    return zrv::testing::arithmeticProgressiveJpeg(16384, 16384, {{}, {}, {}},
                                                                   zrv::testing::manyScanProgression(495));
                },
                validSize, 1, "decode the image 174 times over"},
        BadCase{"PngWithImageDataPastItsPixels", "past.png", pngWithImageDataPastItsPixels, validSize, 1,
                "more compressed image data than the pixels need"},
        // Any job past --max-seconds: this one takes minutes (PNG at zlib level 9).
        BadCase{"JobPastItsCpuTime",
                "in.ppm",
                [] { return encoded(".ppm"); },
                {"-f", "lanczos8", "-s", "7000x7000", "--compression", "9", "--max-seconds", "1"},
                1,
                "stopped after 1 s of CPU time (--max-seconds)",
                320},
        // Bad requests.
        BadCase{"OneInputTooLargeForItsPercentage",
                "in.ppm",
                [] { return encoded(".ppm"); },
                {"-s", "60000%"},
                1,
                "more than 32767"},
        BadCase{"JobAboveTheMemoryCap",
                "in.ppm",
                [] { return encoded(".ppm"); },
                {"-s", "32767x32767", "--max-memory", "64M"},
                1,
                "--max-memory"},
        BadCase{"UnknownFilter",
                "in.ppm",
                [] { return encoded(".ppm"); },
                {"-f", "sinc", "-s", "32x24"},
                2,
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

// A file of the system's that reports no size but gives bytes (it was called "empty").
TEST(NotARegularFile, ASystemFileIsNotCalledEmpty) {
    ScratchDirectory scratch;
    const ToolRun run = runZrvscale({pluginArgument, "-s", "4x4", "/proc/self/status", scratch / "out.png"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.errors.find("reports no size but gives bytes"), std::string::npos) << run.errors;
    EXPECT_EQ(listDirectory(scratch.path), std::set<std::string>{});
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
    const ToolRun run = runZrvscale({pluginArgument, "--max-pixels", "1000", "-s", "4x4", input, scratch / "out.png"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.errors.find("larger than any image"), std::string::npos) << run.errors;
}

// An output the system will not take whole (here a file size limit, the way a full disk refuses
// writes) fails its input and leaves nothing behind, whether the write is refused or the writer is
// killed for it. An output name that is a directory is a usage error that points to -o.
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
    EXPECT_EQ(run.exitStatus, 2) << run.errors;
    EXPECT_NE(run.errors.find("is a directory; to write into it, use -o"), std::string::npos) << run.errors;
    EXPECT_EQ(listDirectory(scratch.path), (std::set<std::string>{"in.ppm", "out.png"}));
    EXPECT_EQ(listDirectory(scratch / "out.png"), std::set<std::string>{});
}

// A single output's directory must exist; -o DIR is created (batch_cli_test), unless a file has the name.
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
    }
    const ToolRun batch = runZrvscale({pluginArgument, "-s", "4x4", "-o", scratch / "file", scratch / "in.ppm"});
    EXPECT_EQ(batch.exitStatus, 2);
    EXPECT_NE(batch.errors.find("is not a directory"), std::string::npos) << batch.errors;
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
    EXPECT_EQ(listDirectory(scratch.path), (std::set<std::string>{"in.ppm", longest, std::string(230, 'm') + ".ppm"}));
}

TEST(BadPlugin, IsAUsageErrorNamingIt) {
    ScratchDirectory scratch;
    writeImage(scratch / "in.ppm", makeNoise(8, 8, 3));
    writeBytes(scratch / "fake.so", {'n', 'o', 't'});
    const ToolRun run =
        runZrvscale({"--plugin", scratch / "fake.so", "-s", "4x4", scratch / "in.ppm", scratch / "out.ppm"});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_NE(run.errors.find("fake.so"), std::string::npos) << run.errors;
    EXPECT_FALSE(fileExists(scratch / "out.ppm"));
}

}  // namespace
}  // namespace zrvscale::testing
