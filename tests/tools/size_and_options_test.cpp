// The size arithmetic and the command line, where a slip would scale to the wrong size or accept
// what should be refused.
#include <gtest/gtest.h>

#include "tools/zrvscale/options.h"
#include "tools/zrvscale/size_request.h"

namespace zrvscale {
namespace {

// One row of the table: fit picks the parser for the text, and a zero width alone marks a refusal,
// so the height of such a row is not read.
struct ResolveCase {
    const char* size;
    bool fit;
    std::int32_t sourceWidth, sourceHeight;
    std::int32_t width, height;  // 0: refused for this source
};

// GoogleTest finds this by the argument's type, so it has to stay in the namespace of ResolveCase;
// a failing row then reads "--fit 100x50 of 200x100".
void PrintTo(const ResolveCase& c, std::ostream* out) {
    *out << (c.fit ? "--fit " : "--size ") << c.size << " of " << c.sourceWidth << "x" << c.sourceHeight;
}

class ResolveSize : public ::testing::TestWithParam<ResolveCase> {};

// The text must parse in every row, the refused ones too: what is refused here is the size worked
// out for one source, which parsing alone cannot know.
TEST_P(ResolveSize, GivesTheExpectedSize) {
    const ResolveCase& c = GetParam();
    SizeRequest request;
    std::string error;
    ASSERT_TRUE(c.fit ? parseFitBox(c.size, request, error) : parseSize(c.size, request, error)) << error;
    std::int32_t width = 0, height = 0;
    const bool ok = resolveSize(request, c.sourceWidth, c.sourceHeight, width, height, error);
    if (c.width == 0) {
        EXPECT_FALSE(ok);
        // The message has to name the side limit, so a refusal for some other reason does not
        // pass.
        EXPECT_NE(error.find("32767"), std::string::npos) << error;
    } else {
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(width, c.width) << c.size;
        EXPECT_EQ(height, c.height) << c.size;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResolveSize,
    ::testing::Values(
        ResolveCase{"640x480", false, 3, 5, 640, 480}, ResolveCase{"100x", false, 300, 201, 100, 67},  // 67.0
        ResolveCase{"100x", false, 200, 101, 100, 51},                                                 // 50.5 rounds up
        ResolveCase{"x10", false, 1000, 3, 3333, 10}, ResolveCase{"1x", false, 1000, 3, 1, 1},         // never below 1
        ResolveCase{"50%", false, 5, 3, 3, 2},  // 2.5 and 1.5 round up
        ResolveCase{"12.5%", false, 800, 7, 100, 1}, ResolveCase{"0.01%", false, 100, 100, 1, 1},
        ResolveCase{"300%", false, 20000, 10, 0, 0},  // 60000 is too wide
        ResolveCase{"32767x", false, 1, 2, 0, 0},     // height 65534
        ResolveCase{"100x100", true, 400, 300, 100, 75}, ResolveCase{"100x100", true, 300, 400, 75, 100},
        ResolveCase{"100x50", true, 200, 100, 100, 50},     // exact fit both ways
        ResolveCase{"1000x1000", true, 10, 20, 500, 1000},  // enlarges too
        ResolveCase{"10x10", true, 1000, 1, 10, 1},
        ResolveCase{"100x>", false, 300, 201, 100, 67},  // '>' shrinks as without it
        ResolveCase{"100x>", false, 50, 20, 50, 20},     // and keeps a smaller source
        ResolveCase{"x10>", false, 1000, 3, 1000, 3},
        ResolveCase{"640x480>", false, 800, 300, 640, 300},  // exact: each side capped
        ResolveCase{"200%>", false, 5, 3, 5, 3}, ResolveCase{"50%>", false, 5, 3, 3, 2},
        ResolveCase{"1000x1000>", true, 10, 20, 10, 20}, ResolveCase{"100x100>", true, 400, 300, 100, 75}));

class MalformedSize : public ::testing::TestWithParam<const char*> {};

// No source size is involved: these must fail in parseSize already, and with a reason to show the
// user.
TEST_P(MalformedSize, IsRefusedOnItsFace) {
    SizeRequest request;
    std::string error;
    EXPECT_FALSE(parseSize(GetParam(), request, error));
    EXPECT_FALSE(error.empty());
}

// Among these, "10" has neither an x nor a percent sign, and "x>" names no side for '>' to act on.
// 32768 is one past the largest side, and 99999999999 does not even fit 32 bits, so it must not
// wrap into range. 3276701% would take a single pixel to 32767.01. The leading space, the exponent
// and the doubled '%' or '>' check that the whole text has to match, not just a part of it.
INSTANTIATE_TEST_SUITE_P(Table, MalformedSize,
                         ::testing::Values("abc", "", "x", "10", "10x10x", "-5x10", "10x-5", "0x10", "10x0", "x0",
                                           "40000x10", "10x32768", "1e3x10", "%", "0%", "-5%", "5%%", "1.2.3%",
                                           "3276701%", "99999999999x1", " 10x10", ">", "x>", "10x10>>", "10>"));

// One command line, without the program's name, and what it must come to.
struct ParseCase {
    std::vector<std::string> arguments;
    ParseOutcome outcome;
    const char* message;  // part of the error, for usage errors
};

void PrintTo(const ParseCase& c, std::ostream* out) {
    for (const std::string& argument : c.arguments) *out << argument << " ";
}

class ParseOptions : public ::testing::TestWithParam<ParseCase> {};

// Each row parses into fresh Options, so nothing is carried from one to the next. The message is
// looked for as a part of the error, which leaves the wording around it free to change.
TEST_P(ParseOptions, GivesTheOutcome) {
    Options options;
    std::string error;
    EXPECT_EQ(parseOptions(GetParam().arguments, options, error), GetParam().outcome) << error;
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

// Several rows differ from an accepted one in a single point. Help wins over the stray names
// around it. Zero is refused for --max-pixels but is a valid --max-seconds. Output to "-" has no
// extension to tell the format, hence --format, while a named output beside --format is refused
// with a pointer to -o DIR. "10x>" fails under --fit, though --size takes a lone side such as
// "100x>". "Lanczos" runs and "sinc" does not: its error lists the names that would.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseOptions,
    ::testing::Values(
        ParseCase{{"-s", "10x10", "a.png", "b.png"}, ParseOutcome::run, ""},
        ParseCase{{"a.png", "--help", "junk"}, ParseOutcome::help, ""},
        ParseCase{{"--version"}, ParseOutcome::version, ""},
        ParseCase{{"a.png", "b.png"}, ParseOutcome::usageError, "no size"},
        ParseCase{{"-s", "10x10", "--fit", "5x5", "a.png", "b.png"}, ParseOutcome::usageError, "either"},
        ParseCase{{"-s", "10x10", "a.png"}, ParseOutcome::usageError, "OUTPUT"},
        ParseCase{{"-s", "10x10", "a.png", "b.png", "c.png"}, ParseOutcome::usageError, "-o DIR"},
        ParseCase{{"-s", "10x10", "a.png", "b.gif"}, ParseOutcome::usageError, "output format"},
        ParseCase{{"-s", "10x10", "-o", "d"}, ParseOutcome::usageError, "no input"},
        ParseCase{{"-s"}, ParseOutcome::usageError, "needs a value"},
        ParseCase{{"--sise", "10x10", "a.png", "b.png"}, ParseOutcome::usageError, "unknown option"},
        ParseCase{{"-f", "0", "-s", "1x1", "a.png", "b.png"}, ParseOutcome::usageError, "unknown filter"},
        ParseCase{{"-f", "8", "-s", "1x1", "a.png", "b.png"}, ParseOutcome::usageError, "unknown filter"},
        ParseCase{{"-j", "0", "-s", "1x1", "a.png", "b.png"}, ParseOutcome::usageError, "--jobs"},
        ParseCase{{"--quality", "101", "-s", "1x1", "a.png", "b.png"}, ParseOutcome::usageError, "quality"},
        ParseCase{{"--format", "png", "-s", "1x1", "a.png", "b.jpg"}, ParseOutcome::usageError, "-o DIR"},
        ParseCase{{"--background", "#12345", "-s", "1x1", "a.png", "b.png"}, ParseOutcome::usageError, "colour"},
        ParseCase{
            {"--max-memory", "10Q", "-s", "1x1", "a.png", "b.png"}, ParseOutcome::usageError, "malformed --max-memory"},
        ParseCase{{"--max-memory", "8388608T", "-s", "1x1", "a.png", "b.png"},
                  ParseOutcome::usageError,
                  "--max-memory '8388608T' is too large"},
        ParseCase{{"--max-pixels", "9223372036855", "-s", "1x1", "a.png", "b.png"},
                  ParseOutcome::usageError,
                  "--max-pixels '9223372036855' is too large; it takes 1 to 9223372036854"},
        ParseCase{{"--max-pixels", "0", "-s", "1x1", "a.png", "b.png"}, ParseOutcome::usageError, "is zero"},
        ParseCase{{"--max-seconds", "0", "-s", "1x1", "a.png", "b.png"}, ParseOutcome::run, ""},
        ParseCase{
            {"--max-seconds", "1.5", "-s", "1x1", "a.png", "b.png"}, ParseOutcome::usageError, "--max-seconds needs"},
        ParseCase{
            {"--max-pixels", "12Q", "-s", "1x1", "a.png", "b.png"}, ParseOutcome::usageError, "malformed --max-pixels"},
        ParseCase{{"-f", "sinc", "-s", "1x1", "a.png", "b.png"}, ParseOutcome::usageError, "4 lanczos8"},
        ParseCase{{"-f", "Lanczos", "-s", "1x1", "a.png", "b.webp"}, ParseOutcome::run, ""},
        ParseCase{{"-s", "1x1", "a.png", "dir/"}, ParseOutcome::usageError, "use -o dir/"},
        ParseCase{{"-s", "1x1", "a.png", "-"}, ParseOutcome::usageError, "needs --format"},
        ParseCase{{"-s", "1x1", "--format", "tiff", "-", "-"}, ParseOutcome::run, ""},
        ParseCase{{"-s", "1x1", "-o", "d", "-"}, ParseOutcome::usageError, "standard input"},
        ParseCase{{"--compression", "11", "-s", "1x1", "a.png", "b.png"}, ParseOutcome::usageError, "zlib level"},
        ParseCase{{"--subsampling", "411", "-s", "1x1", "a.png", "b.jpg"}, ParseOutcome::usageError, "444, 422 or 420"},
        ParseCase{{"--fit", "10x>", "a.png", "b.png"}, ParseOutcome::usageError, "--fit"}));

TEST(ParseOptions, TakesEveryFormOfTheValues) {
    Options options;
    std::string error;
    // Long options appear here both with '=' and with the value as the next argument. The checks
    // below mean nothing unless this parse succeeded, hence the ASSERT.
    ASSERT_EQ(parseOptions({"--filter=Lanczos8",
                            "--size=25%",
                            "-j",
                            "3",
                            "--quality=70",
                            "--alpha",
                            "flatten",
                            "--background",
                            "#0a0B0c",
                            "--max-pixels",
                            "5M",
                            "--max-memory",
                            "2G",
                            "--strip",
                            "-q",
                            "-o",
                            "dir",
                            "--",
                            "-odd.png",
                            "b.jpg"},
                           options, error),
              ParseOutcome::run)
        << error;
    // The name was given as "Lanczos8": case does not count, and 4 is the number the unknown
    // filter message lists for it.
    EXPECT_EQ(options.filterMode, 4);
    EXPECT_EQ(options.size.kind, SizeRequest::Kind::percent);
    EXPECT_EQ(options.jobs, 3);
    EXPECT_EQ(options.quality, 70);
    EXPECT_EQ(options.alpha, AlphaMode::flatten);
    EXPECT_EQ(options.background.red, 0x0a);
    EXPECT_EQ(options.background.green, 0x0b);
    EXPECT_EQ(options.background.blue, 0x0c);
    // The two suffixes count differently: 5M pixels are 5 times 1000000, but 2G of memory is 2
    // times 2^30, 2147483648.
    EXPECT_EQ(options.maxPixels, 5000000u);
    EXPECT_EQ(options.maxMemory, std::uint64_t{2} << 30);
    EXPECT_TRUE(options.strip);
    EXPECT_TRUE(options.quiet);
    EXPECT_EQ(options.outputDirectory, "dir");
    // After "--" a leading dash no longer makes an option, so "-odd.png" is an input. With -o
    // given, the last name is an input as well, and the order is kept.
    EXPECT_EQ(options.inputs, (std::vector<std::string>{"-odd.png", "b.jpg"}));

    // The same Options go in again, still filled from the first call. The inputs checked below
    // hold in.jpg alone, so names from an earlier call must not remain, nor may the earlier --size
    // clash with this --fit.
    ASSERT_EQ(
        parseOptions({"-f", "mitchell", "--fit", "30x20", "--background", "#f80", "in.jpg", "out.ppm"}, options, error),
        ParseOutcome::run);
    // In the short form each digit is doubled: f gives ff, 8 gives 88 and 0 gives 00.
    EXPECT_EQ(options.background.red, 0xff);
    EXPECT_EQ(options.background.green, 0x88);
    EXPECT_EQ(options.background.blue, 0x00);
    EXPECT_EQ(options.filterMode, 5);
    EXPECT_EQ(options.size.kind, SizeRequest::Kind::fit);
    // Without -o the second of the two names is the output, and only the first stays among the
    // inputs.
    EXPECT_EQ(options.output, "out.ppm");
    EXPECT_EQ(options.inputs, std::vector<std::string>{"in.jpg"});

    // Short options also take their value attached, as getopt-style tools do.
    Options attached;
    ASSERT_EQ(parseOptions({"-fbox", "-s50%", "-j2", "-oout", "a.png"}, attached, error), ParseOutcome::run) << error;
    EXPECT_EQ(attached.filterMode, 2);
    EXPECT_EQ(attached.size.kind, SizeRequest::Kind::percent);
    EXPECT_EQ(attached.jobs, 2);
    EXPECT_EQ(attached.outputDirectory, "out");
    // An unknown letter is refused even with a value attached, rather than taken for a file name.
    EXPECT_EQ(parseOptions({"-x5", "-s1x1", "a.png", "b.png"}, attached, error), ParseOutcome::usageError);

    // This options, each where it lands.
    Options encoding;
    ASSERT_EQ(parseOptions({"-n", "--no-auto-orient", "--lossless", "--progressive", "--subsampling", "4:4:4",
                            "--compression", "9", "--compression=lzw", "-s", "50%>", "a.png", "b.tif"},
                           encoding, error),
              ParseOutcome::run)
        << error;
    EXPECT_TRUE(encoding.noClobber && encoding.noAutoOrient && encoding.lossless && encoding.progressive);
    EXPECT_EQ(encoding.subsampling, ChromaSubsampling::s444);
    // --compression was given twice: the number goes to the PNG level and the name to the TIFF
    // method, so neither replaces the other.
    EXPECT_EQ(encoding.pngCompression, 9);
    EXPECT_EQ(encoding.tiffCompression, TiffCompression::lzw);
    // The '>' at the end of "50%>" ends up here, apart from the percentage itself.
    EXPECT_TRUE(encoding.size.shrinkOnly);
}

}  // namespace
}  // namespace zrvscale
