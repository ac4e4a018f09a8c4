// The graphics object's "DrawPicture": found only under its exact declaration, drawing a source
// rectangle into a destination rectangle by nearest neighbour, converting depths, clipped to both
// pictures, and reading a picture drawn into itself as it was.
#include <string>
#include <vector>

#include "tests/platform/platform_fixture.h"

namespace zrv::testing {
namespace {

// Draws small pictures through the host's DrawPicture and reads the target back to check which
// source pixel landed where. The fixture makes pictures, gets a graphics object for a target and
// loads the drawing function from it by its declaration; a test then writes the source, draws, and
// compares what readRGB or redsOf returns. Each object made this way is kept in owned, whose order
// is the order of release. Parameterised fixtures built on it cover depth conversion and scaling,
// and the last test injects faults and checks that the target keeps its pixels and no lock stays
// behind.
class DrawPictureTest : public StandIn {
protected:
    void TearDown() override {
        // Releases run from the front of the list, and before the base class's own teardown, so
        // that the objects are gone by the time it runs.
        for (HostObject object : owned) host::releaseObject(object);
        StandIn::TearDown();
    }
    HostObject picture(PictureKind kind, std::int32_t width, std::int32_t height) {
        HostObject made = host::createPicture(kind, width, height);
        EXPECT_NE(made, nullptr);
        owned.push_back(made);
        return made;
    }
    HostObject graphicsOf(HostObject target) {
        HostObject graphics = entryPoint<pluginPictureGraphicsGetterFunction>("pluginPictureGraphicsGetter")(target);
        EXPECT_NE(graphics, nullptr);
        owned.insert(owned.begin(), graphics);  // released before its picture
        return graphics;
    }
    // The function is looked up on the graphics object but does not carry it along: callers pass
    // the same object again as the first argument of the draw.
    DrawPictureFunction drawPictureOf(HostObject graphics) {
        return reinterpret_cast<DrawPictureFunction>(
            entryPoint<REALLoadObjectMethodFunction>("REALLoadObjectMethod")(graphics, drawPictureDeclaration));
    }
    // One row of single-channel levels as grey pixels, and back.
    static RGB greys(const std::vector<int>& levels) {
        RGB rgb;
        for (int level : levels) {
            rgb.insert(rgb.end(), {static_cast<std::uint8_t>(level), static_cast<std::uint8_t>(level),
                                   static_cast<std::uint8_t>(level)});
        }
        return rgb;
    }
    // Takes the first of each pixel's three bytes, which is enough for the grey rows these tests
    // draw.
    static std::vector<int> redsOf(HostObject target) {
        const RGB rgb = readRGB(target);
        std::vector<int> reds;
        for (std::size_t i = 0; i < rgb.size(); i += 3) reds.push_back(rgb[i]);
        return reds;
    }
    // Objects to release at teardown, graphics objects in front of pictures. A test that releases
    // them itself must empty the list.
    std::vector<HostObject> owned;
};

TEST_F(DrawPictureTest, FoundOnlyUnderTheExactDeclarationOfAGraphicsObject) {
    auto load = entryPoint<REALLoadObjectMethodFunction>("REALLoadObjectMethod");
    HostObject target = picture(PictureKind::world32, 2, 2);
    HostObject graphics = graphicsOf(target);
    EXPECT_NE(load(graphics, drawPictureDeclaration), nullptr);

    const std::string exact = drawPictureDeclaration;
    // The near misses are the bare name, a change of case, a change of inner spacing, one
    // character too many, one too few, and an empty string: the lookup compares the whole text and
    // does not parse it.
    const std::vector<std::string> nearMisses = {
        "DrawPicture",
        "drawpicture( p as Picture, x as Integer, y as Integer, dw as Integer, dh as Integer, sx as Integer, "
        "sy as Integer, sw as Integer, sh as Integer )",
        "DrawPicture(p as Picture, x as Integer, y as Integer, dw as Integer, dh as Integer, sx as Integer, "
        "sy as Integer, sw as Integer, sh as Integer)",
        exact + " ",
        exact.substr(0, exact.size() - 1),
        "",
    };
    for (const std::string& declaration : nearMisses) {
        EXPECT_EQ(load(graphics, declaration.c_str()), nullptr) << declaration;
    }
    EXPECT_EQ(load(target, drawPictureDeclaration), nullptr);  // a picture has no DrawPicture
    EXPECT_EQ(load(nullptr, drawPictureDeclaration), nullptr);
    EXPECT_EQ(load(graphics, nullptr), nullptr);

    // The injected fault hits the next lookup only; the one after it succeeds again with the same
    // arguments.
    host::failCall("REALLoadObjectMethod", 0);
    EXPECT_EQ(load(graphics, drawPictureDeclaration), nullptr);
    EXPECT_NE(load(graphics, drawPictureDeclaration), nullptr);
}

struct ConversionCase {
    PictureKind source;
    PictureKind target;
};

// The fixture already brings in the test base class, so the parameter comes from
// WithParamInterface; TestWithParam would add that base a second time.
class DrawConversions : public DrawPictureTest, public ::testing::WithParamInterface<ConversionCase> {};

// Drawn at its own size, the target holds the source's pixels as the target's depth holds them.
TEST_P(DrawConversions, WholePictureArrivesAtTheTargetsDepth) {
    const ConversionCase c = GetParam();
    HostObject source = picture(c.source, 5, 3);
    writeRGB(source, patternRGB(5, 3));
    HostObject target = picture(c.target, 5, 3);
    HostObject graphics = graphicsOf(target);

    // The reference has the target's depth and is filled from the source as read back, not from
    // the pattern. It therefore carries the loss of both depths, and the drawn picture can be
    // compared with it exactly.
    HostObject reference = picture(c.target, 5, 3);
    writeRGB(reference, readRGB(source));

    // Clearing the log here leaves the setup's calls out of the count below.
    host::clearCallLog();
    drawPictureOf(graphics)(graphics, source, 0, 0, 5, 3, 0, 0, 5, 3);
    EXPECT_EQ(readRGB(target), readRGB(reference));
    EXPECT_EQ(countOf(host::callLog(), "DrawPicture"), 1);
}

INSTANTIATE_TEST_SUITE_P(Draw, DrawConversions,
                         ::testing::Values(ConversionCase{PictureKind::world16, PictureKind::world32},
                                           ConversionCase{PictureKind::world8, PictureKind::world32},
                                           ConversionCase{PictureKind::otherForm, PictureKind::world32},
                                           ConversionCase{PictureKind::world32, PictureKind::world32},
                                           ConversionCase{PictureKind::world32, PictureKind::world16},
                                           ConversionCase{PictureKind::world32, PictureKind::world8},
                                           ConversionCase{PictureKind::world16, PictureKind::otherForm}));

// Each destination pixel takes the source pixel under its centre.
struct ScalingCase {
    const char* name;
    std::vector<int> source;  // one row of grey levels
    std::int32_t targetWidth;
    // The horizontal part of both rectangles: destination start and width, then source start and
    // width. Vertically the test draws one row onto one row.
    std::int32_t x, dw, sx, sw;
    std::vector<int> expected;  // 0 where nothing is drawn
};

class DrawScaling : public DrawPictureTest, public ::testing::WithParamInterface<ScalingCase> {};

TEST_P(DrawScaling, NearestNeighbourInsideBothPictures) {
    const ScalingCase& c = GetParam();
    const auto sourceWidth = static_cast<std::int32_t>(c.source.size());
    HostObject source = picture(PictureKind::world32, sourceWidth, 1);
    writeRGB(source, greys(c.source));
    HostObject target = picture(PictureKind::world32, c.targetWidth, 1);
    HostObject graphics = graphicsOf(target);

    // The rectangles are passed uncut, even where they reach outside a picture; the clipping is
    // the draw's own work.
    drawPictureOf(graphics)(graphics, source, c.x, 0, c.dw, 1, c.sx, 0, c.sw, 1);
    EXPECT_EQ(redsOf(target), c.expected);

    // Nothing lands in the row's padding past the target's last pixel.
    PictureDescription description{};
    entryPoint<lockPictureDescriptionFunction>("lockPictureDescription")(target, &description);
    long rowBytes = 0;
    const char* row = zrvGWorldInspectPixels(description.gworld, &rowBytes);
    entryPoint<unlockPictureDescriptionFunction>("unlockPictureDescription")(target);
    ASSERT_NE(row, nullptr);
    // Without at least one byte of padding the loop below would check nothing, so a row that ends
    // with its last pixel fails the test.
    ASSERT_GT(rowBytes, 4L * c.targetWidth);
    for (long b = 4L * c.targetWidth; b < rowBytes; ++b) EXPECT_EQ(row[b], 0) << "padding byte " << b;
}

// Destination pixel i takes the source pixel at sx + (i + 0.5) * sw / dw, rounded down.
// ThreeToFive: 0.3, 0.9, 1.5, 2.1 and 2.7 give pixels 0, 0, 1, 2 and 2. Clipping does not change
// the scale: LeftOfTheTarget loses its first pixel and starts with 20, and PastTheSourcesEnd finds
// only pixel 2 and leaves the rest at 0. Empty or negative sizes draw nothing. The last two cases
// use coordinates near the largest 32-bit value, where products of position and size no longer fit
// 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Draw, DrawScaling,
    ::testing::Values(ScalingCase{"SameSize", {10, 20, 30}, 3, 0, 3, 0, 3, {10, 20, 30}},
                      ScalingCase{"ThreeToFive", {10, 20, 30}, 5, 0, 5, 0, 3, {10, 10, 20, 30, 30}},
                      ScalingCase{"FourToTwo", {10, 20, 30, 40}, 2, 0, 2, 0, 4, {20, 40}},
                      ScalingCase{"PartOfTheSource", {10, 20, 30, 40}, 2, 0, 2, 1, 2, {20, 30}},
                      ScalingCase{"OffsetIntoTheTarget", {10, 20}, 4, 1, 2, 0, 2, {0, 10, 20, 0}},
                      ScalingCase{"LeftOfTheTarget", {10, 20, 30}, 2, -1, 3, 0, 3, {20, 30}},
                      ScalingCase{"RightOfTheTarget", {10, 20, 30}, 2, 1, 3, 0, 3, {0, 10}},
                      ScalingCase{"PastTheSourcesEnd", {10, 20, 30}, 3, 0, 3, 2, 3, {30, 0, 0}},
                      ScalingCase{"BeforeTheSourcesStart", {10, 20, 30}, 3, 0, 3, -1, 3, {0, 10, 20}},
                      ScalingCase{"EmptyDestination", {10, 20}, 2, 0, 0, 0, 2, {0, 0}},
                      ScalingCase{"NegativeSource", {10, 20}, 2, 0, 2, 0, -2, {0, 0}},
                      ScalingCase{"FarOutside", {10, 20}, 2, 2147483000, 600, 0, 2, {0, 0}},
                      ScalingCase{"HugeRectangles", {10, 20}, 2, 0, 2147483647, 0, 2147483647, {10, 20}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DrawPictureTest, ScalesBothAxesAtOnce) {
    HostObject source = picture(PictureKind::otherForm, 2, 2);
    // All twelve bytes differ, so a swapped channel shows up as well as a wrong pixel.
    const RGB corners = {10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42};
    writeRGB(source, corners);
    HostObject target = picture(PictureKind::world32, 4, 4);
    HostObject graphics = graphicsOf(target);

    drawPictureOf(graphics)(graphics, source, 0, 0, 4, 4, 0, 0, 2, 2);
    const RGB drawn = readRGB(target);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            // Each source pixel covers a two by two block. For x = 3, y = 1 the offset is (0 * 2 +
            // 1) * 3 = 3, the pixel 20, 21, 22.
            const std::size_t from = ((y / 2) * 2 + x / 2) * 3;
            const std::size_t at = (static_cast<std::size_t>(y) * 4 + x) * 3;
            EXPECT_EQ(RGB(drawn.begin() + at, drawn.begin() + at + 3),
                      RGB(corners.begin() + from, corners.begin() + from + 3))
                << x << "," << y;
        }
    }
}

TEST_F(DrawPictureTest, PictureDrawnIntoItselfReadsItsOldPixels) {
    HostObject self = picture(PictureKind::world16, 4, 1);
    writeRGB(self, greys({0, 64, 128, 192}));
    // Read back instead of reusing the levels written, since the 16-bit picture may not hold them
    // exactly.
    const std::vector<int> before = redsOf(self);
    HostObject graphics = graphicsOf(self);

    drawPictureOf(graphics)(graphics, self, 1, 0, 4, 1, 0, 0, 4, 1);
    // The draw shifts the row right by one and its last pixel falls off the end. Copying in place
    // from left to right would instead spread before[0] over the whole row.
    EXPECT_EQ(redsOf(self), (std::vector<int>{before[0], before[0], before[1], before[2]}));
}

TEST_F(DrawPictureTest, FailedOrMisdirectedDrawLeavesTheTargetAlone) {
    HostObject source = picture(PictureKind::world32, 2, 1);
    writeRGB(source, greys({90, 90}));
    HostObject target = picture(PictureKind::world32, 2, 1);
    HostObject graphics = graphicsOf(target);
    DrawPictureFunction draw = drawPictureOf(graphics);

    // The target is still all 0 here and the source is 90, so any pixel drawn in spite of the
    // fault would show.
    host::failCall("DrawPicture", 0);
    draw(graphics, source, 0, 0, 2, 1, 0, 0, 2, 1);
    EXPECT_EQ(redsOf(target), (std::vector<int>{0, 0}));

    // Into a picture rather than a graphics object, or from nothing: a host error, nothing drawn.
    draw(target, source, 0, 0, 2, 1, 0, 0, 2, 1);
    draw(graphics, nullptr, 0, 0, 2, 1, 0, 0, 2, 1);
    EXPECT_EQ(redsOf(target), (std::vector<int>{0, 0}));
    // Both misuses, the wrong kind of target and the null source, must be on the host's record,
    // which shows that they were noticed and not just without effect.
    EXPECT_NE(host::unbalanced().find("2 misused host calls"), std::string::npos);

    // The host's drawing goes through the graphics worlds like anyone's: their faults reach it.
    host::failGraphicsCall("LockPixels", 1);
    // Index 1 lets the first LockPixels, the source's, succeed and fails the second, the target's.
    // The fault is used up by this draw, so the same draw after it goes through.
    draw(graphics, source, 0, 0, 2, 1, 0, 0, 2, 1);
    EXPECT_EQ(redsOf(target), (std::vector<int>{0, 0}));
    draw(graphics, source, 0, 0, 2, 1, 0, 0, 2, 1);
    EXPECT_EQ(redsOf(target), (std::vector<int>{90, 90}));
    // The lock taken on the source must be given back although the target's failed.
    EXPECT_EQ(zrvGWorldLockedPixMaps(), 0);

    // A source whose pixels cannot be held draws nothing, not black: the source's call comes first.
    for (const char* call : {"GetGWorldPixMap", "LockPixels", "GetPixBaseAddr"}) {
        host::failGraphicsCall(call, 0);
        draw(graphics, source, 0, 0, 2, 1, 0, 0, 2, 1);
        // The target holds 90 from the successful draw, so a source wrongly taken as black would
        // turn it to 0.
        EXPECT_EQ(redsOf(target), (std::vector<int>{90, 90})) << call;
        EXPECT_EQ(zrvGWorldLockedPixMaps(), 0) << call;
    }

    // The objects are released here, before the host is reset, and the list is emptied so that
    // TearDown does not release them a second time.
    for (HostObject object : owned) host::releaseObject(object);
    owned.clear();
    host::resetHost();
}

}  // namespace
}  // namespace zrv::testing
