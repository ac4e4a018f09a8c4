// Each allocation of a call made to fail in turn: the call gives none, calls the provider as
// documented, and leaks nothing (the sanitizer build checks the leaks).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "resample/allocation.h"
#if defined(__linux__)
#include "tests/support/page_mapping.h"
#endif
#include "tests/support/pixel_fixtures.h"

namespace zrv {
namespace {

using testing::MemoryPixels;
using testing::MemoryTarget;

// Fails the n-th allocation of one kind (counted from 0) and records every request.
struct FailingGate {
    AllocationKind kind;
    int failAt;
    int seen = 0;
    std::vector<AllocationKind> requests;

    FailingGate(AllocationKind k, int n) : kind(k), failAt(n) {}

    static bool decide(AllocationKind kind, std::size_t, void* context) {
        auto* self = static_cast<FailingGate*>(context);
        self->requests.push_back(kind);
        if (kind != self->kind) return true;
        return self->seen++ != self->failAt;
    }
};

class WithGate : public ::testing::Test {
protected:
    void TearDown() override { setAllocationGate(nullptr, nullptr); }
    void install(FailingGate& gate) { setAllocationGate(&FailingGate::decide, &gate); }
};

MemoryPixels gradient(int32_t w, int32_t h) {
    MemoryPixels p(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.set(x, y, 100 + x, 100 + y, 150);
    return p;
}

TEST_F(WithGate, IntermediateBufferFailureGivesNoneWithoutTouchingTheProvider) {
    MemoryPixels source = gradient(4, 4);
    FailingGate gate{AllocationKind::intermediateBuffer, 0};
    install(gate);
    MemoryTarget target;
    EXPECT_EQ(resamplePixels(source.view(), 3, 3, triangleFilter, target.provider()), nullptr);
    EXPECT_EQ(target.createCalls, 0);
    EXPECT_EQ(gate.requests.size(), 1u);
}

// The first list array (column lists) and the second one (row lists, taken only when the target is
// higher than wide) each give none, and the provider is never called.
TEST_F(WithGate, ListArrayFailureGivesNoneWithoutTouchingTheProvider) {
    MemoryPixels source = gradient(4, 4);
    for (int failAt : {0, 1}) {
        FailingGate gate{AllocationKind::listArray, failAt};
        install(gate);
        MemoryTarget target;
        EXPECT_EQ(resamplePixels(source.view(), 2, 5, triangleFilter, target.provider()), nullptr);
        EXPECT_EQ(target.createCalls, 0);
        EXPECT_EQ(gate.seen, failAt + 1);
    }
}

TEST_F(WithGate, WideTargetReusesTheListArray) {
    MemoryPixels source = gradient(4, 4);
    FailingGate gate{AllocationKind::listArray, 99};
    install(gate);
    MemoryTarget target;
    resamplePixels(source.view(), 5, 2, triangleFilter, target.provider());
    EXPECT_EQ(gate.seen, 1);
}

// Column lists are allocated first (target width of them), then row lists. A list whose storage
// fails gives none on every path, where a column or row of zeros would be a broken picture handed
// back: the provider is never called, and no list storage is asked for after the failed one's axis.
TEST_F(WithGate, FailedListStorageGivesNoneWithoutTouchingTheProvider) {
    MemoryPixels source = gradient(4, 4);
    struct Case { int failAt; int storageRequests; };
    for (EnginePath path : {EnginePath::scalar, EnginePath::sse2, EnginePath::avx2}) {
        if (!enginePathAvailable(path)) continue;
        for (Case c : {Case{0, 3}, Case{2, 3}, Case{3, 6}, Case{5, 6}}) {
            FailingGate gate{AllocationKind::listStorage, c.failAt};
            install(gate);
            MemoryTarget target;
            EXPECT_EQ(resamplePixels(source.view(), 3, 3, triangleFilter, target.provider(), path), nullptr)
                << enginePathName(path) << " failing list " << c.failAt;
            EXPECT_EQ(target.createCalls, 0);
            EXPECT_EQ(std::count(gate.requests.begin(), gate.requests.end(), AllocationKind::listStorage),
                      c.storageRequests);
        }
    }
}

// The scalar reference takes no scratch; a vector path takes its one block right after the
// intermediate buffer. The other allocations keep their documented order on every path.
TEST_F(WithGate, AllocationsComeInTheDocumentedOrder) {
    using K = AllocationKind;
    for (EnginePath path : {EnginePath::scalar, EnginePath::sse2, EnginePath::avx2}) {
        if (!enginePathAvailable(path)) continue;
        MemoryPixels source = gradient(4, 4);
        FailingGate gate{AllocationKind::scratch, -1};
        install(gate);
        MemoryTarget target;
        resamplePixels(source.view(), 2, 3, boxFilter, target.provider(), path);
        std::vector<K> expected{K::intermediateBuffer, K::listArray, K::listStorage,
                                K::listStorage, K::listArray, K::listStorage,
                                K::listStorage, K::listStorage};
        if (path != EnginePath::scalar) expected.insert(expected.begin() + 1, K::scratch);
        EXPECT_EQ(gate.requests, expected) << enginePathName(path);
    }
}

TEST(ResamplePixelsFailure, FailedCreateSkipsFinish) {
    MemoryPixels source = gradient(4, 4);
    MemoryTarget target;
    target.failCreate = true;
    EXPECT_EQ(resamplePixels(source.view(), 3, 3, lanczos3Filter, target.provider()), nullptr);
    EXPECT_EQ(target.createCalls, 1);
    EXPECT_EQ(target.finishCalls, 0);
}

TEST(ResamplePixelsFailure, FinishGivingNoneIsTheResult) {
    MemoryPixels source = gradient(4, 4);
    MemoryTarget target;
    TargetProvider provider = target.provider();
    provider.finish = [](void*) -> void* { return nullptr; };
    EXPECT_EQ(resamplePixels(source.view(), 3, 3, lanczos3Filter, provider), nullptr);
}

// Byte counts past what size_t holds are refused before any memory is touched.
TEST(Allocation, UnrepresentableByteCountFails) {
    const std::size_t max = std::numeric_limits<std::size_t>::max();
    EXPECT_EQ(allocateZeroed(max / 8 + 1, 8, AllocationKind::scratch), nullptr);
    EXPECT_EQ(allocateZeroed(max, 24, AllocationKind::intermediateBuffer), nullptr);
    // Representable, but with no room left for the block's header and alignment.
    EXPECT_EQ(allocateZeroed(max - 16, 1, AllocationKind::intermediateBuffer), nullptr);
    EXPECT_EQ(allocateZeroed(max - (std::size_t{1} << 20), 1, AllocationKind::intermediateBuffer), nullptr);
    void* empty = allocateZeroed(0, 24, AllocationKind::intermediateBuffer);
    EXPECT_NE(empty, nullptr);
    releaseAllocation(empty);
}

// Blocks of several MiB take the system's own mapping (huge pages on Linux): they must come
// zero-filled, writable to the last byte, and give back cleanly, also when taken again.
TEST(Allocation, LargeBlocksAreZeroFilledAndGivenBack) {
    const std::size_t bytes = (std::size_t{9} << 20) + 13;
    for (int round = 0; round < 2; ++round) {
        auto* block = static_cast<unsigned char*>(allocateZeroed(bytes, 1, AllocationKind::intermediateBuffer));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u);
        bool zero = true;
        for (std::size_t i = 0; i < bytes; i += 4093) zero = zero && block[i] == 0;
        EXPECT_TRUE(zero && block[bytes - 1] == 0) << "round " << round;
        for (std::size_t i = 0; i < bytes; ++i) block[i] = static_cast<unsigned char>(i);
        PageCursor cursor;
        const bool mapped = recycleReadPages(block, 0, 0, cursor);
        releaseAllocation(block);
#if defined(__linux__)
        // A block mapped on its own goes back to the system whole: no page of it stays mapped.
        if (mapped) {
            EXPECT_EQ(testing::pageMappingError(block, 1), ENOMEM) << "round " << round;
        }
#endif
    }
}

// A mapped block read behind its writing: moving the pages below the read mark ahead keeps every
// byte that is written and not yet read (and the first page), leaves every byte ahead writable,
// and the block still gives back cleanly. A small block is left as it is.
TEST(Allocation, ReadPagesMoveAheadAndKeepWhatIsStillToBeRead) {
    std::vector<unsigned char> expected(4096, 5);
    auto* small = static_cast<unsigned char*>(allocateZeroed(expected.size(), 1, AllocationKind::intermediateBuffer));
    ASSERT_NE(small, nullptr);
    for (std::size_t i = 0; i < expected.size(); ++i) small[i] = 5;
    PageCursor smallCursor;
    EXPECT_FALSE(recycleReadPages(small, expected.size(), expected.size(), smallCursor));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), small));
    releaseAllocation(small);

    constexpr std::size_t mib = std::size_t{1} << 20;
    const std::size_t bytes = 21 * mib + 13;
    auto* block = static_cast<unsigned char*>(allocateZeroed(bytes, 1, AllocationKind::intermediateBuffer));
    ASSERT_NE(block, nullptr);
    // A different byte pattern on every page, so that a page in the wrong place shows.
    const auto pattern = [](std::size_t i) {
        return static_cast<unsigned char>((static_cast<std::uint64_t>(i) * 2654435761u) >> 32);
    };
    const auto intact = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            if (block[i] != pattern(i)) return false;
        return true;
    };
    for (std::size_t i = 0; i < 12 * mib; ++i) block[i] = pattern(i);
    PageCursor cursor;
    if (!recycleReadPages(block, 7 * mib, 12 * mib, cursor)) {
        releaseAllocation(block);
        GTEST_SKIP() << "large blocks are not mapped on their own in this build";
    }
    EXPECT_TRUE(intact(0, mib)) << "the first page";
    EXPECT_TRUE(intact(7 * mib, 12 * mib)) << "written, still to be read";
    for (std::size_t i = 12 * mib; i < bytes; ++i) block[i] = pattern(i);
    EXPECT_TRUE(intact(7 * mib, bytes));
    EXPECT_TRUE(recycleReadPages(block, 19 * mib, bytes, cursor));
    EXPECT_TRUE(intact(19 * mib, bytes));
#if defined(__linux__)
    // No page of the block was left unmapped: another mapping could take such a hole, and the
    // block's release would then unmap it under its owner.
    EXPECT_EQ(testing::pageMappingError(block, bytes), 0) << "a hole in the block";
#endif
    releaseAllocation(block);
}

#if defined(__linux__)
// A move that fails as the system's may when it is short of memory: its destination is unmapped
// first, then the move gives up. `movesBeforeFailure` counts the moves that still succeed.
int movesBeforeFailure = 0;
void* moveThenFail(void* from, std::size_t oldBytes, std::size_t newBytes, int flags, void* into) {
    if (movesBeforeFailure-- > 0) return mremap(from, oldBytes, newBytes, flags, into);
    munmap(into, newBytes);
    return MAP_FAILED;
}
// A move refused before anything is unmapped, as at the process's limit of mappings.
void* moveThenRefuse(void* from, std::size_t oldBytes, std::size_t newBytes, int flags, void* into) {
    if (movesBeforeFailure-- > 0) return mremap(from, oldBytes, newBytes, flags, into);
    return MAP_FAILED;
}

struct WithFailingMoves : ::testing::Test {
    void TearDown() override { setPageMover(nullptr); }
};

// After a failed move, whether it left a hole or was refused first, the pages still to be written
// are there and writable, what is still to be read is kept, and no page moves after it.
TEST_F(WithFailingMoves, FailedMoveLeavesNoHoleAhead) {
    constexpr std::size_t mib = std::size_t{1} << 20;
    const std::size_t bytes = 21 * mib + 13;
    for (PageMover mover : {moveThenFail, moveThenRefuse}) {
        auto* block = static_cast<unsigned char*>(allocateZeroed(bytes, 1, AllocationKind::intermediateBuffer));
        ASSERT_NE(block, nullptr);
        for (std::size_t i = 0; i < 12 * mib; ++i) block[i] = static_cast<unsigned char>(i >> 12);
        movesBeforeFailure = 1;
        setPageMover(mover);
        PageCursor cursor;
        if (!recycleReadPages(block, 7 * mib, 12 * mib, cursor)) {
            releaseAllocation(block);
            GTEST_SKIP() << "large blocks are not mapped on their own in this build";
        }
        EXPECT_TRUE(cursor.movesFailed);
        for (std::size_t i = 12 * mib; i < bytes; ++i) block[i] = static_cast<unsigned char>(i >> 12);
        bool intact = true;
        for (std::size_t i = 7 * mib; i < bytes; ++i) intact = intact && block[i] == static_cast<unsigned char>(i >> 12);
        EXPECT_TRUE(intact);
        movesBeforeFailure = 100;
        EXPECT_TRUE(recycleReadPages(block, 19 * mib, bytes, cursor));
        EXPECT_EQ(movesBeforeFailure, 100) << "a page moved after a failed move";
        releaseAllocation(block);
    }
}

// A whole call whose page moves fail partway gives the scalar reference's bytes.
TEST_F(WithFailingMoves, CallWithFailedMovesMatchesTheScalarReference) {
    MemoryPixels source(300, 2400, 8);
    for (int32_t y = 0; y < source.height; ++y)
        for (int32_t x = 0; x < source.width; ++x)
            source.set(x, y, static_cast<uint8_t>(x * 7 + y), static_cast<uint8_t>(y * 3), static_cast<uint8_t>(x ^ y));
    MemoryTarget reference;
    ASSERT_NE(resamplePixels(source.view(), 900, 200, lanczos3Filter, reference.provider(), EnginePath::scalar), nullptr);
    for (PageMover mover : {moveThenFail, moveThenRefuse}) {
        for (int moves : {0, 2}) {
            movesBeforeFailure = moves;
            setPageMover(mover);
            MemoryTarget target;
            ASSERT_NE(resamplePixels(source.view(), 900, 200, lanczos3Filter, target.provider()), nullptr);
            setPageMover(nullptr);
            EXPECT_EQ(target.pixels.bytes, reference.pixels.bytes) << moves << " moves before the failure";
        }
    }
}
#endif

// 32767 x 2^31-1 x 24 bytes overflows a 32-bit size_t and is too large for any machine on 64-bit:
// either way the call gives none and never writes through a short buffer.
TEST(ResamplePixelsFailure, HugeIntermediateIsRefused) {
    uint8_t pixel[4] = {0, 1, 2, 3};
    PixelView source{4, pixel, 1, std::numeric_limits<int32_t>::max(), 4};
    MemoryTarget target;
    EXPECT_EQ(resamplePixels(source, 32767, 1, boxFilter, target.provider()), nullptr);
    EXPECT_EQ(target.createCalls, 0);
}

// 65536 x 65536 cells of 24 bytes: on 32-bit the cell count itself wraps to 0, which must be
// refused before any request is made, not taken as an empty buffer. On 64-bit the request is the
// whole size, refused here by the gate. The source's rows all share one row of pixels.
TEST(ResamplePixelsFailure, IntermediateCellCountThatWrapsIsRefused) {
    struct Requests {
        std::vector<std::size_t> intermediate;
        static bool refuseIntermediate(AllocationKind kind, std::size_t bytes, void* context) {
            if (kind != AllocationKind::intermediateBuffer) return true;
            static_cast<Requests*>(context)->intermediate.push_back(bytes);
            return false;
        }
    } requests;
    setAllocationGate(&Requests::refuseIntermediate, &requests);
    std::vector<uint8_t> row(4 * 65536, 9);
    PixelView source{0, row.data(), 65536, 65536, 4};
    MemoryTarget target;
    EXPECT_EQ(resamplePixels(source, 65536, 1, boxFilter, target.provider()), nullptr);
    setAllocationGate(nullptr, nullptr);
    EXPECT_EQ(target.createCalls, 0);
    const uint64_t wholeSize = uint64_t{65536} * 65536 * 24;
    for (std::size_t bytes : requests.intermediate) EXPECT_EQ(uint64_t{bytes}, wholeSize);
}

}  // namespace
}  // namespace zrv
