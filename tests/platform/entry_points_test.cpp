// The host's entry points: handed out by exact name, withheld on request, each failing on request
// as the host would; newPicture and REALBuildPictureFromGWorld, the registrations, and the one
// ordered log of host and graphics calls.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/platform/platform_fixture.h"

namespace zrv::testing {
namespace {

using Log = std::vector<std::string>;

// Exercises the host's entry points through the pointers the resolver hands out for their names,
// and judges them by return values, counts of live worlds and the call log. A typical test arms a
// fault or sets a limit, calls through the pointer, releases what it was given and reads the
// counters. That state belongs to the host rather than to a test, so a fault has to be armed after
// the setup calls it must not hit, and the log is cleared where setup would show in it. The
// parameterised suites run one body over a table of cases. The names below drive both resolver
// tests, which is why the list has to match the resolver's own.
const std::vector<std::string> entryPointNames = {
    "RegisterPluginVersion",
    "PluginRegisterClassExtension",
    "REALLockObject",
    "REALUnlockObject",
    "lockPictureDescription",
    "unlockPictureDescription",
    "REALGetPropValueInt",
    "REALLoadObjectMethod",
    "pluginPictureGraphicsGetter",
    "newPicture",
    "REALBuildPictureFromGWorld",
};

class EntryPointsTest : public StandIn {};

TEST_F(EntryPointsTest, ResolverAnswersExactlyTheElevenNames) {
    // A set, so that two names answered with the same address leave it one short of the list. A
    // single null would still count as one address, hence the separate null check in the loop.
    std::set<void*> addresses;
    for (const std::string& name : entryPointNames) {
        void* address = host::resolveEntryPoint(name.c_str());
        EXPECT_NE(address, nullptr) << name;
        addresses.insert(address);
    }
    EXPECT_EQ(addresses.size(), entryPointNames.size());
    // DrawPicture is reached through REALLoadObjectMethod and NewGWorld is called directly, so
    // neither is resolved by name. The lower-case and space-padded spellings would slip through a
    // comparison that ignores case, trims, or stops at the length of the known name.
    for (const char* name :
         {"DrawPicture", "REALPluginMain", "reallockobject", "newPicture ", " newPicture", "NewGWorld", ""}) {
        EXPECT_EQ(host::resolveEntryPoint(name), nullptr) << name;
    }
    EXPECT_EQ(host::resolveEntryPoint(nullptr), nullptr);
    EXPECT_TRUE(host::callLog().empty());  // resolving calls nothing
}

TEST_F(EntryPointsTest, WithheldNamesAreUnknownUntilTheHostIsReset) {
    host::withholdEntryPoint("newPicture");
    host::withholdEntryPoint("REALLockObject");
    for (const std::string& name : entryPointNames) {
        const bool withheld = name == "newPicture" || name == "REALLockObject";
        // Comparing the null test with the flag checks both directions at once: a withheld name
        // must give null, and the other nine must still resolve.
        EXPECT_EQ(host::resolveEntryPoint(name.c_str()) == nullptr, withheld) << name;
    }
    host::resetHost();
    EXPECT_NE(host::resolveEntryPoint("newPicture"), nullptr);
    EXPECT_NE(host::resolveEntryPoint("REALLockObject"), nullptr);
}

// A reset forgets every fault still pending, in the host and in the graphics worlds, and the
// pixel limit, so that nothing one test set up reaches the next.
TEST_F(EntryPointsTest, ResetForgetsPendingFaultsAndTheLimit) {
    // Each of the three settings would be enough to make the newPicture call below fail: its own
    // fault, the fault in the world it makes, and a limit of 1 pixel against the 2 x 2 = 4 it asks
    // for. One success therefore shows that all three are gone.
    host::failCall("newPicture", 0);
    host::failGraphicsCall("NewGWorld", 0);
    zrvGWorldSetPixelLimit(1);
    host::resetHost();
    HostObject made = entryPoint<newPictureFunction>("newPicture")(2, 2, 32);
    EXPECT_NE(made, nullptr);
    if (made != nullptr) host::releaseObject(made);
}

// Each failable entry point, called three times with its second call made to fail: that call
// answers as a failing host, the others work.
struct FailureCase {
    // Used three ways: to arm the fault, to count entries in the log, and as the name of the
    // generated test.
    const char* name;
    // Has to call the named entry point exactly once per run, because the fault is placed by call
    // number and the log is expected to hold three entries of that name. Calls to other entry
    // points do not disturb the count.
    std::function<bool(HostObject picture)> callWorks;  // true when the call gave its usual answer
};

class EntryPointFailures : public EntryPointsTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(EntryPointFailures, ChosenCallFailsAsTheHostWould) {
    const FailureCase& c = GetParam();
    // The width of 3 is what the property and description checks below compare with. The picture
    // comes from the host's helper and not from newPicture, so it adds nothing to the count of
    // newPicture calls.
    HostObject picture = host::createPicture(PictureKind::world32, 3, 2);
    // Occurrences count from zero, so 1 means the second call. The third call working again shows
    // that the fault is used up by the one failure.
    host::failCall(c.name, 1);
    EXPECT_TRUE(c.callWorks(picture));
    EXPECT_FALSE(c.callWorks(picture));
    EXPECT_TRUE(c.callWorks(picture));
    // Three and not two: a call made to fail is logged like one that works.
    EXPECT_EQ(countOf(host::callLog(), c.name), 3);
    host::releaseObject(picture);
}

// The made picture is released before the result is known, so on the failing call null goes to
// releaseObject. Afterwards the pointer is compared with null and not followed.
bool newPictureWorks(HostObject) {
    HostObject made = entryPoint<newPictureFunction>("newPicture")(2, 2, 32);
    host::releaseObject(made);
    return made != nullptr;
}

// The graphics object holds a reference to its picture, so without the release here the shared
// picture would outlive the test's own release of it.
bool graphicsGetterWorks(HostObject picture) {
    HostObject graphics = entryPoint<pluginPictureGraphicsGetterFunction>("pluginPictureGraphicsGetter")(picture);
    host::releaseObject(graphics);
    return graphics != nullptr;
}

// The getter is just a means here and has no fault armed in this case; the fault falls on
// REALLoadObjectMethod. The method is looked up and not called, so the graphics object can go
// before the result is compared.
bool loadObjectMethodWorks(HostObject picture) {
    HostObject graphics = entryPoint<pluginPictureGraphicsGetterFunction>("pluginPictureGraphicsGetter")(picture);
    void* method = entryPoint<REALLoadObjectMethodFunction>("REALLoadObjectMethod")(graphics, drawPictureDeclaration);
    host::releaseObject(graphics);
    return method != nullptr;
}

// A failing call returns 0 and the width is not looked at; a working one must also have stored the
// 3 the picture was made with.
bool getPropValueIntWorks(HostObject picture) {
    std::int32_t width = 0;
    return entryPoint<REALGetPropValueIntFunction>("REALGetPropValueInt")(picture, "Width", &width) && width == 3;
}

// The record starts zeroed, so a failed lock leaves a type that is not pictureTypeGWorld and the
// answer is false. The unlock follows in either case, because a failed lock still counts as one
// held.
bool lockPictureDescriptionWorks(HostObject picture) {
    PictureDescription description{};
    entryPoint<lockPictureDescriptionFunction>("lockPictureDescription")(picture, &description);
    entryPoint<unlockPictureDescriptionFunction>("unlockPictureDescription")(picture);
    return description.pictureType == pictureTypeGWorld && description.width == 3;
}

// The world passes to the host with the build call, so it is not disposed of here, even on
// failure. The failing call returns before the live worlds are counted, but a world it left behind
// would make the count 2 in the third call and fail that one.
bool buildPictureWorks(HostObject) {
    const Rect bounds{0, 0, 2, 2};
    GWorldPtr world = nullptr;
    if (NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0) != 0) return false;
    HostObject built = entryPoint<REALBuildPictureFromGWorldFunction>("REALBuildPictureFromGWorld")(world, 1);
    host::releaseObject(built);
    return built != nullptr && zrvGWorldLiveWorlds() == 1;  // only the test's picture's world is left
}

// The lambda makes the entry point's name the test's name. GoogleTest wants such names unique and
// made of letters, digits and underscores, so a second case for the same entry point would need a
// different naming scheme.
INSTANTIATE_TEST_SUITE_P(Host, EntryPointFailures,
                         ::testing::Values(FailureCase{"newPicture", newPictureWorks},
                                           FailureCase{"pluginPictureGraphicsGetter", graphicsGetterWorks},
                                           FailureCase{"REALLoadObjectMethod", loadObjectMethodWorks},
                                           FailureCase{"REALGetPropValueInt", getPropValueIntWorks},
                                           FailureCase{"lockPictureDescription", lockPictureDescriptionWorks},
                                           FailureCase{"REALBuildPictureFromGWorld", buildPictureWorks}),
                         [](const auto& info) { return std::string(info.param.name); });

struct NewPictureCase {
    std::int32_t width, height, depth;
    bool made;
    // Read only where made is true; the refused cases leave it value-initialised.
    PictureKind kind;
};

class NewPictures : public EntryPointsTest, public ::testing::WithParamInterface<NewPictureCase> {};

TEST_P(NewPictures, WorldPictureOfTheDepthOrNone) {
    const NewPictureCase& c = GetParam();
    HostObject made = entryPoint<newPictureFunction>("newPicture")(c.width, c.height, c.depth);
    EXPECT_EQ(made != nullptr, c.made);
    if (made != nullptr) {
        EXPECT_EQ(host::pictureKind(made), c.kind);
        EXPECT_EQ(host::pictureWidth(made), c.width);
        EXPECT_EQ(host::pictureHeight(made), c.height);
        // Compared before the release, which would add DisposeGWorld. The exact match also shows
        // that the three readers above left no entry.
        EXPECT_EQ(host::callLog(), (Log{"newPicture", "NewGWorld"}));
        host::releaseObject(made);
    }
}

// World bounds are 16-bit, so 32767 is the largest side and 32768 the first refused. 70000 guards
// against a check made after narrowing: it would wrap to 70000 - 65536 = 4464, which looks like a
// good size. Depths 24 and 0 come with a good size, so the depth alone is the reason for refusal.
INSTANTIATE_TEST_SUITE_P(Host, NewPictures,
                         ::testing::Values(NewPictureCase{4, 3, 32, true, PictureKind::world32},
                                           NewPictureCase{1, 1, 32, true, PictureKind::world32},
                                           NewPictureCase{2, 5, 16, true, PictureKind::world16},
                                           NewPictureCase{5, 2, 8, true, PictureKind::world8},
                                           NewPictureCase{0, 3, 32, false, {}}, NewPictureCase{3, 0, 32, false, {}},
                                           NewPictureCase{-1, 3, 32, false, {}}, NewPictureCase{3, -7, 32, false, {}},
                                           NewPictureCase{3, 3, 24, false, {}}, NewPictureCase{3, 3, 0, false, {}},
                                           NewPictureCase{32767, 1, 32, true, PictureKind::world32},
                                           NewPictureCase{1, 32767, 8, true, PictureKind::world8},
                                           NewPictureCase{32768, 1, 32, false, {}},
                                           NewPictureCase{1, 70000, 32, false, {}}));

TEST_F(EntryPointsTest, NewPictureGivesNoneWhenTheWorldCannotBeMade) {
    auto newPicture = entryPoint<newPictureFunction>("newPicture");
    host::failGraphicsCall("NewGWorld", 0);
    EXPECT_EQ(newPicture(2, 2, 32), nullptr);
    // The fault was used up by the call before, so this refusal comes from the limit alone: 2 x 2
    // is 4 pixels, one too many.
    zrvGWorldSetPixelLimit(3);
    EXPECT_EQ(newPicture(2, 2, 32), nullptr);
    // NewGWorld follows newPicture both times, so the refusals came from the world and not from a
    // size check ahead of it.
    EXPECT_EQ(host::callLog(), (Log{"newPicture", "NewGWorld", "newPicture", "NewGWorld"}));
}

// The built picture owns the world: it reads and draws through it and disposes of it at its end.
TEST_F(EntryPointsTest, BuiltPictureTakesTheWorldOver) {
    auto build = entryPoint<REALBuildPictureFromGWorldFunction>("REALBuildPictureFromGWorld");
    // Rect runs top, left, bottom, right, so this is 4 wide and 3 high; unequal sides make a swap
    // visible.
    const Rect bounds{0, 0, 3, 4};
    GWorldPtr world = nullptr;
    ASSERT_EQ(NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0), 0);
    HostObject picture = build(world, 1);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(host::pictureKind(picture), PictureKind::world32);
    EXPECT_EQ(host::pictureWidth(picture), 4);
    EXPECT_EQ(host::pictureHeight(picture), 3);
    PictureDescription description{};
    entryPoint<lockPictureDescriptionFunction>("lockPictureDescription")(picture, &description);
    entryPoint<unlockPictureDescriptionFunction>("unlockPictureDescription")(picture);
    // The same pointer, so the picture works on the world it was given and not on a copy.
    EXPECT_EQ(description.gworld, world);

    // A world some picture owns already is never taken a second time.
    EXPECT_EQ(build(world, 1), nullptr);
    // The second build counts as misuse by the caller, unlike a build that fails because a fault
    // was armed.
    EXPECT_NE(host::unbalanced().find("misused host calls"), std::string::npos);
    // The refused build must leave the world alone, since the first picture still draws through
    // it.
    EXPECT_EQ(zrvGWorldLiveWorlds(), 1);

    // Cleared so that the log below holds just what the picture's end causes.
    host::clearCallLog();
    host::releaseObject(picture);
    EXPECT_EQ(host::callLog(), (Log{"DisposeGWorld"}));
    EXPECT_EQ(zrvGWorldLiveWorlds(), 0);
    EXPECT_EQ(zrvGWorldMisuses(), 0);
    // Releasing the picture does not take back the misuse provoked above; the reset does.
    host::resetHost();
}

TEST_F(EntryPointsTest, FailedBuildStillDisposesOfTheWorld) {
    auto build = entryPoint<REALBuildPictureFromGWorldFunction>("REALBuildPictureFromGWorld");
    const Rect bounds{0, 0, 2, 2};
    GWorldPtr world = nullptr;
    ASSERT_EQ(NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0), 0);
    // Armed after the world is made, and the log is cleared next, so that the setup's NewGWorld
    // does not show in the comparison.
    host::failCall("REALBuildPictureFromGWorld", 0);
    host::clearCallLog();
    EXPECT_EQ(build(world, 1), nullptr);
    // The disposal comes from inside the failing call. A caller that disposed of the world as well
    // would do it twice.
    EXPECT_EQ(host::callLog(), (Log{"REALBuildPictureFromGWorld", "DisposeGWorld"}));
    EXPECT_EQ(zrvGWorldLiveWorlds(), 0);

    EXPECT_EQ(build(nullptr, 1), nullptr);
}

TEST_F(EntryPointsTest, RegistrationsAreKeptUntilReset) {
    // Static, because the host keeps the addresses it is given and may hold them until its reset.
    static const ClassExtensionRecord first{};
    static const ClassExtensionRecord second{};
    entryPoint<RegisterPluginVersionFunction>("RegisterPluginVersion")(9);
    entryPoint<PluginRegisterClassExtensionFunction>("PluginRegisterClassExtension")(&first);
    entryPoint<PluginRegisterClassExtensionFunction>("PluginRegisterClassExtension")(&second);
    EXPECT_EQ(host::registrations().pluginVersions, (std::vector<std::int32_t>{9}));
    // Pointers are compared, not contents, which would be equal for two empty records. This shows
    // both the order and that the records were not copied.
    EXPECT_EQ(host::registrations().classExtensions, (std::vector<const ClassExtensionRecord*>{&first, &second}));
    EXPECT_EQ(host::callLog(),
              (Log{"RegisterPluginVersion", "PluginRegisterClassExtension", "PluginRegisterClassExtension"}));
    host::resetHost();
    EXPECT_TRUE(host::registrations().pluginVersions.empty());
    EXPECT_TRUE(host::registrations().classExtensions.empty());
    EXPECT_TRUE(host::callLog().empty());
}

// Host calls and the graphics calls they and others make, in one order; the host's own helpers for
// preparing and reading pictures stay out of it.
TEST_F(EntryPointsTest, OneLogOfHostAndGraphicsCallsInOrder) {
    HostObject source = host::createPicture(PictureKind::world8, 2, 2);
    writeRGB(source, patternRGB(2, 2));
    host::clearCallLog();

    HostObject copy = entryPoint<newPictureFunction>("newPicture")(2, 2, 32);
    HostObject graphics = entryPoint<pluginPictureGraphicsGetterFunction>("pluginPictureGraphicsGetter")(copy);
    // REALLoadObjectMethod gives a plain address, so the cast must agree with the signature that
    // drawPictureDeclaration asks for; the compiler cannot check it.
    auto draw = reinterpret_cast<DrawPictureFunction>(
        entryPoint<REALLoadObjectMethodFunction>("REALLoadObjectMethod")(graphics, drawPictureDeclaration));
    draw(graphics, source, 0, 0, 2, 2, 0, 0, 2, 2);
    entryPoint<REALUnlockObjectFunction>("REALUnlockObject")(graphics);
    readRGB(copy);
    // The copy's last reference goes here, since the graphics object that also held it is already
    // gone. That gives the first DisposeGWorld; the second comes from releasing the source, which
    // adds no entry of its own.
    entryPoint<REALUnlockObjectFunction>("REALUnlockObject")(copy);
    host::releaseObject(source);

    // What DrawPicture does for one picture. The sequence stands twice in a row and not nested, so
    // the pixels of one world are unlocked before those of the other are locked. The readRGB
    // between the two REALUnlockObject calls adds nothing.
    const Log pixelsHeld = {"GetGWorldPixMap", "LockPixels", "GetPixBaseAddr", "GetPixRowBytes", "UnlockPixels"};
    Log expected = {"newPicture", "NewGWorld", "pluginPictureGraphicsGetter", "REALLoadObjectMethod", "DrawPicture"};
    expected.insert(expected.end(), pixelsHeld.begin(), pixelsHeld.end());
    expected.insert(expected.end(), pixelsHeld.begin(), pixelsHeld.end());
    expected.insert(expected.end(), {"REALUnlockObject", "REALUnlockObject", "DisposeGWorld", "DisposeGWorld"});
    EXPECT_EQ(host::callLog(), expected);
}

}  // namespace
}  // namespace zrv::testing
