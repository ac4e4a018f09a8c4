// zrvscale as a user meets it, through the real binary: shrink-only sizes, EXIF orientation,
// metadata that stays true, WebP and TIFF, pipes, and the messages and defaults around a batch.
#include "cli_run.h"
#include "tools/zrvscale/exif.h"

namespace zrvscale::testing {
namespace {

// Adjacent string literals are joined at compile time, so the build has to define ZRV_MODULE_PATH
// as a quoted string.
const std::string pluginArgument = "--plugin=" ZRV_MODULE_PATH;

// Puts the plugin option ahead of everything a test passes, so the operands, a final "-" among
// them, keep their places at the end.
std::vector<std::string> withPlugin(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), pluginArgument);
    return arguments;
}

// A little-endian TIFF structure: IFD0 with Orientation and a pointer to an EXIF IFD holding
// PixelXDimension (SHORT) and PixelYDimension (LONG).
std::vector<std::uint8_t> exifWith(std::uint16_t orientation, std::uint16_t pixelX, std::uint32_t pixelY) {
    // The header is the byte-order mark "II", the number 42 and the offset of IFD0, which is 8
    // because it follows the header directly.
    std::vector<std::uint8_t> exif = {'I', 'I', 42, 0, 8, 0, 0, 0};
    // Both helpers write the low part first, as "II" demands. The value 0x0112 is stored as 12 01.
    auto put16 = [&](std::uint16_t v) { exif.insert(exif.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); };
    auto put32 = [&](std::uint32_t v) { put16(std::uint16_t(v)), put16(std::uint16_t(v >> 16)); };
    put16(2);  // IFD0 at 8: two entries
    // An entry takes 12 bytes: tag, type, count and a four-byte value field. A SHORT fills only
    // the first two bytes of that field, so put16(0) pads it; without the pad all later offsets
    // would shift.
    put16(0x0112), put16(3), put32(1), put16(orientation), put16(0);
    put16(0x8769), put16(4), put32(1), put32(38);  // the EXIF IFD at 8 + 2 + 24 + 4 = 38
    // A next-IFD offset of zero ends the chain. These are the last 4 bytes counted in the 38
    // above.
    put32(0);
    put16(2);
    put16(0xA002), put16(3), put32(1), put16(pixelX), put16(0);
    put16(0xA003), put16(4), put32(1), put32(pixelY);
    put32(0);
    return exif;
}

// Reads a little-endian number of width bytes by starting at its last byte and shifting towards
// the first: the bytes 5, 0 give 0 * 256 + 5 = 5. The offset is not checked, so the EXIF must
// reach at + width.
std::uint32_t exifValue(const std::vector<std::uint8_t>& exif, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | exif[at + i];
    return value;
}

// The pixel stored at (x, y) of a w x h source shows at which displayed position, for each orientation.
std::pair<std::int32_t, std::int32_t> shownAt(int orientation, std::int32_t x, std::int32_t y, std::int32_t w,
                                              std::int32_t h) {
    // Orientations 5 to 8 swap the axes, so their x result runs over h and their y result over w.
    // With orientation 6 and a 5x3 source, stored (0, 0) shows at (2, 0), the top right of a 3x5
    // picture, and stored (4, 2) at (0, 4), its bottom left.
    switch (orientation) {
        case 2:
            return {w - 1 - x, y};
        case 3:
            return {w - 1 - x, h - 1 - y};
        case 4:
            return {x, h - 1 - y};
        case 5:
            return {y, x};
        case 6:
            return {h - 1 - y, x};
        case 7:
            return {h - 1 - y, w - 1 - x};
        case 8:
            return {y, w - 1 - x};
        default:
            return {x, y};
    }
}

class Orientation : public ::testing::TestWithParam<int> {};

// Each orientation turns the pixels exactly (Box at the same size gives every pixel back), the
// EXIF then says 1 and gives the output's size; --no-auto-orient keeps both as they were.
TEST_P(Orientation, IsAppliedExactlyBeforeScaling) {
    const int orientation = GetParam();
    ScratchDirectory scratch;
    // The sides differ, so a forgotten swap of width and height fails the size checks below, and
    // the noise makes misplaced pixels show.
    Image stored = makeNoise(5, 3, 3);
    stored.metadata.exif = exifWith(static_cast<std::uint16_t>(orientation), 5, 3);
    writeImage(scratch / "in.png", stored);
    const ToolRun run = runZrvscale(withPlugin({"-f", "box", "-s", "100%", scratch / "in.png", scratch / "out.png"}));
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    Image shown = readImage(scratch / "out.png");
    const bool swaps = orientation >= 5;
    ASSERT_EQ(shown.width, swaps ? 3 : 5);
    ASSERT_EQ(shown.height, swaps ? 5 : 3);
    // The loop runs over stored positions. The mapping is one to one, so the 15 stored pixels also
    // cover all 15 displayed ones.
    for (std::int32_t y = 0; y < 3; ++y)
        for (std::int32_t x = 0; x < 5; ++x) {
            const auto [shownX, shownY] = shownAt(orientation, x, y, 5, 3);
            const std::uint8_t* want = pixelAt(stored, x, y);
            // The channels are widened to int so that a failure lists them as plain numbers and
            // not as characters.
            EXPECT_EQ(std::vector<int>(want, want + 3),
                      std::vector<int>(pixelAt(shown, shownX, shownY), pixelAt(shown, shownX, shownY) + 3))
                << "stored " << x << "," << y;
        }
    EXPECT_EQ(exifOrientation(shown.metadata.exif), 1);
    // The offset is the EXIF IFD at 38, its 2-byte entry count and the 8 bytes of tag, type and
    // count before the value: 48. The second entry lies 12 bytes further, at 60. These fixed
    // positions hold only while the tool keeps the layout that exifWith built.
    EXPECT_EQ(exifValue(shown.metadata.exif, 38 + 2 + 8, 2), std::uint32_t(shown.width)) << "PixelXDimension";
    EXPECT_EQ(exifValue(shown.metadata.exif, 38 + 2 + 12 + 8, 4), std::uint32_t(shown.height)) << "PixelYDimension";

    ASSERT_EQ(runZrvscale(
                  withPlugin({"--no-auto-orient", "-f", "box", "-s", "100%", scratch / "in.png", scratch / "kept.png"}))
                  .exitStatus,
              0);
    // Without the turn the output must match the stored pixels as a whole, and the orientation tag
    // has to stay, or viewers would no longer turn the picture.
    const Image kept = readImage(scratch / "kept.png");
    EXPECT_EQ(kept.pixels, stored.pixels);
    EXPECT_EQ(exifOrientation(kept.metadata.exif), orientation);
}

// Range leaves out its end, so this runs 1 to 8. The prefix also keeps these runs in a suite apart
// from the plain TEST below, which shares the name Orientation but not the fixture.
INSTANTIATE_TEST_SUITE_P(EveryOrientation, Orientation, ::testing::Range(1, 9));

// A JPEG turned a quarter: the size asked for is that of the picture as displayed.
TEST(Orientation, SizesReferToThePictureAsDisplayed) {
    ScratchDirectory scratch;
    Image photo = blankImage(40, 20, 3);
    // Orientation 6 shows the stored 40x20 as 20x40, so a width of 10 gives a height of 40 * 10 /
    // 20 = 20. Measured on the stored sides the result would be 10x5.
    photo.metadata.exif = exifWith(6, 40, 20);
    writeImage(scratch / "in.jpg", photo);
    ASSERT_EQ(runZrvscale(withPlugin({"-s", "10x", scratch / "in.jpg", scratch / "out.jpg"})).exitStatus, 0);
    const Image out = readImage(scratch / "out.jpg");
    EXPECT_EQ(out.width, 10);
    EXPECT_EQ(out.height, 20);
    EXPECT_EQ(exifOrientation(out.metadata.exif), 1);
}

struct ShrinkCase {
    // Either a value for -s or a complete --fit= option; the test tells them apart by the leading
    // dashes.
    const char* size;
    std::int32_t width, height;  // of the output, from a 40x30 source
};

// '>' never enlarges; a source within the size is written with its own pixels.
TEST(ShrinkOnly, NeverEnlargesAndLeavesASmallSourceAsItIs) {
    // The limit holds for each axis by itself: "80x20>" keeps the width at 40, since 80 would
    // enlarge it, but still reduces the height from 30 to 20. "--fit=20x20>" takes the smaller of
    // 20/40 and 20/30, one half, which gives 20x15.
    const ShrinkCase cases[] = {{"800x>", 40, 30},        {"--fit=1920x1080>", 40, 30}, {"20x>", 20, 15},
                                {"--fit=20x20>", 20, 15}, {"80x20>", 40, 20},           {"150%>", 40, 30}};
    for (const ShrinkCase& c : cases) {
        ScratchDirectory scratch;
        const Image source = makeNoise(40, 30, 3);
        writeImage(scratch / "in.ppm", source);
        // The rfind from position 0 is a starts-with test. A --fit option goes in as one argument,
        // and any other size becomes the value of -s.
        const std::string size = c.size;
        std::vector<std::string> arguments =
            size.rfind("--", 0) == 0 ? std::vector<std::string>{size} : std::vector<std::string>{"-s", size};
        arguments.insert(arguments.end(), {scratch / "in.ppm", scratch / "out.ppm"});
        const ToolRun run = runZrvscale(withPlugin(arguments));
        ASSERT_EQ(run.exitStatus, 0) << c.size << ": " << run.errors;
        const Image out = readImage(scratch / "out.ppm");
        EXPECT_EQ(out.width, c.width) << c.size;
        EXPECT_EQ(out.height, c.height) << c.size;
        // PPM stores samples without loss, so equality here shows that the unchanged size did not
        // pass through a filter that alters pixels.
        if (c.width == 40 && c.height == 30) {
            EXPECT_EQ(out.pixels, source.pixels) << c.size;
        }
    }
}

// JPEG density and comments, PNG pHYs and XMP cross between the formats that hold them; --strip
// drops all but the density; WebP, which holds neither density nor comments, says so.
TEST(Metadata, StaysTrueAcrossFormats) {
    ScratchDirectory scratch;
    Image tagged = makeNoise(20, 14, 3);
    // The expected values below all follow from these 300 pixels per inch, whatever unit the
    // output format uses.
    tagged.metadata.density = {PixelDensity::Unit::inch, 300, 300};
    tagged.metadata.comments = {"a comment"};
    tagged.metadata.xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    tagged.metadata.exif = exifWith(1, 20, 14);
    writeImage(scratch / "in.jpg", tagged);
    for (const char* output : {"out.png", "out.tif", "out.jpg"}) {
        const ToolRun run = runZrvscale(withPlugin({"-s", "10x7", scratch / "in.jpg", scratch / output}));
        ASSERT_EQ(run.exitStatus, 0) << run.errors;
        const Image out = readImage(scratch / output);
        // PNG counts whole pixels per metre: 300 / 0.0254 is about 11811.02 and is stored as
        // 11811, which comes back as 299.9994 per inch. Hence the factor and the small tolerance.
        const double perInch = out.metadata.density.unit == PixelDensity::Unit::metre ? 0.0254 : 1.0;
        EXPECT_NEAR(out.metadata.density.x * perInch, 300, 0.05) << output;
        EXPECT_EQ(out.metadata.comments, tagged.metadata.comments) << output;
        EXPECT_EQ(out.metadata.xmp, tagged.metadata.xmp) << output;
        // TIFF is left out of the EXIF check only; its density, comments and XMP are compared
        // above like the others.
        if (std::string(output) != "out.tif") {
            // The tags must give the output's 10x7, not the source's 20x14 that was written into
            // them.
            EXPECT_EQ(exifValue(out.metadata.exif, 38 + 2 + 8, 2), 10u) << output;
            EXPECT_EQ(exifValue(out.metadata.exif, 38 + 2 + 12 + 8, 4), 7u) << output;
        }
    }
    // Back from PNG to JPEG: pHYs becomes JFIF's density again.
    ASSERT_EQ(runZrvscale(withPlugin({"-s", "5x", scratch / "out.png", scratch / "again.jpg"})).exitStatus, 0);
    // The comparison is exact because JFIF holds whole numbers: 299.9994 has to be rounded to 300,
    // and cutting off the fraction would give 299.
    EXPECT_EQ(readImage(scratch / "again.jpg").metadata.density.x, 300);

    // Metadata that the format cannot hold leads to a note on standard error, not to a failure, so
    // the exit status stays 0.
    const ToolRun webp = runZrvscale(withPlugin({"-s", "10x7", scratch / "in.jpg", scratch / "out.webp"}));
    ASSERT_EQ(webp.exitStatus, 0) << webp.errors;
    EXPECT_NE(webp.errors.find("WebP holds no comment or pixel density; they are left out"), std::string::npos)
        << webp.errors;
    EXPECT_EQ(readImage(scratch / "out.webp").metadata.xmp, tagged.metadata.xmp);

    ASSERT_EQ(runZrvscale(withPlugin({"--strip", "-s", "10x7", scratch / "in.jpg", scratch / "strip.png"})).exitStatus,
              0);
    const Image stripped = readImage(scratch / "strip.png");
    EXPECT_TRUE(stripped.metadata.comments.empty() && stripped.metadata.xmp.empty() && stripped.metadata.exif.empty());
    EXPECT_GT(stripped.metadata.density.x, 0);
}

// WebP and TIFF in and out, with alpha: the same pixels as through PNG where they are lossless.
TEST(Formats, WebpAndTiffCarryWhatPngCarries) {
    ScratchDirectory scratch;
    Image logo = makeNoise(24, 16, 4);
    writeImage(scratch / "in.png", logo);
    // The reference goes through the same scaling, so a difference found below comes from the
    // output format and not from the filter.
    ASSERT_EQ(runZrvscale(withPlugin({"-s", "12x8", scratch / "in.png", scratch / "ref.png"})).exitStatus, 0);
    const Image reference = readImage(scratch / "ref.png");
    for (const std::vector<std::string>& options :
         std::vector<std::vector<std::string>>{{"--lossless", "out.webp"},
                                               {"out.tif"},
                                               {"--compression", "lzw", "out.tif"},
                                               {"--compression", "deflate", "out.tiff"}}) {
        std::vector<std::string> arguments = {"-s", "12x8", scratch / "in.png"};
        // The last element of options is the output's name; those before it go in after the input.
        // This also covers options that follow an operand. The plain and the LZW case share
        // out.tif, so the later run has to replace the earlier file.
        arguments.insert(arguments.end(), options.begin(), options.end() - 1);
        arguments.push_back(scratch / options.back());
        const ToolRun run = runZrvscale(withPlugin(arguments));
        ASSERT_EQ(run.exitStatus, 0) << run.errors;
        EXPECT_EQ(readImage(scratch / options.back()).pixels, reference.pixels) << options.front();
        // And read back in: WebP and TIFF inputs scale as PNG does.
        ASSERT_EQ(runZrvscale(withPlugin({"-s", "6x4", scratch / options.back(), scratch / "again.png"})).exitStatus,
                  0);
        // Both second reductions start from equal pixels, as just checked, so a mismatch points to
        // how the WebP or TIFF input was read.
        ASSERT_EQ(runZrvscale(withPlugin({"-s", "6x4", scratch / "ref.png", scratch / "again-ref.png"})).exitStatus, 0);
        EXPECT_EQ(readImage(scratch / "again.png").pixels, readImage(scratch / "again-ref.png").pixels)
            << options.back();
    }
    // Lossy WebP takes --quality.
    ASSERT_EQ(
        runZrvscale(withPlugin({"--quality", "20", "-s", "12x8", scratch / "in.png", scratch / "low.webp"})).exitStatus,
        0);
    ASSERT_EQ(runZrvscale(withPlugin({"--quality", "95", "-s", "12x8", scratch / "in.png", scratch / "high.webp"}))
                  .exitStatus,
              0);
    // Only the sizes are compared: the same noise at a higher quality needs more bytes, so equal
    // sizes would mean that --quality had no effect.
    EXPECT_LT(readBytes(scratch / "low.webp").size(), readBytes(scratch / "high.webp").size());
}

// '-' reads standard input and writes standard output, which then holds the image alone.
TEST(Pipes, StandardInputAndOutputCarryTheImage) {
    ScratchDirectory scratch;
    writeImage(scratch / "in.png", makeNoise(20, 10, 3));
    ASSERT_EQ(runZrvscale(withPlugin({"-s", "10x5", scratch / "in.png", scratch / "ref.png"})).exitStatus, 0);
    // A "-" has no file extension to choose the format from, so --format names it. The streams are
    // given as input file, then output file.
    const ToolRun run = runZrvscale(withPlugin({"-s", "10x5", "--format", "png", "-", "-"}),
                                    StandardStreams{scratch / "in.png", scratch / "piped.png"});
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    // Comparing whole files also catches any message that strays onto standard output, since one
    // extra byte breaks the equality.
    EXPECT_EQ(readBytes(scratch / "piped.png"), readBytes(scratch / "ref.png"));
    // Only the input is piped here, so the extension of the output's name settles the format and
    // --format can be left out.
    const ToolRun fromPipe =
        runZrvscale(withPlugin({"-s", "10x5", "-", scratch / "fromPipe.png"}), StandardStreams{scratch / "in.png", ""});
    ASSERT_EQ(fromPipe.exitStatus, 0) << fromPipe.errors;
    EXPECT_EQ(readBytes(scratch / "fromPipe.png"), readBytes(scratch / "ref.png"));
    // The missing format counts as a mistake in the command line, status 2, and the message must
    // name the option that mends it.
    const ToolRun noFormat = runZrvscale(withPlugin({"-s", "10x5", scratch / "in.png", "-"}));
    EXPECT_EQ(noFormat.exitStatus, 2);
    EXPECT_NE(noFormat.errors.find("needs --format"), std::string::npos) << noFormat.errors;
}

// The messages and defaults a user meets first.
TEST(Messages, SayWhatToDo) {
    ScratchDirectory scratch;
    writeImage(scratch / "in.ppm", makeNoise(8, 8, 3));
    struct Case {
        std::vector<std::string> arguments;
        int exitStatus;
        const char* message;
    };
    // Status 2 stands for a command line that cannot be carried out as written, and status 1 for
    // an input that turns out unusable, here a directory given as a picture.
    const Case cases[] = {
        {{}, 2, "Usage: zrvscale"},
        {{"-f", "sinc", "-s", "4x4", scratch / "in.ppm", scratch / "out.ppm"}, 2, "1 triangle, 2 box, 3 lanczos3"},
        {{"-s", "4x4", scratch / "in.ppm", scratch / "sub/"}, 2, "use -o"},
        {{"-s", "4x4", "-o", scratch / "out", scratch.path}, 1, "not a regular file"},
        {{"--compression", "lzw", "-s", "4x4", scratch / "in.ppm", scratch / "out.png"}, 2, "TIFF method"},
    };
    for (const Case& c : cases) {
        // The case without arguments must reach the tool truly empty to bring up the usage text,
        // so it goes without the plugin option as well.
        const ToolRun run = runZrvscale(c.arguments.empty() ? c.arguments : withPlugin(c.arguments));
        EXPECT_EQ(run.exitStatus, c.exitStatus) << c.message << ": " << run.errors;
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
    }
    // A filter can be given by an alias or by its mode number. The list expected above has
    // triangle as mode 1, so both runs must write the same bytes.
    ASSERT_EQ(
        runZrvscale(withPlugin({"-f", "bilinear", "-s", "4x4", scratch / "in.ppm", scratch / "a.ppm"})).exitStatus, 0);
    ASSERT_EQ(runZrvscale(withPlugin({"-f", "1", "-s", "4x4", scratch / "in.ppm", scratch / "b.ppm"})).exitStatus, 0);
    EXPECT_EQ(readBytes(scratch / "a.ppm"), readBytes(scratch / "b.ppm")) << "bilinear is triangle";

    // The version text goes to standard output, not among the errors, so it is caught in a file.
    // The module line must repeat the path given to --plugin.
    const ToolRun version = runZrvscale(withPlugin({"--version"}), StandardStreams{"", scratch / "version"});
    EXPECT_EQ(version.exitStatus, 0);
    const std::vector<std::uint8_t> text = readBytes(scratch / "version");
    const std::string said(text.begin(), text.end());
    EXPECT_NE(said.find("module: " ZRV_MODULE_PATH), std::string::npos) << said;
    EXPECT_NE(said.find("engine: "), std::string::npos) << said;
}

// -o DIR is made with its parents; -n leaves outputs that exist alone and says so once.
TEST(Batch, CreatesItsDirectoryAndSkipsOutputsThatExist) {
    ScratchDirectory scratch;
    writeImage(scratch / "a.ppm", makeNoise(8, 8, 3));
    writeImage(scratch / "b.ppm", makeNoise(8, 8, 3));
    const std::string out = scratch / "new/deeper";
    ASSERT_EQ(runZrvscale(withPlugin({"-q", "-s", "4x4", "-o", out, scratch / "a.ppm"})).exitStatus, 0);
    EXPECT_EQ(readImage(out + "/a.ppm").width, 4);
    // This run asks for 2x2 where a.ppm already exists at 4x4, so the width tells what happened: 4
    // means left alone, 2 means written again. The new b.ppm makes up the "1 done", and a skipped
    // file does not change the exit status.
    const ToolRun skip = runZrvscale(withPlugin({"-n", "-s", "2x2", "-o", out, scratch / "a.ppm", scratch / "b.ppm"}));
    ASSERT_EQ(skip.exitStatus, 0) << skip.errors;
    EXPECT_EQ(readImage(out + "/a.ppm").width, 4) << "left alone";
    EXPECT_EQ(readImage(out + "/b.ppm").width, 2);
    EXPECT_NE(skip.errors.find("1 done, 0 failed, 1 skipped"), std::string::npos) << skip.errors;
}

}  // namespace
}  // namespace zrvscale::testing
