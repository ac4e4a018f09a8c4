// Every host call, graphics call and engine allocation of a whole method call made to fail in
// turn: the result is nil or exactly the engine's picture of the pixels read, and nothing taken
// is left behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "plugin/scaling_method.h"
#include "resample/allocation.h"
#include "tests/plugin/stand_in_fixture.h"

namespace zrv::testing {
namespace {

// Repeats a whole scaling with one thing failing at a time and compares the outcome with the
// engine run directly on the same pixels. A clean run first records the calls, or counts the
// allocations, and then each of them gets a run in which it alone fails. Both tests go through
// scaleOnce, which makes the picture, arms the fault through a callback, calls the method and
// releases what it holds.
struct Scenario {
    const char* name;
    PictureKind kind;
    std::int32_t mode;
    std::int32_t width, height;              // source
    std::int32_t targetWidth, targetHeight;  // result
};

// Decides which injector a logged name goes to: names listed here fail through the graphics side,
// all others through the host side.
const std::set<std::string> graphicsCalls = {"NewGWorld",    "DisposeGWorld",  "GetGWorldPixMap", "LockPixels",
                                             "UnlockPixels", "GetPixBaseAddr", "GetPixRowBytes",  "GetPixDepth"};

class FaultInjection : public WithStandInHost, public ::testing::WithParamInterface<Scenario> {
protected:
    // One method call on a fresh picture; the result as read back, or nullopt-like empty image.
    RGBImage scaleOnce(bool* gotPicture, void (*injectFault)(void*), void* context) {
        const Scenario& s = GetParam();
        HostObject picture = makePatternPicture(s.kind, s.width, s.height);
        EXPECT_NE(picture, nullptr);
        host::clearCallLog();
        // Armed only once the picture exists and the log is empty, so the fault falls inside the
        // method and its occurrence number agrees with the log.
        if (injectFault != nullptr) injectFault(context);
        HostObject result = scalePictureMethod(picture, s.mode, s.targetWidth, s.targetHeight);
        // Removed before the result is read back, and before the context, a local of the calling
        // test, goes out of scope.
        setAllocationGate(nullptr, nullptr);
        RGBImage image;
        *gotPicture = result != nullptr;
        if (result != nullptr) {
            image = readImage(result);
            host::releaseObject(result);
        }
        host::releaseObject(picture);
        return image;
    }
    // Read back from the picture instead of taken from the pattern, because a world of lower depth
    // holds converted colours.
    RGBImage sourceAsHeld() {
        const Scenario& s = GetParam();
        HostObject picture = makePatternPicture(s.kind, s.width, s.height);
        RGBImage image = readImage(picture);
        host::releaseObject(picture);
        return image;
    }
    // Dereferences the lookup unchecked, so a scenario's mode must lie in 1 to 7.
    const FilterSpec& filter() { return *filterForMode(GetParam().mode); }
};

struct CallFault {
    std::string name;
    // Counts from 0: in a log of A, B, A the last call is occurrence 1 of A.
    int occurrence;
    static void inject(void* context) {
        auto* fault = static_cast<CallFault*>(context);
        if (graphicsCalls.count(fault->name) != 0) {
            host::failGraphicsCall(fault->name, fault->occurrence);
        } else {
            host::failCall(fault->name, fault->occurrence);
        }
    }
};

TEST_P(FaultInjection, EachFailedCallGivesNilOrTheExactPicture) {
    const Scenario& s = GetParam();
    const RGBImage expected = resampleDirectly(sourceAsHeld(), s.targetWidth, s.targetHeight, filter());
    const RGBImage undrawn = resampleDirectly(blackImage(s.width, s.height), s.targetWidth, s.targetHeight, filter());

    bool gotPicture = false;
    ASSERT_EQ(scaleOnce(&gotPicture, nullptr, nullptr), expected);
    ASSERT_TRUE(gotPicture);
    const std::vector<std::string> cleanRun = host::callLog();
    ASSERT_EQ(host::unbalanced(), "");

    // A fault from the graphics object's lookup to its release can leave the copy undrawn.
    std::size_t drawingFrom = cleanRun.size(), drawingTo = cleanRun.size();
    // Both bounds start at the log's size, so no unlock counts before the getter is seen, and
    // without a getter the range stays empty. The first REALUnlockObject after the getter ends it.
    for (std::size_t i = 0; i < cleanRun.size(); ++i) {
        if (cleanRun[i] == "pluginPictureGraphicsGetter") drawingFrom = i;
        if (i > drawingFrom && cleanRun[i] == "REALUnlockObject" && drawingTo == cleanRun.size()) drawingTo = i;
    }

    int pictures = 0, nils = 0;
    for (std::size_t i = 0; i < cleanRun.size(); ++i) {
        CallFault fault{cleanRun[i], 0};
        for (std::size_t j = 0; j < i; ++j) fault.occurrence += cleanRun[j] == fault.name;
        SCOPED_TRACE("failing " + fault.name + " #" + std::to_string(fault.occurrence) + " (call " + std::to_string(i) +
                     ")");
        host::resetHost();
        resetHostEntryTable();

        const RGBImage image = scaleOnce(&gotPicture, &CallFault::inject, &fault);
        if (gotPicture) {
            ++pictures;
            // The closing unlock itself is outside the range: if that call fails, the picture must
            // still be exact.
            const bool mayBeUndrawn = i >= drawingFrom && i < drawingTo;
            if (!(mayBeUndrawn && image == undrawn)) {
                EXPECT_EQ(image, expected);
            }
        } else {
            ++nils;
        }
        EXPECT_EQ(host::unbalanced(), "");
    }
    // Both outcomes occur: the run reached calls that can fail and calls that cannot.
    EXPECT_GT(nils, 0);
    EXPECT_GT(pictures, 0);
}

// Fails the n-th engine allocation and counts them all.
struct AllocationFault {
    // -1 matches no allocation, since seen starts at 0, so such a run only counts.
    int failAt;
    int seen = 0;
    // False refuses the allocation. With failAt 2 the answers are true, true, false, then true
    // again.
    static bool decide(AllocationKind, std::size_t, void* context) {
        auto* fault = static_cast<AllocationFault*>(context);
        return fault->seen++ != fault->failAt;
    }
    static void inject(void* context) { setAllocationGate(&decide, context); }
};

TEST_P(FaultInjection, EachFailedAllocationGivesWhatTheEngineGivesAlone) {
    const Scenario& s = GetParam();
    const RGBImage source = sourceAsHeld();
    AllocationFault counting{-1};
    bool gotPicture = false;
    scaleOnce(&gotPicture, &AllocationFault::inject, &counting);
    ASSERT_TRUE(gotPicture);
    ASSERT_GT(counting.seen, 0);

    for (int n = 0; n < counting.seen; ++n) {
        SCOPED_TRACE("failing allocation " + std::to_string(n));
        AllocationFault inPlugin{n};
        const RGBImage image = scaleOnce(&gotPicture, &AllocationFault::inject, &inPlugin);
        // A fresh counter, so allocation n is counted from the start of the direct run as well.
        AllocationFault inEngine{n};
        AllocationFault::inject(&inEngine);
        const RGBImage alone = resampleDirectly(source, s.targetWidth, s.targetHeight, filter());
        setAllocationGate(nullptr, nullptr);

        // Width 0 marks a direct run that did not finish. scaleOnce also returns an empty image
        // when there is no picture, so the comparison below holds for failures too.
        EXPECT_EQ(gotPicture, alone.width != 0);
        EXPECT_EQ(image, alone);
        EXPECT_EQ(host::unbalanced(), "");
    }
}

// Sizes are source, then target: World32Lanczos3 goes from 6 by 5 to 9 by 4, growing in width and
// shrinking in height. World8Mitchell does the reverse, World16Cubic6 keeps its size and
// OtherFormBox grows both ways.
INSTANTIATE_TEST_SUITE_P(Method, FaultInjection,
                         ::testing::Values(Scenario{"World32Lanczos3", PictureKind::world32, 3, 6, 5, 9, 4},
                                           Scenario{"World8Mitchell", PictureKind::world8, 5, 5, 6, 3, 7},
                                           Scenario{"World16Cubic6", PictureKind::world16, 7, 4, 3, 4, 3},
                                           Scenario{"OtherFormBox", PictureKind::otherForm, 2, 4, 4, 6, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zrv::testing
