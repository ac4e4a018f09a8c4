// Fixed checksums of target bytes for every filter and four shapes, on small deterministic sources:
// the plain reference passes and every engine path this build and CPU can run must give them, so
// that a change to the reference itself, or to a path and the reference alike, cannot pass
// unnoticed. The same table holds on every build (native and 32-bit x86).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include "resample/filter_table.h"
#include "tests/support/pixel_fixtures.h"

namespace zrv {
namespace {

using testing::MemoryPixels;
using testing::MemoryTarget;

struct Shape {
    const char* name;
    int32_t sourceWidth, sourceHeight, targetWidth, targetHeight;
};
constexpr Shape shapes[] = {
    {"minify", 37, 29, 13, 11},
    {"magnify", 13, 11, 37, 29},
    {"same size", 23, 17, 23, 17},
    {"wider and shorter", 11, 31, 29, 13},
};

// golden[mode - 1][shape]: FNV-1a of the target's pixel bytes, row by row, padding left out.
constexpr uint64_t golden[filterCount][4] = {
    {0x070910225fbe708eu, 0x92e18c7137dd8b39u, 0x8d47d154a92f5a99u, 0x27f30c9e74f6bc6cu},
    {0x39b6f11daba39bf0u, 0x709b54a7a56c177au, 0x8d47d154a92f5a99u, 0x00fe3eb5cac12bb4u},
    {0xc6e129c24ab0a65du, 0xa5391e6527cb6e4fu, 0x8d47d154a92f5a99u, 0xe8a5995f7088a217u},
    {0x770640168d8970e6u, 0x555143aa75e94dc7u, 0x5cdcec5d206ba0a2u, 0xcb8bcdb1d6066502u},
    {0xfa80719b5840b9beu, 0x0cd05509f6e5b220u, 0x8c207a274ae4bff8u, 0x09dc5c18326f451fu},
    {0x5078be9556eae048u, 0xf4c2115c844408bfu, 0x8d47d154a92f5a99u, 0xa7d0d9178a9e119eu},
    {0x69ca68cf7485377du, 0x859b4e3306669c72u, 0xadb185f8af07f3d4u, 0xcd41e4f51aa5e196u},
};

// Hard edges, ramps and a fine checker, so that every filter's weights show in the bytes.
MemoryPixels source(const Shape& shape) {
    MemoryPixels p(shape.sourceWidth, shape.sourceHeight, 8);
    for (int32_t y = 0; y < shape.sourceHeight; ++y)
        for (int32_t x = 0; x < shape.sourceWidth; ++x)
            p.set(x, y, static_cast<uint8_t>((x * 255) / (shape.sourceWidth > 1 ? shape.sourceWidth - 1 : 1)),
                  static_cast<uint8_t>((x + y) % 2 == 0 ? 250 : 5), static_cast<uint8_t>(x * 37 + y * 91),
                  static_cast<uint8_t>(x ^ y));
    return p;
}

uint64_t checksum(const MemoryPixels& target) {
    uint64_t hash = 14695981039346656037u;
    for (int32_t y = 0; y < target.height; ++y) {
        const uint8_t* row = target.pixel(0, y);
        for (int32_t i = 0; i < 4 * target.width; ++i) hash = (hash ^ row[i]) * 1099511628211u;
    }
    return hash;
}

TEST(GoldenResults, EveryPathGivesTheFixedBytes) {
    for (int f = 0; f < filterCount; ++f) {
        const FilterEntry& filter = filterTable[f];
        for (int s = 0; s < 4; ++s) {
            const Shape& shape = shapes[s];
            MemoryPixels pixels = source(shape);
            const uint64_t reference = checksum(
                testing::referencePixels(pixels.view(), shape.targetWidth, shape.targetHeight, *filter.filter));
            EXPECT_EQ(reference, golden[f][s])
                << filter.name << ", " << shape.name << ": the reference gave 0x" << std::hex << reference;
            for (EnginePath path : everyEnginePath) {
                if (!enginePathAvailable(path)) continue;
                MemoryTarget target;
                ASSERT_NE(resamplePixels(pixels.view(), shape.targetWidth, shape.targetHeight, *filter.filter,
                                         target.provider(), path),
                          nullptr);
                EXPECT_EQ(checksum(target.pixels), golden[f][s])
                    << filter.name << ", " << shape.name << " on " << enginePathName(path);
            }
        }
    }
}

}  // namespace
}  // namespace zrv
