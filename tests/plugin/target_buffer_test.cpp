// The target buffer: a locked 32-bit world of the asked size, every failure after NewGWorld
// disposing of it, and finish handing it to the host unlocked, with the flag true.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pixels/target_buffer.h"
#include "platform/gworld/gworld_control.h"
#include "tests/plugin/stand_in_fixture.h"

namespace zrv::testing {
namespace {

using Log = std::vector<std::string>;

// Compares raw bytes, padding included, which is why the reference is filled by memset instead of
// an initializer. A buffer passes only if its whole storage is zero, not just its named fields.
bool allZero(const TargetBuffer& buffer) {
    TargetBuffer zero;
    std::memset(&zero, 0, sizeof zero);
    return std::memcmp(&zero, &buffer, sizeof zero) == 0;
}

class TargetBufferTest : public WithStandInHost {
protected:
    // The balance is read before the base TearDown, because that resets the host. Each test must
    // therefore have released its pictures by the time its body ends.
    void TearDown() override {
        EXPECT_EQ(host::unbalanced(), "");
        WithStandInHost::TearDown();
    }
};

TEST_F(TargetBufferTest, OnePixelWorldBecomesAOnePixelPicture) {
    TargetBuffer buffer;
    ASSERT_TRUE(createTargetBuffer(buffer, 1, 1));
    EXPECT_NE(buffer.gworld, nullptr);
    EXPECT_NE(buffer.pixels.baseAddress, nullptr);
    EXPECT_EQ(buffer.pixels.width, 1);
    EXPECT_EQ(buffer.pixels.height, 1);
    EXPECT_EQ(buffer.pixels.bytesPerPixel, 4);
    // Only a lower bound: one 32-bit pixel needs 4 bytes, and a world may pad its rows beyond
    // that.
    EXPECT_GE(buffer.pixels.rowBytes, 4);
    // The first byte of a pixel is unused and red, green and blue follow, so {0, 10, 20, 30} must
    // read back as the RGB triple 10, 20, 30.
    const std::uint8_t pixel[4] = {0, 10, 20, 30};
    std::memcpy(buffer.pixels.baseAddress, pixel, 4);

    HostObject picture = finishTargetBuffer(buffer);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(buffer.gworld, nullptr);
    EXPECT_EQ(buffer.pixels.baseAddress, nullptr);
    EXPECT_EQ(readImage(picture), (RGBImage{1, 1, {10, 20, 30}}));
    host::releaseObject(picture);
}

struct RefusedSize {
    std::int32_t width;
    std::int32_t height;
};

class RefusedSizes : public TargetBufferTest, public ::testing::WithParamInterface<RefusedSize> {};

TEST_P(RefusedSizes, MakeNoWorld) {
    TargetBuffer buffer;
    // The fill makes sure that zeros found afterwards were written by the refused create and were
    // not already on the stack.
    std::memset(&buffer, 0x5A, sizeof buffer);
    host::clearCallLog();
    EXPECT_FALSE(createTargetBuffer(buffer, GetParam().width, GetParam().height));
    EXPECT_TRUE(host::callLog().empty());
    EXPECT_TRUE(allZero(buffer));
}

// QuickDraw rectangles hold signed 16-bit coordinates, so 32768 would wrap to -32768. 65537 is the
// subtler case: cut to 16 bits it becomes 1, and the 32-bit product of 65537 by 65537 wraps to
// 131073, so a check made after narrowing or multiplying would let it through.
INSTANTIATE_TEST_SUITE_P(TargetBuffer, RefusedSizes,
                         ::testing::Values(RefusedSize{0, 1}, RefusedSize{1, 0}, RefusedSize{-1, 5}, RefusedSize{5, -1},
                                           RefusedSize{32768, 1}, RefusedSize{1, 32768}, RefusedSize{65537, 65537}));

// The log must hold NewGWorld alone: with no world made, a DisposeGWorld here would act on
// nothing.
TEST_F(TargetBufferTest, NewGWorldErrorLeavesNothingToUndo) {
    host::failGraphicsCall("NewGWorld", 0);
    host::clearCallLog();
    TargetBuffer buffer;
    EXPECT_FALSE(createTargetBuffer(buffer, 3, 2));
    EXPECT_EQ(host::callLog(), Log{"NewGWorld"});
    EXPECT_TRUE(allZero(buffer));
}

// The calls field is the complete expected log in order, with the failing call itself included.
struct LaterFailure {
    const char* failedCall;
    Log calls;
};

class FailureAfterNewGWorld : public TargetBufferTest, public ::testing::WithParamInterface<LaterFailure> {};

TEST_P(FailureAfterNewGWorld, DisposesOfTheWorld) {
    host::failGraphicsCall(GetParam().failedCall, 0);
    host::clearCallLog();
    TargetBuffer buffer;
    EXPECT_FALSE(createTargetBuffer(buffer, 3, 2));
    EXPECT_EQ(host::callLog(), GetParam().calls);
    // Counts worlds that still exist, which confirms the disposal by its effect as well as by the
    // log.
    EXPECT_EQ(zrvGWorldLiveWorlds(), 0);
    EXPECT_TRUE(allZero(buffer));
}

// The undo depends on how far creation got. If GetGWorldPixMap or LockPixels fails, no lock is
// held and only DisposeGWorld follows. If GetPixBaseAddr fails, the pixels are already locked, so
// UnlockPixels must come before DisposeGWorld.
INSTANTIATE_TEST_SUITE_P(
    TargetBuffer, FailureAfterNewGWorld,
    ::testing::Values(LaterFailure{"GetGWorldPixMap", {"NewGWorld", "GetGWorldPixMap", "DisposeGWorld"}},
                      LaterFailure{"LockPixels", {"NewGWorld", "GetGWorldPixMap", "LockPixels", "DisposeGWorld"}},
                      LaterFailure{"GetPixBaseAddr",
                                   {"NewGWorld", "GetGWorldPixMap", "LockPixels", "GetPixRowBytes", "GetPixBaseAddr",
                                    "UnlockPixels", "DisposeGWorld"}}),
    [](const auto& info) { return std::string(info.param.failedCall); });

// Records the flag and the world handed over, and forwards to the stand-in.
struct BuildSpy {
    // The replacement is a plain function pointer with no context argument, so what it sees is
    // kept in statics. The -1 values differ from a false flag and from a lock count of zero, so a
    // spy that was never called can't pass.
    static inline GWorldPtr gworld = nullptr;
    static inline int flag = -1;
    static inline int lockedWhenCalled = -1;
    static HostObject build(GWorldPtr world, HostBoolean takeOwnership) {
        gworld = world;
        flag = takeOwnership;
        // Sampled inside the call, because a count taken after finish returns couldn't tell
        // whether the unlock came before the handover.
        lockedWhenCalled = zrvGWorldLockedPixMaps();
        return TestResolver::original<REALBuildPictureFromGWorldFunction>("REALBuildPictureFromGWorld")(world,
                                                                                                        takeOwnership);
    }
};

TEST_F(TargetBufferTest, FinishUnlocksThenHandsTheWorldOverWithFlagTrue) {
    TestResolver::replace("REALBuildPictureFromGWorld", &BuildSpy::build);
    TargetBuffer buffer;
    ASSERT_TRUE(createTargetBuffer(buffer, 4, 3));
    // Kept aside because finish clears buffer.gworld, and the spy's value is compared with it
    // afterwards.
    GWorldPtr world = buffer.gworld;
    host::clearCallLog();

    HostObject picture = finishTargetBuffer(buffer);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(host::callLog().front(), "UnlockPixels");
    EXPECT_EQ(BuildSpy::gworld, world);
    EXPECT_EQ(BuildSpy::flag, 1);
    EXPECT_EQ(BuildSpy::lockedWhenCalled, 0);
    EXPECT_EQ(buffer.gworld, nullptr);
    EXPECT_EQ(buffer.pixMap, nullptr);
    EXPECT_EQ(buffer.pixels.baseAddress, nullptr);
    EXPECT_EQ(host::pictureWidth(picture), 4);
    EXPECT_EQ(host::pictureHeight(picture), 3);
    host::releaseObject(picture);

    // A second finish has nothing left to hand over.
    host::clearCallLog();
    // The cleared fields are what mark the buffer as finished: the world now belongs to the host,
    // so a repeat must return null and make no host call.
    EXPECT_EQ(finishTargetBuffer(buffer), nullptr);
    EXPECT_TRUE(host::callLog().empty());
}

// A host that takes the world but builds no picture: the world is the host's to dispose of.
struct RefusingHost {
    // Remembers the world so the test can check which one was handed over; build neither disposes
    // of it nor makes a picture.
    static inline GWorldPtr taken = nullptr;
    static HostObject build(GWorldPtr world, HostBoolean) {
        taken = world;
        return nullptr;
    }
};

TEST_F(TargetBufferTest, NoPictureFromTheHostLeavesTheWorldToIt) {
    TestResolver::replace("REALBuildPictureFromGWorld", &RefusingHost::build);
    TargetBuffer buffer;
    ASSERT_TRUE(createTargetBuffer(buffer, 4, 3));
    GWorldPtr world = buffer.gworld;

    EXPECT_EQ(finishTargetBuffer(buffer), nullptr);
    EXPECT_EQ(RefusingHost::taken, world);
    // One live world shows that finish did not dispose of it after the null answer. Ownership
    // passes with the call, whatever it returns, and a disposal here as well as by the host would
    // free the world twice.
    EXPECT_EQ(zrvGWorldLiveWorlds(), 1);
    EXPECT_EQ(zrvGWorldLockedPixMaps(), 0);
    EXPECT_EQ(buffer.gworld, nullptr);
    EXPECT_EQ(buffer.pixMap, nullptr);
    EXPECT_EQ(buffer.pixels.baseAddress, nullptr);
    DisposeGWorld(world);  // as the host does with a world it took and made nothing of
}

// Through the engine's provider interface: create gives the buffer's own pixels.
TEST_F(TargetBufferTest, ProviderCreatesAndFinishesTheBuffer) {
    // The provider reaches this buffer through its context pointer, so the buffer must outlive the
    // provider.
    TargetBuffer buffer;
    TargetProvider provider = targetBufferProvider(buffer);
    PixelView target{};
    ASSERT_TRUE(provider.create(provider.context, 5, 2, &target));
    EXPECT_EQ(target.baseAddress, buffer.pixels.baseAddress);
    EXPECT_EQ(target.rowBytes, buffer.pixels.rowBytes);
    EXPECT_EQ(target.width, 5);
    EXPECT_EQ(target.height, 2);
    int width = 0, height = 0, depth = 0;
    // Asks the world itself for its size and depth, so the check doesn't rest on the fields that
    // create filled in.
    ASSERT_TRUE(zrvGWorldDescribe(buffer.gworld, &width, &height, &depth));
    EXPECT_EQ(width, 5);
    EXPECT_EQ(height, 2);
    EXPECT_EQ(depth, 32);
    auto* picture = static_cast<HostObject>(provider.finish(provider.context));
    ASSERT_NE(picture, nullptr);
    host::releaseObject(picture);

    // The size limit also holds through the provider, on a buffer that has already been finished
    // once. No world results, so there is nothing to release.
    EXPECT_FALSE(provider.create(provider.context, 32768, 2, &target));
}

}  // namespace
}  // namespace zrv::testing
