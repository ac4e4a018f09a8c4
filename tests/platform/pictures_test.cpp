// Host pictures: reference counts and what their end disposes of, the description record, the
// "Width" and "Height" properties, pixels converted to and from each depth, and the balance report.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/platform_fixture.h"

namespace zrv::testing {
namespace {

// Checks the host's pictures from making to disposal: pictures are made by the host's helpers,
// used through entry points taken by name, and then examined through the graphics world inside
// them. Pixel tests write packed RGB and compare either what reads back or the raw bytes of the
// world. Lifetime tests follow reference counts through the live worlds and the text of
// host::unbalanced(), which is empty when nothing is held or misused. Misuse stays in that report
// until host::resetHost(), so tests that provoke it end with, or pass through, a reset.
// Description locks and references are given back before a test ends, locks first.
class PicturesTest : public StandIn {};

int depthOfWorld(GWorldPtr world) {
    // Starts at 0, which is no world's depth, so a world that could not be described fails the
    // caller's comparison.
    int depth = 0;
    zrvGWorldDescribe(world, nullptr, nullptr, &depth);
    return depth;
}

TEST_F(PicturesTest, PictureLivesUntilItsLastReferenceAndThenDisposesOfItsWorld) {
    auto lock = entryPoint<REALLockObjectFunction>("REALLockObject");
    auto unlock = entryPoint<REALUnlockObjectFunction>("REALUnlockObject");
    HostObject picture = host::createPicture(PictureKind::world32, 3, 2);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(zrvGWorldLiveWorlds(), 1);

    // The count goes from 1 to 2 here, back to 1 with releaseObject, and to 0 with the unlock
    // below. Either call can therefore be the one that ends the picture; what matters is the
    // count.
    lock(picture);
    host::releaseObject(picture);
    EXPECT_EQ(host::pictureWidth(picture), 3);  // still alive on the second reference
    EXPECT_EQ(zrvGWorldLiveWorlds(), 1);
    host::clearCallLog();
    // Dropped through the entry point this time, so the log shows the disposal happening inside
    // REALUnlockObject.
    unlock(picture);
    // The pointer is stale by now. The host answers 0 for a picture it no longer knows instead of
    // reading through it.
    EXPECT_EQ(host::pictureWidth(picture), 0);
    EXPECT_EQ(zrvGWorldLiveWorlds(), 0);
    EXPECT_EQ(host::callLog(), (std::vector<std::string>{"REALUnlockObject", "DisposeGWorld"}));
}

TEST_F(PicturesTest, GraphicsObjectKeepsItsPictureAlive) {
    HostObject picture = host::createPicture(PictureKind::world16, 2, 2);
    HostObject graphics = entryPoint<pluginPictureGraphicsGetterFunction>("pluginPictureGraphicsGetter")(picture);
    ASSERT_NE(graphics, nullptr);
    host::releaseObject(picture);
    // The test's own reference is gone, so the one held by the graphics object is what keeps the
    // width readable.
    EXPECT_EQ(host::pictureWidth(picture), 2);
    EXPECT_NE(host::unbalanced(), "");
    // Ends two objects: the graphics object, and with its reference the picture, whose world goes
    // too.
    host::releaseObject(graphics);
    EXPECT_EQ(zrvGWorldLiveWorlds(), 0);
}

TEST_F(PicturesTest, StaleReferencesAreCountedNotFollowed) {
    // This kind has no graphics world, so the report concerns host objects alone.
    HostObject picture = host::createPicture(PictureKind::otherForm, 2, 2);
    host::releaseObject(picture);
    // Must be empty first, or the count of seven below would include something from the setup.
    ASSERT_EQ(host::unbalanced(), "");

    // Every entry point that takes an object counts a call on the released one, and follows none.
    entryPoint<REALUnlockObjectFunction>("REALUnlockObject")(picture);
    entryPoint<REALLockObjectFunction>("REALLockObject")(picture);
    PictureDescription description{};
    entryPoint<lockPictureDescriptionFunction>("lockPictureDescription")(picture, &description);
    EXPECT_EQ(description.pictureType, 0u);
    entryPoint<unlockPictureDescriptionFunction>("unlockPictureDescription")(picture);
    // A value no picture has as its width, so a write by the refused call would show.
    std::int32_t width = -1;
    EXPECT_EQ(entryPoint<REALGetPropValueIntFunction>("REALGetPropValueInt")(picture, "Width", &width), 0);
    EXPECT_EQ(width, -1);
    EXPECT_EQ(entryPoint<REALLoadObjectMethodFunction>("REALLoadObjectMethod")(picture, drawPictureDeclaration),
              nullptr);
    EXPECT_EQ(entryPoint<pluginPictureGraphicsGetterFunction>("pluginPictureGraphicsGetter")(picture), nullptr);
    // One for each call above: unlock, lock, description lock, description unlock, property,
    // method and graphics getter. A new entry point that takes an object should be added to the
    // calls and to this number.
    EXPECT_NE(host::unbalanced().find("7 misused host calls"), std::string::npos) << host::unbalanced();
    host::resetHost();
}

struct DescriptionCase {
    PictureKind kind;
    // The pictureType expected in the record.
    HostWord type;
    int worldDepth;  // 0: no world
};

class Descriptions : public PicturesTest, public ::testing::WithParamInterface<DescriptionCase> {};

// The whole record is the host's to write; the plug-in reads type, world, width and height.
TEST_P(Descriptions, RecordTellsTypeWorldAndSize) {
    const DescriptionCase c = GetParam();
    auto lockDescription = entryPoint<lockPictureDescriptionFunction>("lockPictureDescription");
    auto unlockDescription = entryPoint<unlockPictureDescriptionFunction>("unlockPictureDescription");
    // Sides that differ, so a record with width and height exchanged fails.
    HostObject picture = host::createPicture(c.kind, 6, 4);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(host::pictureKind(picture), c.kind);

    PictureDescription description;
    // Filled with a byte that is not zero, so a field the host leaves unwritten shows. With a
    // zeroed record the check of the reserved bytes would prove nothing.
    std::memset(&description, 0xCC, sizeof description);
    lockDescription(picture, &description);
    EXPECT_EQ(description.pictureType, c.type);
    EXPECT_EQ(description.width, 6u);
    EXPECT_EQ(description.height, 4u);
    // A picture without a world must say so with a null pointer, as depthOfWorld has nothing to
    // look at there.
    if (c.worldDepth == 0) {
        EXPECT_EQ(description.gworld, nullptr);
    } else {
        EXPECT_EQ(depthOfWorld(description.gworld), c.worldDepth);
    }
    for (unsigned char byte : description.reserved) EXPECT_EQ(byte, 0);

    // A second lock on top of the first. Two locks less one unlock leave the single lock the
    // report must name, so locks are counted and not merely flagged.
    lockDescription(picture, &description);
    unlockDescription(picture);
    EXPECT_NE(host::unbalanced().find("1 picture description locks held"), std::string::npos);
    // Gives back the remaining lock while the picture is still alive; on a released picture the
    // unlock would be misuse.
    unlockDescription(picture);
    host::releaseObject(picture);
}

// The three world kinds share type 4, so the record does not tell the depth; a reader has to ask
// the world for it. Type 1 goes with no world.
INSTANTIATE_TEST_SUITE_P(Pictures, Descriptions,
                         ::testing::Values(DescriptionCase{PictureKind::world32, 4, 32},
                                           DescriptionCase{PictureKind::world16, 4, 16},
                                           DescriptionCase{PictureKind::world8, 4, 8},
                                           DescriptionCase{PictureKind::otherForm, 1, 0}));

// A failed lock fills nothing, yet is a lock the caller gives back; an unlock without a lock is
// misuse, except where lockPictureDescription is withheld and the plug-in undoes the lock it could
// not make.
TEST_F(PicturesTest, FailedDescriptionLockStillWantsItsUnlock) {
    // Both pointers are taken before the name is withheld, since the resolver would give null for
    // it afterwards. A pointer already handed out keeps working, which the last part of the test
    // relies on.
    auto lockDescription = entryPoint<lockPictureDescriptionFunction>("lockPictureDescription");
    auto unlockDescription = entryPoint<unlockPictureDescriptionFunction>("unlockPictureDescription");
    HostObject picture = host::createPicture(PictureKind::world32, 2, 2);
    unlockDescription(picture);
    host::releaseObject(picture);
    // The whole text is compared, so it also shows that the picture and its world are gone and the
    // misuse is all that remains.
    EXPECT_EQ(host::unbalanced(), "1 misused host calls, first: unlockPictureDescription without a lock");
    host::resetHost();
    picture = host::createPicture(PictureKind::world32, 2, 2);
    host::withholdEntryPoint("lockPictureDescription");
    // The same call as above, but with the lock's name withheld it is not counted: the report
    // lists the living picture and its world and no misuse.
    unlockDescription(picture);
    EXPECT_EQ(host::unbalanced(), "1 pictures alive; 1 graphics worlds alive");

    // The name is still withheld at this point. The lock goes through the earlier pointer, so the
    // fault can reach it.
    host::failCall("lockPictureDescription", 0);
    PictureDescription description{};
    lockDescription(picture, &description);
    EXPECT_EQ(description.pictureType, 0u);
    EXPECT_EQ(description.gworld, nullptr);
    // The record stayed empty, yet the lock is held. Code that skips the unlock because it got no
    // type would leave this entry behind.
    EXPECT_NE(host::unbalanced().find("1 picture description locks held"), std::string::npos);
    unlockDescription(picture);
    host::releaseObject(picture);
}

TEST_F(PicturesTest, WidthAndHeightAreTheOnlyProperties) {
    auto getInt = entryPoint<REALGetPropValueIntFunction>("REALGetPropValueInt");
    HostObject picture = host::createPicture(PictureKind::world8, 9, 5);
    HostObject graphics = entryPoint<pluginPictureGraphicsGetterFunction>("pluginPictureGraphicsGetter")(picture);
    std::int32_t value = -1;
    EXPECT_TRUE(getInt(picture, "Width", &value));
    EXPECT_EQ(value, 9);
    EXPECT_TRUE(getInt(picture, "Height", &value));
    EXPECT_EQ(value, 5);

    value = -1;
    // Names must match exactly: a change of case, a trailing space and an empty name are all
    // refused.
    for (const char* name : {"width", "HEIGHT", "Depth", "Width ", ""}) {
        EXPECT_FALSE(getInt(picture, name, &value)) << name;
    }
    // The graphics object is alive but is not a picture, so it has no width, although the picture
    // it draws on does.
    EXPECT_FALSE(getInt(graphics, "Width", &value));
    EXPECT_FALSE(getInt(nullptr, "Width", &value));
    EXPECT_FALSE(getInt(picture, "Width", nullptr));
    // One check for the eight refused calls above, seven of which were given this variable: none
    // of them may write to it.
    EXPECT_EQ(value, -1);

    host::failCall("REALGetPropValueInt", 0);
    EXPECT_FALSE(getInt(picture, "Width", &value));
    // A call that fails on request must leave the caller's value alone, just like one refused for
    // its arguments.
    EXPECT_EQ(value, -1);
    EXPECT_TRUE(getInt(picture, "Width", &value));
    host::releaseObject(graphics);
    host::releaseObject(picture);
}

// Levels written and read back: 5 bits per channel at 16 bits, 3-3-2 at 8 bits, the high bits
// kept and repeated into the low ones.
struct LevelCase {
    PictureKind kind;
    std::vector<int> redAndGreen;  // what each of the levels below reads back as
    // Kept apart because at 8 bits blue has 2 bits where red and green have 3; in the other kinds
    // the two lists are equal.
    std::vector<int> blue;
};

// Mostly pairs on either side of a step: 7 and 8 for 5 bits, 31 and 32 for 3 bits, 63 and 64 for 2
// bits. The expected lists in the cases go by position, so a level added here needs an entry in
// each of them.
const std::vector<int> levelsWritten = {0, 7, 8, 31, 32, 63, 64, 100, 127, 128, 200, 255};

class PixelDepths : public PicturesTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(PixelDepths, LevelsComeBackAsTheDepthHoldsThem) {
    const LevelCase& c = GetParam();
    const auto width = static_cast<std::int32_t>(levelsWritten.size());
    HostObject picture = host::createPicture(c.kind, width, 2);
    ASSERT_NE(picture, nullptr);
    // Each channel of a pixel takes another of the levels, so that a channel read from or written
    // to another's bits shows.
    const std::size_t n = levelsWritten.size();
    // With 12 levels, pixel 0 takes red from entry 0, green from entry 4 and blue from entry 8,
    // that is 0, 32 and 127. Pixel 10 wraps round: green from entry 2 and blue from entry 6, that
    // is 8 and 64.
    const auto greenOf = [n](std::size_t i) { return (i + 4) % n; };
    const auto blueOf = [n](std::size_t i) { return (i + 8) % n; };
    RGB rgb;
    // Both rows hold the same colours, so a wrong step from one row to the next shows as a
    // difference in the second.
    for (int row = 0; row < 2; ++row) {
        for (std::size_t i = 0; i < n; ++i) {
            rgb.insert(rgb.end(), {static_cast<std::uint8_t>(levelsWritten[i]),
                                   static_cast<std::uint8_t>(levelsWritten[greenOf(i)]),
                                   static_cast<std::uint8_t>(levelsWritten[blueOf(i)])});
        }
    }
    writeRGB(picture, rgb);
    const RGB back = readRGB(picture);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t row : {0u, 1u}) {
            // Packed rows without padding: row 1, pixel 2 starts at (12 + 2) * 3 = 42.
            const std::size_t at = (row * n + i) * 3;
            EXPECT_EQ(back[at], c.redAndGreen[i]) << "red level " << levelsWritten[i];
            EXPECT_EQ(back[at + 1], c.redAndGreen[greenOf(i)]) << "green level " << levelsWritten[greenOf(i)];
            EXPECT_EQ(back[at + 2], c.blue[blueOf(i)]) << "blue level " << levelsWritten[blueOf(i)];
        }
    }
    host::releaseObject(picture);
}

// Take level 100. At 16 bits its top five bits are 12, and 12 * 8 plus the top three bits of 12,
// which are 3, gives 99. At 8 bits red keeps 3, or 011, repeated as 01101101, which is 109; blue
// keeps 1, or 01, repeated as 01010101, which is 85. Repeating the bits is what brings 255 back as
// 255 instead of 248 or 224.
INSTANTIATE_TEST_SUITE_P(Pictures, PixelDepths,
                         ::testing::Values(LevelCase{PictureKind::world32, levelsWritten, levelsWritten},
                                           LevelCase{PictureKind::otherForm, levelsWritten, levelsWritten},
                                           LevelCase{PictureKind::world16,
                                                     {0, 0, 8, 24, 33, 57, 66, 99, 123, 132, 206, 255},
                                                     {0, 0, 8, 24, 33, 57, 66, 99, 123, 132, 206, 255}},
                                           LevelCase{PictureKind::world8,
                                                     {0, 0, 0, 0, 36, 36, 73, 109, 109, 146, 219, 255},
                                                     {0, 0, 0, 0, 0, 0, 85, 85, 85, 170, 255, 255}}));

// The engine's layout: byte 0 unused and written 0, then red, green, blue, rows by the row bytes;
// and the caller's rows by the caller's row bytes.
TEST_F(PicturesTest, World32HoldsTheEnginesLayout) {
    HostObject picture = host::createPicture(PictureKind::world32, 2, 2);
    // Six bytes of pixels and five of padding. An odd 11 cannot equal the world's own row bytes,
    // which are a multiple of 4, so mixing up the two strides shows.
    const std::size_t callerRowBytes = 2 * 3 + 5;
    std::vector<std::uint8_t> rgb(callerRowBytes * 2, 0xEE);
    const std::uint8_t pixels[2][6] = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
    std::memcpy(&rgb[0], pixels[0], 6);
    std::memcpy(&rgb[callerRowBytes], pixels[1], 6);
    ASSERT_TRUE(host::writePictureRGB(picture, rgb.data(), callerRowBytes));
    // A row needs 6 bytes, so 5 is refused. The byte comparisons below come after this call and so
    // also show that it changed nothing.
    EXPECT_FALSE(host::writePictureRGB(picture, rgb.data(), 5));  // rows shorter than the picture's

    PictureDescription description{};
    entryPoint<lockPictureDescriptionFunction>("lockPictureDescription")(picture, &description);
    long rowBytes = 0;
    auto* base = reinterpret_cast<std::uint8_t*>(zrvGWorldInspectPixels(description.gworld, &rowBytes));
    ASSERT_NE(base, nullptr);
    const std::uint8_t row0[8] = {0, 1, 2, 3, 0, 4, 5, 6};
    const std::uint8_t row1[8] = {0, 7, 8, 9, 0, 10, 11, 12};
    EXPECT_EQ(std::memcmp(base, row0, 8), 0);
    // The second row is found by the world's row bytes and not by the 8 bytes its pixels take,
    // because world rows are padded.
    EXPECT_EQ(std::memcmp(base + rowBytes, row1, 8), 0);
    entryPoint<unlockPictureDescriptionFunction>("unlockPictureDescription")(picture);

    // Filled with the same 0xEE as the source, so the comparison of whole buffers covers the
    // padding too.
    std::vector<std::uint8_t> back(callerRowBytes * 2, 0xEE);
    ASSERT_TRUE(host::readPictureRGB(picture, back.data(), callerRowBytes));
    EXPECT_EQ(back, rgb);  // the caller's padding is left alone
    host::releaseObject(picture);
}

// A host filling a world picture in place reaches the same rows the world's own calls give, and
// only a 32-bit world's: the other kinds hold other layouts.
TEST_F(PicturesTest, WorldPictureRowsAreTheWorldsOwnAndOnlyThirtyTwoBits) {
    HostObject picture = host::createPicture(PictureKind::world32, 3, 2);
    std::uint8_t* base = nullptr;
    std::size_t rowBytes = 0;
    ASSERT_TRUE(host::worldPictureRows(picture, base, rowBytes));
    PictureDescription description{};
    entryPoint<lockPictureDescriptionFunction>("lockPictureDescription")(picture, &description);
    long worldRowBytes = 0;
    EXPECT_EQ(base, reinterpret_cast<std::uint8_t*>(zrvGWorldInspectPixels(description.gworld, &worldRowBytes)));
    EXPECT_EQ(rowBytes, static_cast<std::size_t>(worldRowBytes));
    entryPoint<unlockPictureDescriptionFunction>("unlockPictureDescription")(picture);
    // A pixel is 4 bytes with the unused one first, so past the row start 4 reaches pixel 1 and 1
    // more its red.
    base[rowBytes + 4 + 1] = 200;  // row 1, pixel 1, red
    std::vector<std::uint8_t> rgb(3 * 3 * 2);
    ASSERT_TRUE(host::readPictureRGB(picture, rgb.data(), 3 * 3));
    // The same pixel in packed rows of 9 bytes: 9 for row 0, then 3 for pixel 0.
    EXPECT_EQ(rgb[3 * 3 + 3], 200);
    // The rows belong to the world, which ends here, so base must not be followed after this line.
    host::releaseObject(picture);
    EXPECT_EQ(host::unbalanced(), "") << "the rows were reached without a lock left held";

    for (PictureKind kind : {PictureKind::world16, PictureKind::world8, PictureKind::otherForm}) {
        HostObject other = host::createPicture(kind, 3, 2);
        EXPECT_FALSE(host::worldPictureRows(other, base, rowBytes));
        host::releaseObject(other);
    }
    EXPECT_FALSE(host::worldPictureRows(nullptr, base, rowBytes));
}

// Writing over pixels already there: byte 0 becomes 0 again and the rows' padding is left as it was.
TEST_F(PicturesTest, World32WriteOverwritesWholePixelsOnly) {
    HostObject picture = host::createPicture(PictureKind::world32, 3, 2);
    PictureDescription description{};
    entryPoint<lockPictureDescriptionFunction>("lockPictureDescription")(picture, &description);
    long rowBytes = 0;
    auto* base = reinterpret_cast<std::uint8_t*>(zrvGWorldInspectPixels(description.gworld, &rowBytes));
    ASSERT_NE(base, nullptr);
    // Covers both rows with their padding, so a byte that writeRGB skips, or one it should not
    // touch, can be told apart.
    std::memset(base, 0xAB, static_cast<std::size_t>(rowBytes) * 2);
    const RGB rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    writeRGB(picture, rgb);
    for (std::size_t y = 0; y < 2; ++y) {
        const std::uint8_t* row = base + y * static_cast<std::size_t>(rowBytes);
        for (std::size_t x = 0; x < 3; ++x) {
            EXPECT_EQ(row[x * 4], 0) << x << "," << y;
            // For row 1, pixel 2, red the index is (3 + 2) * 3 = 15, which holds the value 16.
            for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(row[x * 4 + 1 + c], rgb[(y * 3 + x) * 3 + c]);
        }
        // Three pixels of 4 bytes end at byte 12; from there to the row bytes is padding.
        for (long b = 12; b < rowBytes; ++b) EXPECT_EQ(row[b], 0xAB) << "padding byte " << b << " of row " << y;
    }
    entryPoint<unlockPictureDescriptionFunction>("unlockPictureDescription")(picture);
    EXPECT_EQ(readRGB(picture), rgb);
    host::releaseObject(picture);
}

TEST_F(PicturesTest, NewPicturesAreBlackAndImpossibleSizesGiveNone) {
    for (PictureKind kind : {PictureKind::world32, PictureKind::world16, PictureKind::world8, PictureKind::otherForm}) {
        HostObject picture = host::createPicture(kind, 3, 2);
        ASSERT_NE(picture, nullptr);
        // 3 x 2 pixels of 3 bytes make 18 zeros. The parentheses matter: braces would make a list
        // of the two values 18 and 0.
        EXPECT_EQ(readRGB(picture), RGB(18, 0));
        host::releaseObject(picture);
        EXPECT_EQ(host::createPicture(kind, 0, 2), nullptr);
        EXPECT_EQ(host::createPicture(kind, 2, -1), nullptr);
    }
    // Beyond what a world's 16-bit bounds hold: refused rather than wrapped.
    EXPECT_EQ(host::createPicture(PictureKind::world32, 32768, 1), nullptr);
    // 65537 would wrap to 1 in 16 bits, and a 1 x 1 world would pass for success.
    EXPECT_EQ(host::createPicture(PictureKind::world8, 1, 65537), nullptr);
    // Nor one whose bytes would wrap a 32-bit size: 65536 x 65536 x 3 is 0 there.
    EXPECT_EQ(host::createPicture(PictureKind::otherForm, INT32_MAX, INT32_MAX), nullptr);
    // Tried only where sizes are 32-bit. With a 64-bit size the same request is a valid 12 GiB,
    // and the host might really try to make it.
    if (sizeof(std::size_t) == 4) {
        EXPECT_EQ(host::createPicture(PictureKind::otherForm, 65536, 65536), nullptr);
    }
    // A refusal must not leave a world behind that was made before the size was turned down.
    EXPECT_EQ(zrvGWorldLiveWorlds(), 0);
}

// Each kind of leftover is named until it is given back.
TEST_F(PicturesTest, UnbalancedNamesWhatIsStillHeld) {
    HostObject picture = host::createPicture(PictureKind::world32, 2, 2);
    EXPECT_NE(host::unbalanced().find("1 pictures alive"), std::string::npos);

    PictureDescription description{};
    entryPoint<lockPictureDescriptionFunction>("lockPictureDescription")(picture, &description);
    PixMapHandle pixMap = GetGWorldPixMap(description.gworld);
    ASSERT_TRUE(LockPixels(pixMap));
    const Rect bounds{0, 0, 1, 1};
    // A world that belongs to no picture. Together with the picture's own it makes the 2 in the
    // report.
    GWorldPtr loose = nullptr;
    ASSERT_EQ(NewGWorld(&loose, 32, &bounds, nullptr, nullptr, 0), 0);
    // Taken once, while the picture, the description lock, the pixel lock and both worlds are
    // held, so the checks below look at the same moment.
    const std::string report = host::unbalanced();
    EXPECT_NE(report.find("1 picture description locks held"), std::string::npos) << report;
    EXPECT_NE(report.find("2 graphics worlds alive"), std::string::npos) << report;
    EXPECT_NE(report.find("1 pixel locks held"), std::string::npos) << report;

    DisposeGWorld(loose);
    // Before the picture is released, since disposing of a world with its pixels locked counts as
    // misuse.
    UnlockPixels(pixMap);
    entryPoint<unlockPictureDescriptionFunction>("unlockPictureDescription")(picture);
    // Compared in full, so the entries for locks must be gone altogether and not remain with a
    // count of 0.
    EXPECT_EQ(host::unbalanced(), "1 pictures alive; 1 graphics worlds alive");
    host::releaseObject(picture);
}

}  // namespace
}  // namespace zrv::testing
