// zrvscale through the real binary and the real module, on small images made here.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "cli_run.h"
#include "resample/filter_table.h"
#include "resample/resampler.h"
#include "tests/support/pixel_fixtures.h"

namespace zrvscale::testing {
namespace {

// Handed to the tool in the runs below, so that they load the module from the build. The two
// literals join at compile time, which needs ZRV_MODULE_PATH to be a string literal itself.
const std::string pluginArgument = "--plugin=" ZRV_MODULE_PATH;

// The engine run directly on the same pixels, as RGB bytes.
std::vector<std::uint8_t> engineResult(const Image& rgb, std::int32_t width, std::int32_t height, int mode) {
    // The expected value comes from the resampler called in this process, with no file formats or
    // command line between. The source must have three channels, since pixels are found at (y *
    // width + x) * 3, and the mode must be one that filterOfMode knows, since its result is
    // dereferenced unchecked.
    zrv::testing::MemoryPixels source(rgb.width, rgb.height);
    for (std::int32_t y = 0; y < rgb.height; ++y)
        for (std::int32_t x = 0; x < rgb.width; ++x) {
            // Widened before multiplying, so the offset is computed in std::size_t and not in
            // 32-bit arithmetic.
            const std::uint8_t* p = &rgb.pixels[(static_cast<std::size_t>(y) * rgb.width + x) * 3];
            source.set(x, y, p[0], p[1], p[2]);
        }
    zrv::testing::MemoryTarget target =
        zrv::testing::resampleToMemory(source, width, height, *zrv::filterOfMode(mode)->filter);
    std::vector<std::uint8_t> out;
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = target.pixels.pixel(x, y);
            // Target pixels carry their colour in bytes 1 to 3. Byte 0 is skipped, which leaves
            // the packed RGB order a PPM has after its header.
            out.insert(out.end(), {p[1], p[2], p[3]});
        }
    return out;
}

// The parameter is the filter's mode number, as given to -f.
class PpmRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(PpmRoundTrip, EqualsTheEngineByteForByte) {
    const int mode = GetParam();
    ScratchDirectory scratch;
    // Adding the mode varies the noise from one filter to the next while a rerun of the same mode
    // sees the same pixels.
    const Image source = makeNoise(23, 17, 3, 777u + mode);
    writeImage(scratch / "in.ppm", source);
    // From 23x17, the first size widens and flattens, the second narrows and heightens, so both
    // axes are enlarged once and reduced once.
    for (const auto& [width, height] : {std::pair{31, 12}, std::pair{9, 40}}) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        const ToolRun run = runZrvscale(
            {pluginArgument, "-f", std::to_string(mode), "-s", size, scratch / "in.ppm", scratch / "out.ppm"});
        ASSERT_EQ(run.exitStatus, 0) << run.errors;
        const std::vector<std::uint8_t> file = readBytes(scratch / "out.ppm");
        const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
        // Stops the test before the iterators below could pass the end of a short file. For 31x12
        // the header is 13 bytes.
        ASSERT_GE(file.size(), header.size());
        EXPECT_EQ(std::string(file.begin(), file.begin() + header.size()), header);
        // Everything after the header is compared, so missing or surplus bytes fail as well as
        // wrong ones. At 31x12 that is 31 * 12 * 3 = 1116 bytes.
        EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + header.size(), file.end()),
                  engineResult(source, width, height, mode))
            << "mode " << mode << " to " << size;
    }
}

// Range leaves out its end, hence the + 1: the modes run are 1 to filterCount.
INSTANTIATE_TEST_SUITE_P(EveryMode, PpmRoundTrip, ::testing::Range(1, zrv::filterCount + 1));

TEST(GreyInput, StaysGreyWhereTheFormatHoldsIt) {
    ScratchDirectory scratch;
    writeImage(scratch / "in.pgm", makeNoise(12, 10, 1));
    // The same grey source goes to two formats: PNG can store one channel, while PPM has to repeat
    // the level three times. With equal sizes and filter, the PNG then serves as the reference for
    // the PPM.
    ASSERT_EQ(runZrvscale({pluginArgument, "-s", "20x7", scratch / "in.pgm", scratch / "out.png"}).exitStatus, 0);
    ASSERT_EQ(runZrvscale({pluginArgument, "-s", "20x7", scratch / "in.pgm", scratch / "out.ppm"}).exitStatus, 0);
    const Image png = readImage(scratch / "out.png");
    const Image ppm = readImage(scratch / "out.ppm");
    EXPECT_EQ(png.channels, 1);
    ASSERT_EQ(ppm.channels, 3);
    // Grey byte i corresponds to the PPM's bytes 3i to 3i + 2. All three must equal it, so a tint
    // from a grey-to-RGB conversion would show.
    for (std::size_t i = 0; i < png.pixels.size(); ++i) {
        ASSERT_EQ(ppm.pixels[i * 3], png.pixels[i]);
        ASSERT_EQ(ppm.pixels[i * 3 + 1], png.pixels[i]);
        ASSERT_EQ(ppm.pixels[i * 3 + 2], png.pixels[i]);
    }
}

// A size request as separate command-line words, with the output size it must give for a 40x30
// source.
struct SizeCase {
    std::vector<std::string> option;
    std::int32_t width;
    std::int32_t height;
};

// GoogleTest finds this by argument-dependent lookup and uses it to name a failing case, for
// example "-s 20x -> 20x15", instead of dumping the struct's bytes.
void PrintTo(const SizeCase& c, std::ostream* out) {
    for (const std::string& part : c.option) *out << part << " ";
    *out << "-> " << c.width << "x" << c.height;
}

// Parameterised by SizeCase; the expectations hold only for the 40x30 image the test writes.
class OutputSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(OutputSize, FollowsTheRequest) {
    ScratchDirectory scratch;
    writeImage(scratch / "in.ppm", makeNoise(40, 30, 3));
    std::vector<std::string> arguments = {pluginArgument};
    // The option words go between the plugin and the two paths, so a case may use one word
    // (--size=150%) or two (-s 25%).
    arguments.insert(arguments.end(), GetParam().option.begin(), GetParam().option.end());
    arguments.insert(arguments.end(), {scratch / "in.ppm", scratch / "out.ppm"});
    const ToolRun run = runZrvscale(arguments);
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    const Image out = readImage(scratch / "out.ppm");
    EXPECT_EQ(out.width, GetParam().width);
    EXPECT_EQ(out.height, GetParam().height);
}

// A missing side follows the aspect ratio: 20x halves 40, so 30 becomes 15. Halves round up: 25%
// of 30 is 7.5 and gives 8. Fitting uses the smaller of the two ratios: 200x30 allows 5 and 1, so
// the image stays 40x30, and 10x100 allows 0.25 and 3.33, giving 10 by 7.5, again 8.
INSTANTIATE_TEST_SUITE_P(FromFortyByThirty, OutputSize,
                         ::testing::Values(SizeCase{{"-s", "20x"}, 20, 15}, SizeCase{{"-s", "x45"}, 60, 45},
                                           SizeCase{{"-s", "25%"}, 10, 8}, SizeCase{{"--size=150%"}, 60, 45},
                                           SizeCase{{"--fit", "100x100"}, 100, 75},
                                           SizeCase{{"--fit", "200x30"}, 40, 30},
                                           SizeCase{{"--fit", "10x100"}, 10, 8}));

// Opaque blue on the left, fully transparent red on the right.
Image blueBesideClearRed() {
    // The clear half hides a full red that no opaque pixel has. Any red in a result must therefore
    // have come from pixels whose alpha is 0, which makes a leak easy to detect.
    Image image = blankImage(64, 8, 4);
    for (std::int32_t y = 0; y < 8; ++y)
        for (std::int32_t x = 0; x < 64; ++x) {
            std::uint8_t* p = pixelAt(image, x, y);
            if (x < 32) {
                p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255;
            } else {
                p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 0;
            }
        }
    return image;
}

TEST(Alpha, KeptWithoutFringeAndOpaqueStaysOpaque) {
    ScratchDirectory scratch;
    writeImage(scratch / "in.png", blueBesideClearRed());
    // One enlargement by 2.5 and one reduction to 0.375. Reducing stretches the filter window over
    // more source pixels, so both cases are needed.
    for (const char* size : {"160x20", "24x3"}) {
        const ToolRun run =
            runZrvscale({pluginArgument, "-f", "lanczos8", "-s", size, scratch / "in.png", scratch / "out.png"});
        ASSERT_EQ(run.exitStatus, 0) << run.errors;
        Image out = readImage(scratch / "out.png");
        ASSERT_EQ(out.channels, 4);
        for (std::int32_t y = 0; y < out.height; ++y)
            for (std::int32_t x = 0; x < out.width; ++x) {
                const std::uint8_t* p = pixelAt(out, x, y);
                // Holds in the half-transparent columns at the boundary too. Filtering colour
                // without weighting it by alpha would mix the hidden red in there.
                ASSERT_EQ(p[0], 0) << "red fringe at " << x << "," << y << " for " << size;
                // Columns whose whole window lies in the opaque half.
                if (x < out.width / 5) {
                    // Lanczos8 reaches 8 source pixels, or 8 * 64 / 24 = 21.3 when reducing to 24.
                    // At 160 wide the last column tested is 31, centred on source 12.6 and
                    // reaching 20.6; at 24 wide it is 3, centred on 9.3 and reaching 30.7. Both
                    // stay below 32, where the clear half begins.
                    ASSERT_EQ(p[3], 255) << x << "," << y << " for " << size;
                }
            }
        // Where every contributor is clear, so is the result.
        EXPECT_EQ(pixelAt(out, out.width - 1, 0)[3], 0) << size;
    }
}

TEST(Alpha, FlattenedOntoTheBackground) {
    ScratchDirectory scratch;
    writeImage(scratch / "in.png", blueBesideClearRed());
    const ToolRun run =
        runZrvscale({pluginArgument, "--alpha", "flatten", "-s", "160x20", scratch / "in.png", scratch / "out.png"});
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    // The note tells of flattening the user did not request, so an explicit --alpha flatten must
    // stay quiet.
    EXPECT_EQ(run.errors.find("note:"), std::string::npos) << "flattening was asked for: " << run.errors;
    Image out = readImage(scratch / "out.png");
    ASSERT_EQ(out.channels, 3);
    for (std::int32_t y = 0; y < out.height; ++y)
        for (std::int32_t x = 0; x < out.width; ++x) {
            const std::uint8_t* p = pixelAt(out, x, y);
            // Blue adds nothing to red or green and white adds the same to both, so the two stay
            // equal at any coverage. Leaked red would raise only the first.
            ASSERT_EQ(p[0], p[1]) << "red fringe at " << x << "," << y;  // blue composed onto white: (v, v, 255)
        }
    // Far from the boundary: the method may truncate a level by one, no more.
    const std::uint8_t* left = pixelAt(out, 0, 10);
    // The last column, deep in the clear half, where only the white background should remain.
    const std::uint8_t* right = pixelAt(out, 159, 10);
    EXPECT_EQ(left[0], 0);
    EXPECT_GE(left[2], 254);
    EXPECT_GE(std::min({right[0], right[1], right[2]}), 254);
}

TEST(Alpha, JpegOutputFlattensWithANote) {
    ScratchDirectory scratch;
    writeImage(scratch / "in.png", blueBesideClearRed());
    const ToolRun run = runZrvscale(
        {pluginArgument, "--background", "#000000", "-s", "128x16", scratch / "in.png", scratch / "out.jpg"});
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    // The note must repeat the background given on the command line, which also shows that the
    // option was parsed.
    EXPECT_NE(run.errors.find("flattened onto #000000"), std::string::npos) << run.errors;
    Image out = readImage(scratch / "out.jpg");
    // A margin of 16 levels leaves room for JPEG loss. The column is far from the boundary at 64,
    // so the blue half should not reach it.
    EXPECT_LT(pixelAt(out, 127, 8)[2], 16);  // transparent onto black stays dark
}

// An alpha of 255 everywhere is no alpha: the output has none, and a JPEG needs no flattening.
TEST(Alpha, OpaqueEverywhereCountsAsNone) {
    ScratchDirectory scratch;
    Image opaque = makeNoise(20, 14, 4);
    // Bytes 3, 7, 11 and so on are the alphas of the four-channel noise.
    for (std::size_t i = 3; i < opaque.pixels.size(); i += 4) opaque.pixels[i] = 255;
    writeImage(scratch / "in.png", opaque);
    // Confirms that the input file really has an alpha channel. Otherwise the three channels found
    // below could be the work of writeImage and not of the tool.
    ASSERT_EQ(readImage(scratch / "in.png").channels, 4);
    const ToolRun png = runZrvscale({pluginArgument, "-s", "10x7", scratch / "in.png", scratch / "out.png"});
    ASSERT_EQ(png.exitStatus, 0) << png.errors;
    EXPECT_EQ(readImage(scratch / "out.png").channels, 3);
    const ToolRun jpeg = runZrvscale({pluginArgument, "-s", "10x7", scratch / "in.png", scratch / "out.jpg"});
    ASSERT_EQ(jpeg.exitStatus, 0) << jpeg.errors;
    EXPECT_EQ(jpeg.errors.find("note:"), std::string::npos) << jpeg.errors;
}

// White at half alpha beside opaque black, magnified with Lanczos8: the colour rings past the
// alpha's own ringing, and dividing it back by the alpha must stop at 255, not wrap to a dark level.
TEST(Alpha, ColourDividedBackStopsAtWhite) {
    ScratchDirectory scratch;
    Image edge;
    // The pixel vector starts empty and is filled by appending, so the loops must run row by row,
    // left to right.
    edge.width = 16, edge.height = 2, edge.channels = 4;
    for (std::int32_t y = 0; y < edge.height; ++y)
        for (std::int32_t x = 0; x < edge.width; ++x) {
            // Weighted by alpha, white is 128 and falls to 0 across the edge, while alpha rises
            // from 128 to 255. Their ringing is therefore opposite: where colour overshoots to,
            // say, 134, alpha may dip to 122, and 134 * 255 / 122 is 280. Kept in a byte without a
            // limit, that would become 24.
            const bool white = x < edge.width / 2;
            edge.pixels.insert(
                edge.pixels.end(),
                {static_cast<std::uint8_t>(white ? 255 : 0), static_cast<std::uint8_t>(white ? 255 : 0),
                 static_cast<std::uint8_t>(white ? 255 : 0), static_cast<std::uint8_t>(white ? 128 : 255)});
        }
    writeImage(scratch / "in.png", edge);
    const ToolRun run =
        runZrvscale({pluginArgument, "-f", "lanczos8", "-s", "48x2", scratch / "in.png", scratch / "out.png"});
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    Image out = readImage(scratch / "out.png");
    ASSERT_EQ(out.channels, 4);
    // The white half covers 24 of the 48 columns. The last four are left out because black mixes
    // in near the edge. The bound of 200 tolerates some darkening but catches a wrapped level.
    for (std::int32_t x = 0; x < 20; ++x)  // the white half, up to its edge
        EXPECT_GE(pixelAt(out, x, 0)[0], 200) << "column " << x;
}

// --quality reaches the encoder, and the default is 90.
TEST(Jpeg, QualityIsTheOneAskedFor) {
    ScratchDirectory scratch;
    writeImage(scratch / "in.ppm", makeNoise(64, 48, 3));
    // Each call overwrites the same out.jpg and returns its bytes before the next one runs. The
    // check inside is EXPECT because ASSERT returns without a value, which a lambda returning
    // bytes cannot do.
    const auto encodedAt = [&](std::vector<std::string> quality) {
        std::vector<std::string> arguments = {pluginArgument, "-s", "48x36"};
        arguments.insert(arguments.end(), quality.begin(), quality.end());
        arguments.insert(arguments.end(), {scratch / "in.ppm", scratch / "out.jpg"});
        EXPECT_EQ(runZrvscale(arguments).exitStatus, 0);
        return readBytes(scratch / "out.jpg");
    };
    const std::vector<std::uint8_t> byDefault = encodedAt({});
    // Byte equality works because encoding the same pixels at the same quality is repeatable.
    EXPECT_EQ(byDefault, encodedAt({"--quality", "90"}));
    // Noise compresses poorly, so a lower quality must shrink the file clearly; a quarter less is
    // required, not merely a smaller size.
    EXPECT_LT(encodedAt({"--quality", "20"}).size(), byDefault.size() * 3 / 4);
}

TEST(Jpeg, OutputIsCloseToTheExactResult) {
    ScratchDirectory scratch;
    // Gentle ramps lose little in JPEG, so a large difference would point to wrong pixels or
    // channels and not to compression.
    Image smooth = blankImage(48, 32, 3);
    for (std::int32_t y = 0; y < 32; ++y)
        for (std::int32_t x = 0; x < 48; ++x) {
            std::uint8_t* p = pixelAt(smooth, x, y);
            // The steps keep the ramps inside a byte: 47 * 5 = 235 and 31 * 7 = 217. A wrap would
            // put a sharp edge into the image.
            p[0] = static_cast<std::uint8_t>(x * 5), p[1] = static_cast<std::uint8_t>(y * 7), p[2] = 128;
        }
    writeImage(scratch / "in.ppm", smooth);
    // The lossless PPM of the same resize is the reference, which leaves the JPEG encoding as the
    // only difference measured.
    ASSERT_EQ(runZrvscale({pluginArgument, "-s", "30x20", scratch / "in.ppm", scratch / "exact.ppm"}).exitStatus, 0);
    ASSERT_EQ(runZrvscale({pluginArgument, "--quality", "95", "-s", "30x20", scratch / "in.ppm", scratch / "lossy.jpg"})
                  .exitStatus,
              0);
    const Image exact = readImage(scratch / "exact.ppm");
    const Image lossy = readImage(scratch / "lossy.jpg");
    // Both vectors are indexed together below, so unequal sizes must end the test here.
    ASSERT_EQ(lossy.pixels.size(), exact.pixels.size());
    double difference = 0;
    // The bytes are promoted to int before subtracting, so a negative difference is right. The
    // limit is a mean of two levels per byte, or a total of 3600 over 30 * 20 * 3 = 1800 bytes.
    for (std::size_t i = 0; i < exact.pixels.size(); ++i) difference += std::abs(exact.pixels[i] - lossy.pixels[i]);
    EXPECT_LT(difference / exact.pixels.size(), 2.0);
}

// A well-formed ICC header with one private tag of busy bytes (a profile that compresses to almost
// nothing is dropped by libpng's reader), and a TIFF structure with one Orientation entry.
std::vector<std::uint8_t> tinyIccProfile() {
    // 344 bytes are the 128-byte header, a 4-byte tag count, one 12-byte tag entry and 200 bytes
    // of tag data. A change of length must be repeated in the size field at 0 and in the tag's
    // size at 140.
    std::vector<std::uint8_t> profile(344, 0);
    auto put32 = [&](std::size_t at, std::uint32_t value) {
        // ICC numbers are big-endian: 344 is stored as 00 00 01 58.
        for (int i = 0; i < 4; ++i) profile[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    };
    auto putTag = [&](std::size_t at, const char* text) {
        for (int i = 0; i < 4; ++i) profile[at + i] = static_cast<std::uint8_t>(text[i]);
    };
    put32(0, 344);
    put32(8, 0x02100000);
    putTag(12, "mntr");
    // The colour space of the pixels the profile describes. A later test overwrites these four
    // bytes at 16 to make the profile mismatch its image.
    putTag(16, "RGB ");
    putTag(20, "XYZ ");
    putTag(36, "acsp");
    put32(68, 0x0000F6D6), put32(72, 0x00010000), put32(76, 0x0000D32D);  // D50
    put32(128, 1);
    putTag(132, "zrvt");
    // The data starts at 144, right after the tag entry, and 144 + 200 reaches the end of the
    // profile exactly.
    put32(136, 144), put32(140, 200);
    // A fixed seed makes the filler the same on every call, which lets separately built profiles
    // compare equal. Unsigned overflow in the generator is well defined.
    std::uint32_t seed = 99;
    for (std::size_t i = 144; i < profile.size(); ++i)
        profile[i] = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    return profile;
}

std::vector<std::uint8_t> orientationExif(std::uint8_t orientation = 1) {
    // Big-endian TIFF, 26 bytes: the header points to a directory at offset 8, which has one
    // entry, tag 0x0112, a single 16-bit value. That value sits in the first two bytes of its
    // 4-byte field, so the orientation is the second. The last four zeros say that no directory
    // follows. The default of 1 means upright.
    return {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, orientation, 0, 0, 0, 0, 0, 0};
}

TEST(Metadata, CarriedOverAndStripped) {
    ScratchDirectory scratch;
    Image tagged = makeNoise(20, 14, 3);
    tagged.metadata.iccProfile = tinyIccProfile();
    tagged.metadata.exif = orientationExif();
    // The same metadata goes into both input formats, so the loops cover the four pairings of PNG
    // and JPEG, each with and without --strip.
    writeImage(scratch / "in.png", tagged);
    writeImage(scratch / "in.jpg", tagged);
    for (const char* input : {"in.png", "in.jpg"}) {
        for (const char* output : {"out.png", "out.jpg"}) {
            ASSERT_EQ(runZrvscale({pluginArgument, "-s", "10x7", scratch / input, scratch / output}).exitStatus, 0);
            const Image carried = readImage(scratch / output);
            // Compared with the bytes set in memory, so a loss while writing or reading the input
            // would fail too.
            EXPECT_EQ(carried.metadata.iccProfile, tagged.metadata.iccProfile) << input << " to " << output;
            EXPECT_EQ(carried.metadata.exif, tagged.metadata.exif) << input << " to " << output;

            ASSERT_EQ(
                runZrvscale({pluginArgument, "--strip", "-s", "10x7", scratch / input, scratch / output}).exitStatus,
                0);
            // The stripped run replaces the output of the run before it, which is why that one was
            // read first.
            const Image stripped = readImage(scratch / output);
            EXPECT_TRUE(stripped.metadata.iccProfile.empty()) << input << " to " << output;
            EXPECT_TRUE(stripped.metadata.exif.empty()) << input << " to " << output;
        }
    }
}

// Metadata the output cannot take is left out with a note, and the file is still written; the
// same metadata into a format that takes it passes untouched and with no note.
TEST(Metadata, WhatTheOutputCannotTakeIsLeftOutWithANote) {
    // One input with two outputs, the first refusing the metadata and the second keeping it. The
    // tag functions capture nothing, so plain function pointers can hold them.
    struct Case {
        const char* input;
        const char* refusingOutput;
        const char* keepingOutput;
        void (*tag)(Metadata&);
        const char* note;
    };
    // The input format must itself be able to carry the metadata. PNG has no 64 KB segment limit
    // and so holds the oversized EXIF, while the mismatched profile starts in a JPEG because PNG
    // is the output that refuses it.
    const Case cases[] = {
        {"in.png", "out.jpg", "out.png",
         [](Metadata& metadata) {
             metadata.exif = orientationExif();
             metadata.exif.resize(70000, 0);  // beyond one JPEG segment
         },
         "the EXIF (70000 bytes) is left out"},
        {"in.png", "out.jpg", "out.png",
         [](Metadata& metadata) {
             // The smallest EXIF to be refused. With the 65527 bytes kept in the next test, it
             // fixes the limit from both sides.
             metadata.exif = orientationExif();
             metadata.exif.resize(65528, 0);  // one byte beyond what a segment holds
         },
         "the EXIF (65528 bytes) is left out"},
        {"in.png", "out.ppm", "out.png", [](Metadata& metadata) { metadata.iccProfile = tinyIccProfile(); },
         "PPM holds no ICC profile; it is left out"},
        {"in.jpg", "out.png", "out.jpg",
         [](Metadata& metadata) {
             metadata.iccProfile = tinyIccProfile();
             std::copy_n("GRAY", 4, metadata.iccProfile.begin() + 16);  // a grey profile on colour pixels
         },
         "the ICC profile is left out"},
    };
    for (const Case& test : cases) {
        // A new directory per case, so that no output of an earlier case can be read in place of a
        // missing one.
        ScratchDirectory scratch;
        Image tagged = makeNoise(20, 14, 3);
        test.tag(tagged.metadata);
        writeImage(scratch / test.input, tagged);

        const ToolRun refused =
            runZrvscale({pluginArgument, "-s", "10x7", scratch / test.input, scratch / test.refusingOutput});
        ASSERT_EQ(refused.exitStatus, 0) << refused.errors;
        EXPECT_NE(refused.errors.find(test.note), std::string::npos) << refused.errors;
        const Image stripped = readImage(scratch / test.refusingOutput);
        // Each case sets one kind of metadata, so the other must be empty as well: nothing may be
        // added in its place.
        EXPECT_TRUE(stripped.metadata.iccProfile.empty() && stripped.metadata.exif.empty()) << test.refusingOutput;

        const ToolRun kept =
            runZrvscale({pluginArgument, "-s", "10x7", scratch / test.input, scratch / test.keepingOutput});
        ASSERT_EQ(kept.exitStatus, 0) << kept.errors;
        // These words occur in all the notes of the table, so their absence rules out each of
        // them.
        EXPECT_EQ(kept.errors.find("left out"), std::string::npos) << kept.errors;
        const Image carried = readImage(scratch / test.keepingOutput);
        EXPECT_EQ(carried.metadata.iccProfile, tagged.metadata.iccProfile) << test.keepingOutput;
        EXPECT_EQ(carried.metadata.exif, tagged.metadata.exif) << test.keepingOutput;
    }
}

// The most EXIF one JPEG segment holds is carried whole.
TEST(Metadata, LargestExifASegmentHoldsIsKept) {
    ScratchDirectory scratch;
    Image tagged = makeNoise(20, 14, 3);
    tagged.metadata.exif = orientationExif();
    // A JPEG segment's length field holds at most 65535. Its own 2 bytes and the 6-byte EXIF
    // identifier count towards that, leaving 65527.
    tagged.metadata.exif.resize(65527, 7);
    writeImage(scratch / "in.png", tagged);
    const ToolRun run = runZrvscale({pluginArgument, "-s", "10x7", scratch / "in.png", scratch / "out.jpg"});
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_EQ(run.errors.find("note:"), std::string::npos) << run.errors;
    EXPECT_EQ(readImage(scratch / "out.jpg").metadata.exif, tagged.metadata.exif);
}

// A JPEG's APP1 segment that is not EXIF (here XMP) is not taken for EXIF.
TEST(Metadata, OtherAppOneSegmentsAreNotExif) {
    ScratchDirectory scratch;
    writeImage(scratch / "plain.jpg", makeNoise(20, 14, 3));
    std::vector<std::uint8_t> jpeg = readBytes(scratch / "plain.jpg");
    // The zero byte ending the identifier is added as a character, because a string built from a
    // literal would stop at it.
    const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/") + '\0' + "<x:xmpmeta/>";
    // The length is big-endian and counts its own two bytes but not the marker. The payload is 29
    // + 12 = 41 bytes, so the field is 43, stored as 00 2B.
    std::vector<std::uint8_t> segment = {0xFF, 0xE1, static_cast<std::uint8_t>((xmp.size() + 2) >> 8),
                                         static_cast<std::uint8_t>(xmp.size() + 2)};
    segment.insert(segment.end(), xmp.begin(), xmp.end());
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());  // right after the start marker
    writeBytes(scratch / "in.jpg", jpeg);
    for (const char* output : {"out.png", "out.jpg"}) {
        const ToolRun run = runZrvscale({pluginArgument, "-s", "10x7", scratch / "in.jpg", scratch / output});
        ASSERT_EQ(run.exitStatus, 0) << run.errors;
        EXPECT_TRUE(readImage(scratch / output).metadata.exif.empty()) << output;
    }
}

// A job that fails after something was to be noted tells only its error: the notes are for
// outputs written.
TEST(Notes, AreToldOnlyForAnOutputWritten) {
    ScratchDirectory scratch;
    Image tagged = makeNoise(20, 14, 3);
    tagged.metadata.iccProfile = tinyIccProfile();
    writeImage(scratch / "in.png", tagged);
    // Two things stand against this output: PGM has no place for the profile, which would earn a
    // note, and none for colour, which is an error. Only the error may be reported.
    const ToolRun run = runZrvscale({pluginArgument, "-s", "10x7", scratch / "in.png", scratch / "out.pgm"});
    // Exactly 1, the tool's own failure status. A program that could not be started would give
    // 127, and one ended by a signal 128 or more.
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.errors.find("holds grey only"), std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.find("note:"), std::string::npos) << run.errors;
}

}  // namespace
}  // namespace zrvscale::testing
