// The stand-in graphics worlds: padded rows, the depths and bounds they take, zero-filled pixels,
// lock counts, fault injection, the pixel limit, the observer and what counts as misuse.
#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/platform_fixture.h"
#include "tests/support/page_mapping.h"

namespace zrv::testing {
namespace {

class GWorldTest : public StandIn {};

GWorldPtr makeWorld(short depth, short width, short height) {
    const Rect bounds{0, 0, height, width};
    GWorldPtr world = nullptr;
    EXPECT_EQ(NewGWorld(&world, depth, &bounds, nullptr, nullptr, 0), 0);
    return world;
}

struct DepthCase {
    short depth;
    short width;
    short height;
};

class WorldDepths : public GWorldTest, public ::testing::WithParamInterface<DepthCase> {};

// Rows run well past their pixels, and every byte of every row, padding included, is there and
// starts at zero, also in memory given back by an earlier world.
TEST_P(WorldDepths, RowsArePaddedAndZeroFilled) {
    const DepthCase c = GetParam();
    // The second round takes the memory the first one wrote over and gave back.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        GWorldPtr world = makeWorld(c.depth, c.width, c.height);
        ASSERT_NE(world, nullptr);
        PixMapHandle pixMap = GetGWorldPixMap(world);
        ASSERT_NE(pixMap, nullptr);
        ASSERT_TRUE(LockPixels(pixMap));
        EXPECT_EQ(GetPixDepth(pixMap), c.depth);
        const long rowBytes = GetPixRowBytes(pixMap);
        const long usedBytes = static_cast<long>(c.width) * c.depth / 8;
        EXPECT_GE(rowBytes, usedBytes + 16);
        EXPECT_EQ(rowBytes % 4, 0);

        auto* base = reinterpret_cast<unsigned char*>(GetPixBaseAddr(pixMap));
        ASSERT_NE(base, nullptr);
        const std::vector<unsigned char> zeros(static_cast<std::size_t>(rowBytes) * c.height, 0);
        EXPECT_EQ(std::memcmp(base, zeros.data(), zeros.size()), 0);
        std::memset(base, 0xFF, zeros.size());  // the whole area is ours to write

        UnlockPixels(pixMap);
        DisposeGWorld(world);
    }
}

INSTANTIATE_TEST_SUITE_P(GWorld, WorldDepths,
                         ::testing::Values(DepthCase{32, 1, 1}, DepthCase{32, 7, 3}, DepthCase{16, 5, 2},
                                           DepthCase{16, 1, 4}, DepthCase{8, 3, 3}, DepthCase{8, 13, 1},
                                           // large enough to be mapped on their own; sizes not a
                                           // whole number of pages, so the last row's tail counts
                                           DepthCase{32, 1100, 1001}, DepthCase{8, 4099, 1031}));

TEST_F(GWorldTest, OtherDepthsAndEmptyBoundsAreRefused) {
    const Rect good{0, 0, 2, 2};
    for (short depth : {0, 1, 2, 4, 24, -32, 64}) {
        GWorldPtr world = reinterpret_cast<GWorldPtr>(&world);  // must come back null
        EXPECT_NE(NewGWorld(&world, depth, &good, nullptr, nullptr, 0), 0) << depth;
        EXPECT_EQ(world, nullptr) << depth;
    }
    const Rect emptyOrNegative[] = {{0, 0, 0, 5}, {0, 0, 5, 0}, {3, 0, 2, 5}, {0, 4, 5, 1}, {7, 7, 7, 7}};
    for (const Rect& bounds : emptyOrNegative) {
        GWorldPtr world = nullptr;
        EXPECT_NE(NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0), 0);
        EXPECT_EQ(world, nullptr);
    }
    GWorldPtr world = nullptr;
    EXPECT_NE(NewGWorld(&world, 32, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_NE(NewGWorld(nullptr, 32, &good, nullptr, nullptr, 0), 0);
    EXPECT_EQ(zrvGWorldLiveWorlds(), 0);
}

TEST_F(GWorldTest, SizeComesFromBothEdgesOfTheBounds) {
    const Rect bounds{10, -20, 13, 25};  // top, left, bottom, right
    GWorldPtr world = nullptr;
    ASSERT_EQ(NewGWorld(&world, 16, &bounds, nullptr, nullptr, 0), 0);
    int width = 0, height = 0, depth = 0;
    ASSERT_TRUE(zrvGWorldDescribe(world, &width, &height, &depth));
    EXPECT_EQ(width, 45);
    EXPECT_EQ(height, 3);
    EXPECT_EQ(depth, 16);
    DisposeGWorld(world);
}

TEST_F(GWorldTest, PixelLimitRefusesLargerWorlds) {
    zrvGWorldSetPixelLimit(100);
    const Rect atLimit{0, 0, 10, 10};
    const Rect above{0, 0, 11, 10};
    // Spans more than a short: the size is taken without wrapping, and refused by the limit.
    const Rect widest{-32768, -32768, 32767, 32767};
    GWorldPtr world = nullptr;
    EXPECT_EQ(NewGWorld(&world, 32, &above, nullptr, nullptr, 0), -108);
    EXPECT_EQ(NewGWorld(&world, 8, &widest, nullptr, nullptr, 0), -108);
    EXPECT_EQ(zrvGWorldLiveWorlds(), 0);
    ASSERT_EQ(NewGWorld(&world, 32, &atLimit, nullptr, nullptr, 0), 0);
    DisposeGWorld(world);

    zrvGWorldSetPixelLimit(0);
    ASSERT_EQ(NewGWorld(&world, 32, &above, nullptr, nullptr, 0), 0);
    DisposeGWorld(world);
}

TEST_F(GWorldTest, LocksCountPerPixMapAndAnUnbalancedUnlockShows) {
    GWorldPtr first = makeWorld(32, 2, 2);
    GWorldPtr second = makeWorld(8, 2, 2);
    PixMapHandle a = GetGWorldPixMap(first);
    PixMapHandle b = GetGWorldPixMap(second);
    EXPECT_EQ(zrvGWorldLiveWorlds(), 2);
    ASSERT_TRUE(LockPixels(a));
    ASSERT_TRUE(LockPixels(a));
    ASSERT_TRUE(LockPixels(b));
    EXPECT_EQ(zrvGWorldLockedPixMaps(), 3);
    UnlockPixels(a);
    UnlockPixels(b);
    EXPECT_EQ(zrvGWorldLockedPixMaps(), 1);
    UnlockPixels(a);
    EXPECT_EQ(zrvGWorldLockedPixMaps(), 0);
    EXPECT_EQ(zrvGWorldMisuses(), 0);

    UnlockPixels(b);  // one too many
    EXPECT_EQ(zrvGWorldLockedPixMaps(), -1);
    EXPECT_EQ(zrvGWorldMisuses(), 1);
    EXPECT_NE(host::unbalanced(), "");
    ASSERT_TRUE(LockPixels(b));
    DisposeGWorld(first);
    DisposeGWorld(second);
    EXPECT_EQ(zrvGWorldLiveWorlds(), 0);
    host::resetHost();
}

// A world disposed with its pixels still locked, or a handle used after its world is gone, is
// counted and not followed.
TEST_F(GWorldTest, LostLocksAndStaleHandlesAreMisuse) {
    GWorldPtr world = makeWorld(32, 3, 3);
    PixMapHandle pixMap = GetGWorldPixMap(world);
    ASSERT_TRUE(LockPixels(pixMap));
    DisposeGWorld(world);
    EXPECT_EQ(zrvGWorldMisuses(), 1);
    EXPECT_EQ(zrvGWorldLockedPixMaps(), 0);

    EXPECT_EQ(GetGWorldPixMap(world), nullptr);
    EXPECT_FALSE(LockPixels(pixMap));
    EXPECT_EQ(GetPixBaseAddr(pixMap), nullptr);
    EXPECT_EQ(GetPixRowBytes(pixMap), 0);
    EXPECT_EQ(GetPixDepth(pixMap), 0);
    UnlockPixels(pixMap);
    DisposeGWorld(world);
    EXPECT_EQ(GetGWorldPixMap(nullptr), nullptr);
    EXPECT_EQ(zrvGWorldMisuses(), 9);
    EXPECT_NE(host::unbalanced(), "");
    host::resetHost();
}

struct FaultCase {
    const char* name;
    int occurrence;
};

class GWorldFaults : public GWorldTest, public ::testing::WithParamInterface<FaultCase> {};

// Calls the named function occurrence + 2 times: only the chosen one fails, the fault is used up.
TEST_P(GWorldFaults, OnlyTheChosenCallFails) {
    const FaultCase c = GetParam();
    const std::string name = c.name;
    GWorldPtr world = makeWorld(32, 2, 2);
    PixMapHandle pixMap = GetGWorldPixMap(world);
    zrvGWorldFailCall(c.name, c.occurrence);

    const Rect bounds{0, 0, 1, 1};
    for (int call = 0; call < c.occurrence + 2; ++call) {
        const bool shouldFail = call == c.occurrence;
        SCOPED_TRACE(name + " call " + std::to_string(call));
        if (name == "NewGWorld") {
            GWorldPtr made = nullptr;
            const short error = NewGWorld(&made, 32, &bounds, nullptr, nullptr, 0);
            EXPECT_EQ(error, shouldFail ? -108 : 0);
            EXPECT_EQ(made == nullptr, shouldFail);
            if (made != nullptr) DisposeGWorld(made);
        } else if (name == "GetGWorldPixMap") {
            EXPECT_EQ(GetGWorldPixMap(world) == nullptr, shouldFail);
        } else if (name == "LockPixels") {
            const int before = zrvGWorldLockedPixMaps();
            EXPECT_EQ(LockPixels(pixMap) == 0, shouldFail);
            EXPECT_EQ(zrvGWorldLockedPixMaps(), before + (shouldFail ? 0 : 1));
        } else if (name == "GetPixBaseAddr") {
            EXPECT_EQ(GetPixBaseAddr(pixMap) == nullptr, shouldFail);
        }
    }
    while (zrvGWorldLockedPixMaps() > 0) UnlockPixels(pixMap);
    DisposeGWorld(world);
}

INSTANTIATE_TEST_SUITE_P(GWorld, GWorldFaults,
                         ::testing::Values(FaultCase{"NewGWorld", 0}, FaultCase{"NewGWorld", 2},
                                           FaultCase{"GetGWorldPixMap", 0}, FaultCase{"GetGWorldPixMap", 1},
                                           FaultCase{"LockPixels", 0}, FaultCase{"LockPixels", 3},
                                           FaultCase{"GetPixBaseAddr", 0}, FaultCase{"GetPixBaseAddr", 1}),
                         [](const auto& info) {
                             return std::string(info.param.name) + std::to_string(info.param.occurrence);
                         });

TEST_F(GWorldTest, FaultsCountFromTheRequestAndClearing) {
    GWorldPtr world = makeWorld(32, 1, 1);
    EXPECT_NE(GetGWorldPixMap(world), nullptr);  // before the request: not counted
    zrvGWorldFailCall("GetGWorldPixMap", 0);
    EXPECT_EQ(GetGWorldPixMap(world), nullptr);

    zrvGWorldFailCall("GetGWorldPixMap", 0);
    zrvGWorldClearFaults();
    EXPECT_NE(GetGWorldPixMap(world), nullptr);

    // Functions that cannot fail ignore the request.
    zrvGWorldFailCall("GetPixDepth", 0);
    EXPECT_EQ(GetPixDepth(GetGWorldPixMap(world)), 32);

    // A call refused for its arguments is counted as the observer hears it: here the second
    // call is the one that fails.
    zrvGWorldFailCall("NewGWorld", 1);
    const Rect bounds{0, 0, 1, 1};
    GWorldPtr made = nullptr;
    EXPECT_NE(NewGWorld(&made, 24, &bounds, nullptr, nullptr, 0), 0);
    EXPECT_EQ(NewGWorld(&made, 32, &bounds, nullptr, nullptr, 0), -108);
    EXPECT_EQ(made, nullptr);

    // So is a refused call of each of the others.
    PixMapHandle pixMap = GetGWorldPixMap(world);
    zrvGWorldFailCall("GetGWorldPixMap", 1);
    EXPECT_EQ(GetGWorldPixMap(nullptr), nullptr);
    EXPECT_EQ(GetGWorldPixMap(world), nullptr);
    zrvGWorldFailCall("LockPixels", 1);
    EXPECT_FALSE(LockPixels(nullptr));
    EXPECT_FALSE(LockPixels(pixMap));
    zrvGWorldFailCall("GetPixBaseAddr", 1);
    EXPECT_EQ(GetPixBaseAddr(nullptr), nullptr);
    EXPECT_EQ(GetPixBaseAddr(pixMap), nullptr);
    zrvGWorldClearMisuses();
    DisposeGWorld(world);
}

// A world's pixel memory goes back to the system with it: a batch that makes one large world
// after another holds only the live ones. (The sanitizer's allocator keeps freed memory.)
TEST_F(GWorldTest, LargeWorldsGiveTheirMemoryBack) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "freed memory stays mapped under AddressSanitizer";
#else
    for (int round = 0; round < 2; ++round) {
        GWorldPtr world = makeWorld(32, 2048, 1024);
        ASSERT_NE(world, nullptr);
        long rowBytes = 0;
        char* pixels = zrvGWorldInspectPixels(world, &rowBytes);
        ASSERT_NE(pixels, nullptr);
        pixels[0] = 1;
        DisposeGWorld(world);
        EXPECT_EQ(pageMappingError(pixels, 1), ENOMEM) << "round " << round;
    }
#endif
}

TEST_F(GWorldTest, ObserverHearsEveryCallInOrder) {
    std::vector<std::string> heard;
    zrvGWorldSetObserver(
        [](const char* name, void* context) { static_cast<std::vector<std::string>*>(context)->emplace_back(name); },
        &heard);
    zrvGWorldFailCall("LockPixels", 0);

    GWorldPtr world = makeWorld(16, 2, 1);
    PixMapHandle pixMap = GetGWorldPixMap(world);
    LockPixels(pixMap);  // fails, and is heard all the same
    GetPixBaseAddr(pixMap);
    GetPixRowBytes(pixMap);
    GetPixDepth(pixMap);
    UnlockPixels(LockPixels(pixMap) ? pixMap : nullptr);
    DisposeGWorld(world);
    zrvGWorldSetObserver(nullptr, nullptr);

    EXPECT_EQ(heard, (std::vector<std::string>{"NewGWorld", "GetGWorldPixMap", "LockPixels", "GetPixBaseAddr",
                                               "GetPixRowBytes", "GetPixDepth", "LockPixels", "UnlockPixels",
                                               "DisposeGWorld"}));
}

}  // namespace
}  // namespace zrv::testing
