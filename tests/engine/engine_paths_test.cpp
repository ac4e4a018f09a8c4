// Every engine path against the plain reference passes: a fixed-seed, bounded set of random
// resamples (sizes 1 to 300 on both axes, magnified, minified and mixed, every filter, padded rows,
// garbage in byte 0) must give identical target bytes on every path this build and CPU can run,
// and a failed list allocation none on every path. Plus each pass form on lists made by hand, the
// one scratch block and the path resolution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "resample/allocation.h"
#include "resample/filter_table.h"
#include "resample/passes.h"
#include "resample/plan.h"
#include "tests/support/pixel_fixtures.h"

namespace zrv {
namespace {

using testing::MemoryPixels;
using testing::MemoryTarget;
using testing::referencePixels;
using testing::resampleByReference;

struct RandomCase {
    int32_t sourceWidth, sourceHeight, targetWidth, targetHeight;
    int32_t sourcePadding;
    int filter;             // a row of filterTable
    int pattern;            // 0 noise, 1 hard 0/255 blocks, 2 smooth ramps with noise
    int failListStorageAt;  // -1: none fails
    std::string describe() const {
        std::ostringstream s;
        s << sourceWidth << "x" << sourceHeight << " -> " << targetWidth << "x" << targetHeight << " "
          << filterTable[filter].name << " pattern " << pattern << " padding " << sourcePadding << " failing list "
          << failListStorageAt;
        return s.str();
    }
};

// Magnify, minify or mix each axis independently; a quarter of the cases fail one list's storage.
std::vector<RandomCase> randomCases(int count) {
    std::mt19937 random(20240611u);
    auto between = [&](int lo, int hi) { return lo + static_cast<int>(random() % static_cast<unsigned>(hi - lo + 1)); };
    auto axis = [&](int32_t& source, int32_t& target) {
        switch (between(0, 2)) {
            case 0:
                source = between(1, 300);
                target = between(source, 300);
                break;  // magnify or same
            case 1:
                target = between(1, 300);
                source = between(target, 300);
                break;  // minify or same
            default:
                source = between(1, 300);
                target = between(1, 300);
                break;
        }
    };
    std::vector<RandomCase> cases;
    for (int i = 0; i < count; ++i) {
        RandomCase c{};
        axis(c.sourceWidth, c.targetWidth);
        axis(c.sourceHeight, c.targetHeight);
        c.sourcePadding = between(0, 37);
        c.filter = i % filterCount;
        c.pattern = between(0, 2);
        c.failListStorageAt = between(0, 3) == 0 ? between(0, c.targetWidth + c.targetHeight - 1) : -1;
        cases.push_back(c);
    }
    return cases;
}

MemoryPixels makeSource(const RandomCase& c, uint32_t seed) {
    std::mt19937 random(seed);
    MemoryPixels p(c.sourceWidth, c.sourceHeight, c.sourcePadding, static_cast<uint8_t>(random()));
    for (int32_t y = 0; y < c.sourceHeight; ++y) {
        for (int32_t x = 0; x < c.sourceWidth; ++x) {
            uint8_t rgb[3];
            for (uint8_t& level : rgb) {
                switch (c.pattern) {
                    case 0:
                        level = static_cast<uint8_t>(random());
                        break;
                    case 1:
                        level = ((x / 3 + y / 5 + static_cast<int>(random() % 2)) % 2) ? 255 : 0;
                        break;
                    default:
                        level = static_cast<uint8_t>((x * 7 + y * 3) % 256 + random() % 3);
                        break;
                }
            }
            p.set(x, y, rgb[0], rgb[1], rgb[2], static_cast<uint8_t>(random()));  // garbage byte 0
        }
    }
    return p;
}

// Fails the n-th list storage request; every other request goes through.
struct ListStorageGate {
    int failAt;
    int seen = 0;
    static bool decide(AllocationKind kind, std::size_t, void* context) {
        auto* self = static_cast<ListStorageGate*>(context);
        if (kind != AllocationKind::listStorage) return true;
        return self->seen++ != self->failAt;
    }
};

MemoryTarget runPath(MemoryPixels& source, const RandomCase& c, EnginePath path) {
    ListStorageGate gate{c.failListStorageAt};
    if (c.failListStorageAt >= 0) setAllocationGate(&ListStorageGate::decide, &gate);
    MemoryTarget target;
    resamplePixels(source.view(), c.targetWidth, c.targetHeight, *filterTable[c.filter].filter, target.provider(),
                   path);
    setAllocationGate(nullptr, nullptr);
    return target;
}

// Where two targets first differ, for a readable failure.
std::string firstDifference(const MemoryPixels& expected, const MemoryPixels& actual) {
    for (std::size_t i = 0; i < expected.bytes.size(); ++i) {
        if (expected.bytes[i] != actual.bytes[i]) {
            std::ostringstream s;
            s << "row " << i / expected.rowBytes << " byte " << i % expected.rowBytes << ": scalar "
              << int{expected.bytes[i]} << ", path " << int{actual.bytes[i]};
            return s.str();
        }
    }
    return "none";
}

// The case on the reference passes and on `path`: their target bytes must agree.
::testing::AssertionResult matchesScalar(MemoryPixels& source, const RandomCase& c, EnginePath path) {
    const MemoryPixels reference =
        referencePixels(source.view(), c.targetWidth, c.targetHeight, *filterTable[c.filter].filter);
    const MemoryTarget tested = runPath(source, c, path);
    if (tested.createCalls != 1) return ::testing::AssertionFailure() << c.describe() << ": no target was created";
    if (reference.bytes == tested.pixels.bytes) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << c.describe() << ": first difference at "
                                         << firstDifference(reference, tested.pixels);
}

// A path's row steps alone over a window and lists made by hand, planned as a call with that row
// family would plan them, into a fresh target of 0xAB bytes; gives the target's bytes.
std::vector<uint8_t> runRowSteps(const PassSet& passes, RowFamily family, const IntermediateBuffer& window,
                                 const std::vector<ContributorList>& rowLists) {
    const int32_t width = window.width;
    const int32_t height = static_cast<int32_t>(rowLists.size());
    std::vector<uint8_t> bytes(static_cast<std::size_t>(width) * 4 * height, 0xAB);
    const PixelView target{width * 4, bytes.data(), width, height, 4};
    std::vector<double> sums(static_cast<std::size_t>(width) * 3 * 2 + 8);
    std::vector<uint8_t> pendingRows(static_cast<std::size_t>(width) * 4 * (stripQuadRows - 1));
    RowScratch scratch;
    scratch.sums[0] = sums.data();
    scratch.sums[1] = sums.data() + static_cast<std::size_t>(width) * 3;
    for (int g = 0; g < stripQuadRows - 1; ++g)
        scratch.pendingRows[g] = pendingRows.data() + static_cast<std::size_t>(width) * 4 * g;
    // Columns that do not pick, so that the plan takes a summing first pass and plans every row.
    const std::vector<Contributor> column = {{0.5, 0}, {0.5, 1}};
    std::vector<ContributorList> columnLists(static_cast<std::size_t>(width),
                                             ContributorList{const_cast<Contributor*>(column.data()), 2, 1.0});
    std::vector<RowForm> forms(static_cast<std::size_t>(height));
    CallPlan plan;
    plan.rowForms = forms.data();
    planCall(PlanInputs{&passes.profile, 2, columnLists.data(), width, rowLists.data(), height, family, 0, false, {}},
             plan);
    const SecondPassJob job{&window, rowLists.data(), &target, scratch};
    for (int32_t r = 0; r < height; ++r) {
        if (forms[r] == RowForm::covered) continue;
        passes.rowSteps[static_cast<int>(forms[r])](job, r);
    }
    return bytes;
}

class EnginePaths : public ::testing::TestWithParam<EnginePath> {
protected:
    void SetUp() override {
        if (!enginePathAvailable(GetParam())) GTEST_SKIP() << "not available on this build or CPU";
    }
};

TEST_P(EnginePaths, RandomResamplesMatchTheScalarReferenceByteForByte) {
    const std::vector<RandomCase> cases = randomCases(210);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const RandomCase& c = cases[i];
        MemoryPixels source = makeSource(c, static_cast<uint32_t>(i) + 1u);
        const MemoryPixels before = source;
        MemoryTarget tested = runPath(source, c, GetParam());
        // A list whose storage fails gives none on every path, before the target is created.
        const int expectedCalls = c.failListStorageAt >= 0 ? 0 : 1;
        ASSERT_EQ(tested.createCalls, expectedCalls) << c.describe();
        ASSERT_EQ(tested.finishCalls, expectedCalls) << c.describe();
        ASSERT_TRUE(source.bytes == before.bytes) << c.describe() << ": the source was written";
        if (expectedCalls == 0) continue;
        const MemoryPixels reference =
            referencePixels(source.view(), c.targetWidth, c.targetHeight, *filterTable[c.filter].filter);
        ASSERT_EQ(reference.bytes.size(), tested.pixels.bytes.size());
        ASSERT_TRUE(reference.bytes == tested.pixels.bytes)
            << c.describe() << ": first difference at " << firstDifference(reference, tested.pixels);
        ASSERT_TRUE(tested.pixels.paddingIntact()) << c.describe();
        ASSERT_TRUE(source.bytes == before.bytes) << c.describe() << ": the source was written";
    }
}

// Sums that land next to a whole level and values that overshoot both clamps, at widths that end
// inside and outside a vector strip.
TEST_P(EnginePaths, EdgeValuedRowsMatchTheScalarReference) {
    for (int32_t width : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 23, 24, 25, 33}) {
        for (int f = 0; f < 7; ++f) {
            RandomCase c{8, 9, width, 9 + width % 5, 3, f, 1, -1};
            MemoryPixels source(c.sourceWidth, c.sourceHeight, c.sourcePadding);
            for (int32_t y = 0; y < c.sourceHeight; ++y)
                for (int32_t x = 0; x < c.sourceWidth; ++x) {
                    const uint8_t level = (x + y) % 3 == 0 ? 255 : ((x * y) % 2 ? 7 : 0);
                    source.set(x, y, level, static_cast<uint8_t>(255 - level), 7, 0xFF);
                }
            ASSERT_TRUE(matchesScalar(source, c, GetParam()));
        }
    }
}

// Larger calls, minified on one axis and magnified on the other, whose window is a small part of
// the source's rows and is reused many times over; Lanczos8's row lists (about 21 rows) take the
// quad strips.
TEST_P(EnginePaths, LargeResampleMatchesTheScalarReference) {
    RandomCase c{480, 400, 700, 300, 8, 2, 0, -1};
    MemoryPixels source = makeSource(c, 77u);
    for (int filter : {2, 1}) {
        c.filter = filter;
        ASSERT_TRUE(matchesScalar(source, c, GetParam()));
    }
    RandomCase tall{480, 1200, 700, 900, 8, 3, 0, -1};
    MemoryPixels tallSource = makeSource(tall, 78u);
    ASSERT_TRUE(matchesScalar(tallSource, tall, GetParam()));
}

// A target far larger than the caches (32 MiB and more) is written past them, a strip at a time;
// the bytes, the rows' padding and the tails after the last strip are those of the reference.
TEST_P(EnginePaths, StreamedTargetMatchesTheScalarReference) {
    const RandomCase c{61, 47, 2901, 2903, 4, 4, 2, -1};
    ASSERT_GE(4.0 * c.targetWidth * c.targetHeight, static_cast<double>(minStreamedTargetBytes));
    MemoryPixels source = makeSource(c, 5u);
    ASSERT_TRUE(matchesScalar(source, c, GetParam()));
}

// The first pass keeps converted source columns in a ring sized from the window's half-width w.
// These minifications put w at or next to a whole number that makes the ring as tight as it gets
// (2 * ceil(w) + 8 a power of two), and the source is many rings wide, so every slot is reused.
TEST_P(EnginePaths, TightestConversionRingsMatchTheScalarReference) {
    struct Ring {
        int filter;
        int32_t sourceWidth, targetWidth;
    };  // w = support * source / target
    const Ring rings[] = {
        {1, 240, 30},  {0, 100, 25}, {2, 200, 150}, {0, 288, 24}, {2, 240, 60},
        {5, 300, 100}, {4, 300, 50}, {3, 280, 80},  {6, 280, 30},
    };
    for (const Ring& ring : rings) {
        for (int32_t nudge : {-1, 0, 1}) {
            RandomCase c{ring.sourceWidth + nudge, 5, ring.targetWidth, 3, 4, ring.filter, 2, -1};
            MemoryPixels source = makeSource(c, static_cast<uint32_t>(ring.sourceWidth + nudge));
            ASSERT_TRUE(matchesScalar(source, c, GetParam()));
        }
    }
}

// Strong vertical minification: the second pass then sums a whole target row at a time. Widths
// that end inside and outside a strip, list lengths that leave one to three contributors over
// after groups of four, and flat areas, where a sum added in another order would land on the
// other side of a whole level.
TEST_P(EnginePaths, LongRowListsMatchTheScalarReference) {
    for (int filter = 0; filter < filterCount; ++filter) {
        for (int32_t width : {5, 17, 40}) {
            for (int32_t targetHeight : {1, 3, 7}) {
                RandomCase c{width + 3, 290 + width, width, targetHeight, 5, filter, 1, -1};
                MemoryPixels blocks = makeSource(c, static_cast<uint32_t>(filter * 100 + width + targetHeight));
                MemoryPixels flat(c.sourceWidth, c.sourceHeight, c.sourcePadding);
                flat.fill(255, 7, 93);
                for (MemoryPixels* source : {&blocks, &flat}) ASSERT_TRUE(matchesScalar(*source, c, GetParam()));
            }
        }
    }
}

// Row lists of 16 to 23 contributors (paired strips) and of 24 or more (paired whole rows): the
// second pass builds two target rows at once wherever their lists overlap. Odd and even target
// heights (the last row then alone), widths that end inside and outside a strip, hard blocks and
// flat areas.
TEST_P(EnginePaths, OverlappingRowListsMatchTheScalarReference) {
    struct Shape {
        int filter;
        int32_t sourceHeight, targetHeight;
    };
    const Shape shapes[] = {
        {3, 20, 57},  {3, 9, 24},    // Lanczos8 magnified: 18 contributors
        {3, 30, 30},                 // Lanczos8 at the same size: four rows share 13
        {6, 127, 99},                // Cubic6 by 1.28: lists that skip rows where the kernel is 0
        {2, 100, 33},                // Lanczos3 minified by 3: 20
        {5, 80, 40},  {4, 120, 30},  // Bicubic by 2 and Mitchell by 4: 18
        {6, 50, 20},                 // Cubic6 by 2.5: 16
        {0, 200, 15}, {2, 290, 25}   // Triangle by 13 and Lanczos3 by 11.6: whole rows
    };
    for (const Shape& shape : shapes) {
        for (int32_t width : {5, 8, 17, 40}) {
            RandomCase c{width + 3, shape.sourceHeight, width, shape.targetHeight, 5, shape.filter, 1, -1};
            MemoryPixels blocks = makeSource(c, static_cast<uint32_t>(shape.sourceHeight * 7 + width));
            MemoryPixels flat(c.sourceWidth, c.sourceHeight, c.sourcePadding);
            flat.fill(255, 7, 93);
            for (MemoryPixels* source : {&blocks, &flat}) ASSERT_TRUE(matchesScalar(*source, c, GetParam()));
        }
    }
}

// At the same width Triangle, Box and Bicubic give every column its own source column alone,
// with weight 1.0, and the first pass converts whole rows; the other filters give every column
// away from the edges the same list moved along, and the first pass sums along the row. Widths
// that end inside and outside a block of pixels, rows longer than one stretch of the ring, noise
// with garbage in byte 0 and padded rows.
TEST_P(EnginePaths, SameWidthRowsMatchTheScalarReference) {
    for (int filter = 0; filter < filterCount; ++filter) {
        for (int32_t width : {1, 3, 4, 5, 7, 8, 9, 17, 33, 70, 300}) {
            for (int32_t targetHeight : {6, 11}) {
                RandomCase c{width, 11, width, targetHeight, 3, filter, 0, -1};
                MemoryPixels source = makeSource(c, static_cast<uint32_t>(width * 10 + filter));
                ASSERT_TRUE(matchesScalar(source, c, GetParam()));
            }
        }
    }
}

// Box when magnifying, and Triangle, Box and Bicubic at the same size, give lists that each pick
// one source column or row with weight 1.0. The vector paths then copy the picked source pixels,
// or, where only the columns pick, store the picked levels as the cells. Both axes picking (with
// the source's own columns too, copied a block of pixels at a time, and widths that end inside a
// block), only the columns, only the rows, neither.
TEST_P(EnginePaths, PickedPixelsMatchTheScalarReference) {
    struct Shape {
        int32_t sourceWidth, sourceHeight, targetWidth, targetHeight;
        int filter;
    };
    const Shape shapes[] = {
        {7, 5, 40, 29, 1}, {3, 1, 300, 2, 1},                                     // Box magnified both ways
        {33, 9, 33, 9, 0}, {17, 4, 17, 4, 1},  {9, 3, 9, 3, 5}, {1, 1, 1, 1, 0},  // the same size
        {9, 5, 9, 23, 1},                                                         // own columns, magnified rows
        {7, 40, 40, 6, 1}, {33, 11, 33, 6, 0},                                    // picked columns, rows that sum
        {40, 7, 6, 40, 1},                                                        // rows pick, columns sum
    };
    for (const Shape& s : shapes) {
        const RandomCase c{s.sourceWidth, s.sourceHeight, s.targetWidth, s.targetHeight, 5, s.filter, 0, -1};
        MemoryPixels source = makeSource(c, static_cast<uint32_t>(s.sourceWidth * 31 + s.targetHeight));
        ASSERT_TRUE(matchesScalar(source, c, GetParam()));
    }
}

// Lists over contributors made by hand, each weight sum added up in the lists' order.
std::vector<ContributorList> handMadeLists(std::vector<std::vector<Contributor>>& contributors) {
    std::vector<ContributorList> lists;
    for (auto& list : contributors) {
        double sum = 0.0;
        for (const Contributor& c : list) sum = sum + c.weight;
        lists.push_back({list.data(), static_cast<int32_t>(list.size()), sum});
    }
    return lists;
}

// Row lists whose weights nearly cancel, or cancel exactly, give values far beyond 2^31 (and
// infinities): the vector passes, whose level conversion holds only below that, must still give
// the scalar levels, on every row pass, also where such a row would be paired with the next.
// The lists are made by hand, as the filters never make them.
TEST_P(EnginePaths, RowsWhoseValuesOutgrowInt32MatchTheScalarReference) {
    const double nearlyOne = 1.0 - 0x1p-30;
    std::vector<std::vector<Contributor>> contributors = {
        {{1.0, 0}, {-nearlyOne, 1}},  // weight sum 2^-30: 255 * 2^30
        {{1.0, 1}, {-0.5, 2}},        // ordinary, paired with the next...
        {{1.0, 2}, {-1.0, 3}},        // ...but for its weight sum of 0: infinities and NaN
        {{0.75, 2}, {0.25, 3}},       // an ordinary pair
        {{1e-12, 3}},
        {{-nearlyOne, 0}, {1.0, 1}},  // the other sign
        {{1e-300, 0}},                // a tiny weight sum that still fits
    };
    std::vector<ContributorList> lists = handMadeLists(contributors);
    for (int32_t width : {3, 8, 21}) {
        std::vector<double> cells(static_cast<std::size_t>(width) * 3 * 4);
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const double levels[] = {255.0, 0.0, 254.5, 128.0, 1.0, 0.0, 255.0};
            cells[i] = levels[(i * 5 + i / 7) % 7];
        }
        const IntermediateBuffer intermediate{cells.data(), width, 4};
        std::vector<uint8_t> reference(static_cast<std::size_t>(width) * 4 * lists.size(), 0xAB);
        runVerticalPass(intermediate, lists.data(), static_cast<int32_t>(lists.size()),
                        PixelView{width * 4, reference.data(), width, static_cast<int32_t>(lists.size()), 4});
        for (RowFamily family : {RowFamily::strips, RowFamily::pairedStrips, RowFamily::wholeRows}) {
            EXPECT_EQ(runRowSteps(passesFor(resolveEnginePath(GetParam())), family, intermediate, lists), reference)
                << "width " << width << ", row family " << static_cast<int>(family);
        }
    }
}

// Column lists whose weights cancel exactly divide by a weight sum of 0: infinities where the two
// levels differ, NaN where they match, which the first pass's clamps must keep as the scalar ones
// do (NaN stays NaN). Made by hand, as the filters never make them; every cell must carry the
// scalar bits, in full row groups and in a short last one.
TEST_P(EnginePaths, ColumnsWhoseWeightsCancelMatchTheScalarReference) {
    std::vector<std::vector<Contributor>> contributors = {
        {{1.0, 0}, {-1.0, 1}}, {{0.5, 1}, {0.5, 2}},  {{1.0, 2}, {-1.0, 3}},
        {{1.0, 4}, {-0.5, 5}}, {{-1.0, 6}, {1.0, 7}}, {{1.0, 9}},
    };
    std::vector<ContributorList> columnLists = handMadeLists(contributors);
    const int32_t targetWidth = static_cast<int32_t>(columnLists.size());
    const PassSet& passes = passesFor(resolveEnginePath(GetParam()));
    for (int32_t height : {1, 8, 11}) {
        const RandomCase c{12, height, targetWidth, height, 2, 0, 1, -1};
        MemoryPixels source = makeSource(c, 99u + static_cast<uint32_t>(height));
        const PixelView sourceView = source.view();
        const std::size_t ringColumns = conversionRingColumns(c.sourceWidth, 3.0);
        const std::size_t slotDoubles = std::max(passes.profile.ringSlotDoubles, passes.profile.wideRingSlotDoubles);
        std::vector<double> ring(ringColumns * slotDoubles + 8);
        const ConversionRing aligned{
            reinterpret_cast<double*>((reinterpret_cast<std::uintptr_t>(ring.data()) + 63) & ~std::uintptr_t{63}),
            ringColumns};
        const auto run = [&](FirstPassRows form) {
            std::vector<double> cells(static_cast<std::size_t>(targetWidth) * 3 * height);
            const IntermediateBuffer whole{cells.data(), targetWidth, height};
            if (form == nullptr) {
                runHorizontalPass(sourceView, columnLists.data(), whole);
            } else {
                CallPlan plan;
                form(FirstPassJob{&sourceView, columnLists.data(), nullptr, aligned, &plan}, whole, 0, height);
            }
            return cells;
        };
        const std::vector<double> reference = run(nullptr);
        for (FirstPassForm form : {FirstPassForm::columnGroups, FirstPassForm::columnGroupsSkippingUnitSums,
                                   FirstPassForm::wideColumnGroups}) {
            const std::vector<double> got = run(passes.firstPass[static_cast<int>(form)]);
            bool sawNaN = false;
            for (std::size_t i = 0; i < reference.size(); ++i) {
                sawNaN = sawNaN || std::isnan(reference[i]);
                EXPECT_TRUE(std::isnan(reference[i]) ? std::isnan(got[i]) : got[i] == reference[i])
                    << "height " << height << ", cell value " << i << ": " << got[i] << " against " << reference[i];
            }
            EXPECT_TRUE(sawNaN) << "the source gives no matching levels";
        }
    }
}

// A target whose pixels lie over the source's own: the reference reads the whole source in its
// first pass before the second writes a byte, and every path must give those bytes, though the
// paths otherwise read source rows into the window as the second pass goes, or copy picked pixels.
// The tall shape's window is smaller than its source.
TEST_P(EnginePaths, TargetOverTheSourceMatchesTheScalarReference) {
    struct Shape {
        int32_t sourceWidth, sourceHeight, targetWidth, targetHeight;
        int filter;
        int32_t targetRowsDown;  // where the target starts, in rows below the source's first
    };
    const Shape shapes[] = {
        {40, 30, 20, 15, 2, 0},    // minified in place
        {20, 15, 60, 45, 1, 0},    // Box magnified: the picked pixels
        {20, 15, 50, 40, 0, 2},    // Triangle magnified, the target two rows lower
        {30, 24, 30, 24, 4, 1},    // the same size, one row lower
        {20, 150, 30, 140, 2, 3},  // Lanczos3 nearly the same size, three rows lower
    };
    constexpr int32_t bufferWidth = 64, bufferHeight = 160;
    for (const Shape& shape : shapes) {
        const RandomCase c{bufferWidth, bufferHeight, shape.targetWidth, shape.targetHeight, 8, shape.filter, 2, -1};
        const MemoryPixels original = makeSource(c, 4242u);
        const auto run = [&](EnginePath path, bool byReference) {
            MemoryPixels memory = original;
            PixelView source = memory.view();
            source.width = shape.sourceWidth;
            source.height = shape.sourceHeight;
            struct OverSource {
                PixelView view;
                static bool create(void* context, int32_t, int32_t, PixelView* target) {
                    *target = static_cast<OverSource*>(context)->view;
                    return true;
                }
                static void* finish(void* context) { return context; }
            } over{PixelView{memory.rowBytes, memory.pixel(0, shape.targetRowsDown), shape.targetWidth,
                             shape.targetHeight, 4}};
            if (byReference) {
                resampleByReference(source, shape.targetWidth, shape.targetHeight, *filterTable[shape.filter].filter,
                                    over.view);
            } else {
                resamplePixels(source, shape.targetWidth, shape.targetHeight, *filterTable[shape.filter].filter,
                               TargetProvider{&over, &OverSource::create, &OverSource::finish}, path);
            }
            return memory;
        };
        const MemoryPixels reference = run(EnginePath::scalar, true);
        const MemoryPixels tested = run(GetParam(), false);
        EXPECT_EQ(tested.bytes, reference.bytes)
            << shape.sourceWidth << "x" << shape.sourceHeight << " -> " << shape.targetWidth << "x"
            << shape.targetHeight << " " << filterTable[shape.filter].name << ": first difference at "
            << firstDifference(reference, tested);
    }
}

INSTANTIATE_TEST_SUITE_P(Engine, EnginePaths,
                         ::testing::Values(EnginePath::fastest, EnginePath::scalar, EnginePath::sse2, EnginePath::avx2,
                                           EnginePath::avx512),
                         [](const ::testing::TestParamInfo<EnginePath>& info) {
                             return std::string(enginePathName(info.param));
                         });

// A scratch block that cannot be had ends the call like a missing intermediate buffer: none, the
// provider untouched, nothing else taken afterwards.
TEST(EnginePathScratch, FailedScratchGivesNoneWithoutTouchingTheProvider) {
    for (EnginePath path : everyEnginePath) {
        if (!enginePathAvailable(path)) continue;
        struct Gate {
            std::vector<AllocationKind> requests;
            static bool decide(AllocationKind kind, std::size_t, void* context) {
                static_cast<Gate*>(context)->requests.push_back(kind);
                return kind != AllocationKind::scratch;
            }
        } gate;
        setAllocationGate(&Gate::decide, &gate);
        MemoryPixels source(6, 6);
        source.fill(9, 8, 7);
        MemoryTarget target;
        void* result = resamplePixels(source.view(), 4, 5, lanczos3Filter, target.provider(), path);
        setAllocationGate(nullptr, nullptr);
        EXPECT_EQ(result, nullptr) << enginePathName(path);
        EXPECT_EQ(target.createCalls, 0);
        EXPECT_EQ(gate.requests,
                  (std::vector<AllocationKind>{AllocationKind::intermediateBuffer, AllocationKind::scratch}));
    }
}

// A request for a path this build or CPU lacks must land on one it can run.
TEST(EnginePathResolution, EveryRequestResolvesToARunnablePath) {
    for (EnginePath requested :
         {EnginePath::fastest, EnginePath::scalar, EnginePath::sse2, EnginePath::avx2, EnginePath::avx512}) {
        const EnginePath resolved = resolveEnginePath(requested);
        EXPECT_NE(resolved, EnginePath::fastest);
        EXPECT_TRUE(enginePathAvailable(resolved)) << enginePathName(requested);
    }
    EXPECT_EQ(resolveEnginePath(EnginePath::scalar), EnginePath::scalar);
}

}  // namespace
}  // namespace zrv
