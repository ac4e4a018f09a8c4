// Each allocation of a call made to fail in turn: the call gives none, calls the provider as
// documented, and leaks nothing (the sanitizer build checks the leaks).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "resample/allocation.h"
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
    struct Case {
        int failAt;
        int storageRequests;
    };
    for (EnginePath path : everyEnginePath) {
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

// Every path takes the intermediate window, then its one scratch block, then the lists in their
// documented order; the same requests on every path.
TEST_F(WithGate, AllocationsComeInTheDocumentedOrder) {
    using K = AllocationKind;
    for (EnginePath path : everyEnginePath) {
        if (!enginePathAvailable(path)) continue;
        MemoryPixels source = gradient(4, 4);
        FailingGate gate{AllocationKind::scratch, -1};
        install(gate);
        MemoryTarget target;
        resamplePixels(source.view(), 2, 3, boxFilter, target.provider(), path);
        const std::vector<K> expected{K::intermediateBuffer, K::scratch,     K::listArray,
                                      K::listStorage,        K::listStorage, K::listArray,
                                      K::listStorage,        K::listStorage, K::listStorage};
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
    // Representable, but more than any machine has.
    EXPECT_EQ(allocateZeroed(max - 16, 1, AllocationKind::intermediateBuffer), nullptr);
    EXPECT_EQ(allocateZeroed(max - (std::size_t{1} << 20), 1, AllocationKind::intermediateBuffer), nullptr);
    void* empty = allocateZeroed(0, 24, AllocationKind::intermediateBuffer);
    EXPECT_NE(empty, nullptr);
    releaseAllocation(empty);
}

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
