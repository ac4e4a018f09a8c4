// The source view: a 32-bit world read in place, anything else converted once, every failure
// leaving nothing held, and the release undoing pixels, description, reference in that order.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pixels/source_view.h"
#include "platform/gworld/gworld_control.h"
#include "tests/plugin/stand_in_fixture.h"

namespace zrv::testing {
namespace {

using Log = std::vector<std::string>;

// The pixel memory and row bytes of the picture's own graphics world, asked of the stand-in.
struct OwnPixels {
    std::uint8_t* base;
    long rowBytes;
};
OwnPixels ownPixels(HostObject picture) {
    PictureDescription description{};
    TestResolver::original<lockPictureDescriptionFunction>("lockPictureDescription")(picture, &description);
    OwnPixels own{nullptr, 0};
    own.base = reinterpret_cast<std::uint8_t*>(zrvGWorldInspectPixels(description.gworld, &own.rowBytes));
    TestResolver::original<unlockPictureDescriptionFunction>("unlockPictureDescription")(picture);
    return own;
}

bool holdsNothing(const SourceView& view) {
    return view.descriptionPicture == nullptr && view.lockedPicture == nullptr;
}

// The method's view lives on its stack: an acquire must not rely on what was there before, which
// a host that leaves the description unwritten would otherwise pass on.
SourceView& scribbled(SourceView& view) {
    std::memset(&view, 0x5A, sizeof view);
    return view;
}

class SourceViewTest : public WithStandInHost {
protected:
    void TearDown() override {
        releaseSourceView(view);
        if (source != nullptr) host::releaseObject(source);
        EXPECT_EQ(host::unbalanced(), "");
        WithStandInHost::TearDown();
    }
    void makeSource(PictureKind kind, std::int32_t width = 7, std::int32_t height = 5) {
        source = makePatternPicture(kind, width, height);
        ASSERT_NE(source, nullptr);
        host::clearCallLog();
    }
    SourceView view{};
    HostObject source = nullptr;
};

TEST_F(SourceViewTest, World32IsReadInPlaceWithOneReference) {
    makeSource(PictureKind::world32);
    const OwnPixels own = ownPixels(source);
    ASSERT_NE(own.base, nullptr);
    host::clearCallLog();

    ASSERT_TRUE(acquireSourceView(view, source, true));
    EXPECT_EQ(view.pixels.baseAddress, own.base);
    EXPECT_EQ(view.pixels.rowBytes, own.rowBytes);
    EXPECT_EQ(view.pixels.width, 7);
    EXPECT_EQ(view.pixels.height, 5);
    EXPECT_EQ(view.pixels.bytesPerPixel, 4);
    EXPECT_EQ(view.lockedPicture, source);
    EXPECT_EQ(view.descriptionPicture, source);
    EXPECT_EQ(countOf(host::callLog(), "newPicture"), 0);
    EXPECT_EQ(countOf(host::callLog(), "REALLockObject"), 1);
    EXPECT_EQ(readPixelView(view.pixels), patternImage(7, 5));
}

// Records what the conversion asked of the host, forwarding every call to the stand-in.
struct ConversionSpy {
    static inline std::vector<std::string> propertiesRead;
    static inline std::vector<std::int32_t> newPictureArguments;
    static inline std::vector<std::string> declarations;
    static inline std::vector<std::int32_t> drawArguments;  // x, y, dw, dh, sx, sy, sw, sh
    static inline HostObject drawnPicture = nullptr;
    static inline void* drawPicture = nullptr;

    static HostBoolean readProperty(HostObject object, const char* name, std::int32_t* value) {
        propertiesRead.emplace_back(name);
        return TestResolver::original<REALGetPropValueIntFunction>("REALGetPropValueInt")(object, name, value);
    }
    static HostObject newPicture(std::int32_t width, std::int32_t height, std::int32_t depth) {
        newPictureArguments = {width, height, depth};
        return TestResolver::original<newPictureFunction>("newPicture")(width, height, depth);
    }
    static void* loadObjectMethod(HostObject object, const char* declaration) {
        declarations.emplace_back(declaration);
        drawPicture = TestResolver::original<REALLoadObjectMethodFunction>("REALLoadObjectMethod")(object, declaration);
        return drawPicture != nullptr ? reinterpret_cast<void*>(&draw) : nullptr;
    }
    static void draw(HostObject graphics, HostObject picture, std::int32_t x, std::int32_t y, std::int32_t dw,
                     std::int32_t dh, std::int32_t sx, std::int32_t sy, std::int32_t sw, std::int32_t sh) {
        drawnPicture = picture;
        drawArguments = {x, y, dw, dh, sx, sy, sw, sh};
        reinterpret_cast<DrawPictureFunction>(drawPicture)(graphics, picture, x, y, dw, dh, sx, sy, sw, sh);
    }
    static void install() {
        propertiesRead.clear();
        newPictureArguments.clear();
        declarations.clear();
        drawArguments.clear();
        drawnPicture = nullptr;
        TestResolver::replace("REALGetPropValueInt", &readProperty);
        TestResolver::replace("newPicture", &newPicture);
        TestResolver::replace("REALLoadObjectMethod", &loadObjectMethod);
    }
};

class ConvertedKinds : public SourceViewTest, public ::testing::WithParamInterface<PictureKind> {};

TEST_P(ConvertedKinds, AreDrawnOnceIntoA32BitCopy) {
    makeSource(GetParam());
    const RGBImage expected = readImage(source);  // as the host holds it, at its own depth
    ConversionSpy::install();

    ASSERT_TRUE(acquireSourceView(view, source, true));
    EXPECT_NE(view.lockedPicture, source);
    EXPECT_EQ(view.descriptionPicture, view.lockedPicture);
    EXPECT_EQ(ConversionSpy::propertiesRead, (std::vector<std::string>{"Width", "Height"}));
    EXPECT_EQ(ConversionSpy::newPictureArguments, (std::vector<std::int32_t>{7, 5, 32}));
    EXPECT_EQ(ConversionSpy::declarations, std::vector<std::string>{drawPictureDeclaration});
    EXPECT_EQ(ConversionSpy::drawnPicture, source);
    EXPECT_EQ(ConversionSpy::drawArguments, (std::vector<std::int32_t>{0, 0, 7, 5, 0, 0, 7, 5}));
    EXPECT_EQ(readPixelView(view.pixels), expected);
}

INSTANTIATE_TEST_SUITE_P(SourceView, ConvertedKinds,
                         ::testing::Values(PictureKind::world16, PictureKind::world8, PictureKind::otherForm),
                         [](const auto& info) { return std::string(kindName(info.param)); });

// When the picture's own world can't give locked 32-bit pixels, the picture is converted instead,
// and whatever was taken of its world is undone (the fixture checks the balance).
class UnusableOwnWorld : public SourceViewTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnusableOwnWorld, FallsBackToConversion) {
    makeSource(PictureKind::world32);
    host::failGraphicsCall(GetParam(), 0);

    ASSERT_TRUE(acquireSourceView(view, source, true));
    EXPECT_NE(view.lockedPicture, source);
    EXPECT_EQ(countOf(host::callLog(), "newPicture"), 1);
    EXPECT_EQ(readPixelView(view.pixels), patternImage(7, 5));
}

INSTANTIATE_TEST_SUITE_P(SourceView, UnusableOwnWorld,
                         ::testing::Values("GetGWorldPixMap", "LockPixels", "GetPixBaseAddr"),
                         [](const auto& info) { return std::string(info.param); });

// A newPicture that answers a picture in no graphics world: the copy can't be read either.
int newPictureCalls = 0;
HostObject newPictureOfOtherForm(std::int32_t width, std::int32_t height, std::int32_t) {
    ++newPictureCalls;
    return host::createPicture(PictureKind::otherForm, width, height);
}

TEST_F(SourceViewTest, CopyThatIsNoWorldFailsWithoutASecondConversion) {
    makeSource(PictureKind::otherForm);
    newPictureCalls = 0;
    TestResolver::replace("newPicture", &newPictureOfOtherForm);

    EXPECT_FALSE(acquireSourceView(scribbled(view), source, true));
    EXPECT_TRUE(holdsNothing(view));
    EXPECT_EQ(newPictureCalls, 1);
    // The copy's only reference was the plug-in's: the fixture's balance check shows it dropped.
}

// A property reader that answers one property with a fixed value and forwards the rest.
struct PropertyOverride {
    static inline std::string name;
    static inline std::int32_t value = 0;
    static HostBoolean read(HostObject object, const char* property, std::int32_t* out) {
        if (name == property) {
            *out = value;
            return 1;
        }
        return TestResolver::original<REALGetPropValueIntFunction>("REALGetPropValueInt")(object, property, out);
    }
};

struct SizeFault {
    const char* name;
    int failedRead;  // occurrence of REALGetPropValueInt made to fail, or -1
    const char* property;
    std::int32_t value;
};

class UnusableSize : public SourceViewTest, public ::testing::WithParamInterface<SizeFault> {};

TEST_P(UnusableSize, GivesNoViewAndCreatesNoPicture) {
    const SizeFault& fault = GetParam();
    makeSource(PictureKind::otherForm);
    if (fault.failedRead >= 0) host::failCall("REALGetPropValueInt", fault.failedRead);
    if (fault.property != nullptr) {
        PropertyOverride::name = fault.property;
        PropertyOverride::value = fault.value;
        TestResolver::replace("REALGetPropValueInt", &PropertyOverride::read);
    }

    EXPECT_FALSE(acquireSourceView(scribbled(view), source, true));
    EXPECT_TRUE(holdsNothing(view));
    EXPECT_EQ(countOf(host::callLog(), "newPicture"), 0);
}

INSTANTIATE_TEST_SUITE_P(SourceView, UnusableSize,
                         ::testing::Values(SizeFault{"WidthUnreadable", 0, nullptr, 0},
                                           SizeFault{"HeightUnreadable", 1, nullptr, 0},
                                           SizeFault{"WidthZero", -1, "Width", 0},
                                           SizeFault{"HeightNegative", -1, "Height", -4}),
                         [](const auto& info) { return std::string(info.param.name); });

// No graphics object for the copy, or no "DrawPicture": the copy cannot be drawn, so nothing is
// acquired (read undrawn, it would be scaled into a black picture), and the copy is given back.
class UndrawnCopy : public SourceViewTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UndrawnCopy, IsNotAcquired) {
    makeSource(PictureKind::otherForm);
    host::failCall(GetParam(), 0);

    EXPECT_FALSE(acquireSourceView(scribbled(view), source, true));
    EXPECT_TRUE(holdsNothing(view));  // and the copy is gone: the fixture checks that nothing is held
}

INSTANTIATE_TEST_SUITE_P(SourceView, UndrawnCopy,
                         ::testing::Values("pluginPictureGraphicsGetter", "REALLoadObjectMethod"),
                         [](const auto& info) { return std::string(info.param); });

class WithoutDescriptionLock : public SourceViewTest, public ::testing::WithParamInterface<PictureKind> {};

TEST_P(WithoutDescriptionLock, NothingCanBeAcquired) {
    makeSource(GetParam());
    host::withholdEntryPoint("lockPictureDescription");
    EXPECT_FALSE(acquireSourceView(scribbled(view), source, true));
    EXPECT_TRUE(holdsNothing(view));
}

INSTANTIATE_TEST_SUITE_P(SourceView, WithoutDescriptionLock,
                         ::testing::Values(PictureKind::world32, PictureKind::otherForm),
                         [](const auto& info) { return std::string(kindName(info.param)); });

TEST_F(SourceViewTest, ReleaseUndoesPixelsDescriptionReferenceInOrderOnce) {
    makeSource(PictureKind::world32);
    ASSERT_TRUE(acquireSourceView(view, source, true));
    host::clearCallLog();

    releaseSourceView(view);
    EXPECT_EQ(host::callLog(), (Log{"UnlockPixels", "unlockPictureDescription", "REALUnlockObject"}));
    EXPECT_TRUE(holdsNothing(view));

    host::clearCallLog();
    releaseSourceView(view);
    EXPECT_TRUE(host::callLog().empty());
}

TEST_F(SourceViewTest, ReleaseAfterFailedAcquireCallsNothing) {
    makeSource(PictureKind::otherForm);
    EXPECT_FALSE(acquireSourceView(view, nullptr, true));
    host::withholdEntryPoint("lockPictureDescription");
    SourceView failed;
    EXPECT_FALSE(acquireSourceView(scribbled(failed), source, true));
    host::clearCallLog();

    releaseSourceView(view);
    releaseSourceView(failed);
    EXPECT_TRUE(host::callLog().empty());
}

TEST_F(SourceViewTest, HelpersCallNothingWithoutAnObjectOrASize) {
    makeSource(PictureKind::otherForm);
    EXPECT_EQ(convertPicture(nullptr, 4, 4), nullptr);
    EXPECT_EQ(convertPicture(source, 0, 4), nullptr);
    EXPECT_EQ(convertPicture(source, 4, -1), nullptr);
    EXPECT_FALSE(callDrawPicture(nullptr, source, 0, 0, 1, 1, 0, 0, 1, 1));
    EXPECT_EQ(readIntProperty(nullptr, "Width"), 0);
    EXPECT_TRUE(host::callLog().empty());
    EXPECT_EQ(readIntProperty(source, "Width"), 7);
    EXPECT_EQ(readIntProperty(source, "Height"), 5);
}

}  // namespace
}  // namespace zrv::testing
