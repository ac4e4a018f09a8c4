// Whole resamples of small pictures whose levels are worked out by hand.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/pixel_fixtures.h"

namespace zrv {
namespace {

using testing::MemoryPixels;
using testing::MemoryTarget;
using testing::resampleToMemory;

// Runs the resampler on small pictures held in memory and compares the target's bytes with levels
// worked out beforehand. A RowCase hands WorkedRows one row of grey levels, a filter and the row
// expected from it; the plain tests cover both axes, same-size pictures, row padding, empty
// sources and the provider. The source goes through resampleToMemory and the returned target is
// inspected, except in the last test, which calls resamplePixels itself. Fractions are cut off,
// not rounded, so a level that lands just under a whole number comes out one lower.
struct RowCase {
    const char* name;
    FilterSpec filter;
    std::vector<int> source;
    int32_t targetWidth;
    std::vector<int> expected;
};

class WorkedRows : public ::testing::TestWithParam<RowCase> {};

// Source and target are both one pixel high and hold the same level in the three colour channels,
// so the expected row depends on the horizontal weights alone.
TEST_P(WorkedRows, TruncateToTheWorkedLevels) {
    const RowCase& c = GetParam();
    MemoryPixels source(static_cast<int32_t>(c.source.size()), 1);
    for (std::size_t x = 0; x < c.source.size(); ++x)
        source.set(static_cast<int32_t>(x), 0, c.source[x], c.source[x], c.source[x]);
    MemoryTarget target = resampleToMemory(source, c.targetWidth, 1, c.filter);
    ASSERT_EQ(target.finishCalls, 1);
    EXPECT_EQ(target.pixels.reds(0), c.expected) << c.name;
    // The row comparison above looks at one channel; the equality of bytes 1 to 3 carries its
    // result over to the other two, and byte 0 must be 0.
    for (int32_t x = 0; x < c.targetWidth; ++x) {
        const uint8_t* p = target.pixels.pixel(x, 0);
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[1], p[2]);
        EXPECT_EQ(p[1], p[3]);
    }
}

// A target pixel's centre is mapped into the source and the weights are divided by their sum.
// Triangle 0,255 to 4: pixel 1 sits at 1.5 * 2 / 4 = 0.75, between the centres 0.5 and 1.5, so it
// gets 0.25 * 255 = 63.75, cut to 63. When shrinking, the kernel widens with the ratio. Triangle
// 10..100 to 2: the first centre is 1.0 and the weights are 0.75, 0.75, 0.25 and 0, so 55 / 1.75 =
// 31.4 gives 31.
INSTANTIATE_TEST_SUITE_P(
    Engine, WorkedRows,
    ::testing::Values(RowCase{"triangle 0,255 to 4", triangleFilter, {0, 255}, 4, {0, 63, 191, 255}},
                      RowCase{"box 0,255 to 4", boxFilter, {0, 255}, 4, {0, 0, 255, 255}},
                      RowCase{"box 0,255 to 3", boxFilter, {0, 255}, 3, {0, 127, 255}},
                      RowCase{"box 10..100 to 2", boxFilter, {10, 40, 70, 100}, 2, {25, 85}},
                      RowCase{"triangle 10..100 to 2", triangleFilter, {10, 40, 70, 100}, 2, {31, 78}},
                      RowCase{"box 10..100 to 1", boxFilter, {10, 40, 70, 100}, 1, {55}},
                      RowCase{"triangle 10..100 to 1", triangleFilter, {10, 40, 70, 100}, 1, {55}},
                      // The cubics' weights between the source pixels' centres, magnifying and minifying.
                      RowCase{"bicubic 0,255 to 5", bicubicFilter, {0, 255}, 5, {0, 21, 127, 233, 255}},
                      RowCase{"mitchell 0,255 to 5", mitchellFilter, {0, 255}, 5, {0, 30, 127, 224, 255}},
                      RowCase{"cubic6 0,255 to 5", cubic6Filter, {0, 255}, 5, {0, 19, 127, 235, 255}},
                      RowCase{"bicubic 10..100 to 3", bicubicFilter, {10, 40, 70, 100}, 3, {14, 55, 95}},
                      RowCase{"mitchell 10..100 to 3", mitchellFilter, {10, 40, 70, 100}, 3, {17, 55, 92}},
                      RowCase{"cubic6 10..100 to 3", cubic6Filter, {10, 40, 70, 100}, 3, {15, 55, 94}},
                      // A hard edge rings below 0 and above 255 on both sides; the clamps cut the overshoot.
                      RowCase{"lanczos3 edge",
                              lanczos3Filter,
                              {0, 0, 0, 0, 255, 255, 255, 255},
                              16,
                              {0, 0, 0, 1, 7, 0, 0, 53, 201, 255, 255, 247, 253, 254, 254, 254}}));

// With a single source pixel the weights are a lone value divided by itself, yet the expected rim
// is 6: the result there falls just short of 7 and truncation takes the rest. Only the middle
// pixel, whose centre coincides with the source's, keeps 7.
TEST(ResamplePixels, TriangleLowersTheRimOfAMagnifiedPixelByTruncation) {
    MemoryPixels source(1, 1);
    source.fill(7, 7, 7);
    MemoryTarget target = resampleToMemory(source, 3, 3, triangleFilter);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 3; ++x)
            EXPECT_EQ(target.pixels.pixel(x, y)[1], x == 1 && y == 1 ? 7 : 6) << x << "," << y;
}

TEST(ResamplePixels, SameSizeUniformLevelSevenWithTheCubics) {
    MemoryPixels source(10, 10);
    source.fill(7, 7, 7);
    auto level = [](const MemoryTarget& t, int x, int y) { return int{t.pixels.pixel(x, y)[2]}; };

    MemoryTarget bicubic = resampleToMemory(source, 10, 10, bicubicFilter);
    MemoryTarget mitchell = resampleToMemory(source, 10, 10, mitchellFilter);
    MemoryTarget cubic6 = resampleToMemory(source, 10, 10, cubic6Filter);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) {
            // Cubic6 keeps 7 only where the picture ends on both axes at once; a pixel on one
            // border, such as (0, 5), already expects 6.
            const bool corner = (x == 0 || x == 9) && (y == 0 || y == 9);
            EXPECT_EQ(level(bicubic, x, y), 7);
            EXPECT_EQ(level(mitchell, x, y), 6);
            EXPECT_EQ(level(cubic6, x, y), corner ? 7 : 6) << x << "," << y;
        }
    }
}

TEST(ResamplePixels, SameSizeKeepsLevelsZero128And255WithTheCubics) {
    // These levels must survive the same filters that turn 7 into 6 above, so the loss depends on
    // the level and is no general darkening.
    for (int v : {0, 128, 255}) {
        MemoryPixels source(10, 10);
        source.fill(v, v, v);
        for (const FilterSpec& filter : {bicubicFilter, mitchellFilter, cubic6Filter}) {
            MemoryTarget target = resampleToMemory(source, 10, 10, filter);
            for (int y = 0; y < 10; ++y)
                for (int x = 0; x < 10; ++x) EXPECT_EQ(target.pixels.pixel(x, y)[3], v);
        }
    }
}

// Same size with Triangle and Box copies bytes 1 to 3 exactly; byte 0 is written as 0 whatever
// the source holds there, and the padding of both rows is neither read nor written.
TEST(ResamplePixels, SameSizeCopiesAndPaddingIsLeftAlone) {
    MemoryPixels source(5, 4, 16);
    // The formulas stay within a byte (at most 181, 200 and 43) and differ between channels, so
    // swapped channels or shifted pixels show up. The last argument fills byte 0 with 0xFF, which
    // makes the expected 0 there meaningful.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) source.set(x, y, 37 * x + 11 * y, 200 - 9 * x, 13 * y + x, 0xFF);
    for (const FilterSpec& filter : {triangleFilter, boxFilter}) {
        MemoryTarget target = resampleToMemory(source, 5, 4, filter);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 5; ++x) {
                const uint8_t* s = source.pixel(x, y);
                const uint8_t* t = target.pixels.pixel(x, y);
                EXPECT_EQ(t[0], 0);
                EXPECT_EQ(t[1], s[1]);
                EXPECT_EQ(t[2], s[2]);
                EXPECT_EQ(t[3], s[3]);
            }
        }
        EXPECT_TRUE(target.pixels.paddingIntact());
    }
}

// Poisoned source padding: were it read, the NaN-free levels of the result would change.
TEST(ResamplePixels, SourcePaddingIsNeverRead) {
    MemoryPixels clean(6, 5, 8, 0);
    MemoryPixels poisoned(6, 5, 8, 255);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            clean.set(x, y, 10 * x, 20 * y, 5 * x + y);
            poisoned.set(x, y, 10 * x, 20 * y, 5 * x + y);
        }
    // The kernel reaches eight source pixels each way, more than the picture's six columns or five
    // rows, so the window of each target pixel runs past both ends of its row and would touch the
    // padding if it were not cut.
    MemoryTarget a = resampleToMemory(clean, 11, 9, lanczos8Filter);
    MemoryTarget b = resampleToMemory(poisoned, 11, 9, lanczos8Filter);
    EXPECT_EQ(a.pixels.bytes, b.pixels.bytes);
}

TEST(ResamplePixels, EmptySourceAxisGivesAZeroTarget) {
    for (auto [w, h] : {std::pair{0, 4}, std::pair{4, 0}, std::pair{0, 0}}) {
        MemoryPixels source(w, h);
        MemoryTarget target = resampleToMemory(source, 3, 2, lanczos3Filter);
        // Even with nothing to read, the target is created and finished exactly once; both are
        // asserted before its pixels are looked at.
        ASSERT_EQ(target.createCalls, 1);
        ASSERT_EQ(target.finishCalls, 1);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                for (int b = 0; b < 4; ++b) EXPECT_EQ(target.pixels.pixel(x, y)[b], 0);
    }
}

TEST(ResamplePixels, ProviderIsAskedForTheTargetSizeAndItsResultReturned) {
    MemoryPixels source(3, 3);
    source.fill(1, 2, 3);
    MemoryTarget target;
    // The target's width and height differ from each other and from the source's 3 by 3, so
    // swapped or mixed-up sizes cannot pass unnoticed.
    void* result = resamplePixels(source.view(), 7, 2, mitchellFilter, target.provider());
    EXPECT_EQ(result, &target.sentinel);
    EXPECT_EQ(target.createdWidth, 7);
    EXPECT_EQ(target.createdHeight, 2);
}

}  // namespace
}  // namespace zrv
