// The plain reference passes: one loop nest each, the arithmetic exactly as documented. The vector
// paths must give the same bytes as these.
#include "levels.h"
#include "passes.h"

namespace zrv {

namespace {
// Must match the three doubles horizontalCell stores and verticalPixel reads per cell; the unused
// byte 0 gets none.
constexpr int cellDoubles = 3;
}  // namespace

void runHorizontalPass(const PixelView& source, const ContributorList* columnLists,
                       const IntermediateBuffer& intermediate) {
    for (int32_t y = 0; y < intermediate.height; ++y) {
        const uint8_t* sourceRow = pixelRow(source, y);
        // The cast comes first so that the product is formed in size_t, not int32_t. With width 4,
        // row 2 starts at double 24.
        double* cell = intermediate.cells + static_cast<std::size_t>(y) * intermediate.width * cellDoubles;
        for (int32_t x = 0; x < intermediate.width; ++x, cell += cellDoubles) {
            horizontalCell(columnLists[x], sourceRow, cell);
        }
    }
}

void runVerticalPass(const IntermediateBuffer& intermediate, const ContributorList* rowLists,
                     int32_t targetHeight, const PixelView& target) {
    const std::size_t rowDoubles = static_cast<std::size_t>(intermediate.width) * cellDoubles;
    for (int32_t r = 0; r < targetHeight; ++r) {
        const ContributorList& list = rowLists[r];
        uint8_t* pixel = pixelRow(target, r);
        for (int32_t x = 0; x < intermediate.width; ++x, pixel += 4) {
            // Passes the top of column x; verticalPixel steps down it by sourceIndex * rowDoubles.
            // With width 5, x 2 and source row 3 read doubles 6 + 45 = 51 onward.
            verticalPixel(list, intermediate.cells + static_cast<std::size_t>(x) * cellDoubles, rowDoubles, pixel);
        }
    }
}

namespace {
// Zero makes allocateScratch return before taking a block, so no picks or column lists are kept
// and the first pass finishes before the second starts.
std::size_t noScratch(std::size_t) { return 0; }
void scalarHorizontal(const PixelView& source, const ContributorList* columnLists,
                      const IntermediateBuffer& intermediate, ConversionRing) {
    runHorizontalPass(source, columnLists, intermediate);
}
void scalarVertical(const IntermediateBuffer& intermediate, const ContributorList* rowLists,
                    int32_t targetHeight, const PixelView& target, RowScratch, const PendingFirstPass*) {
    runVerticalPass(intermediate, rowLists, targetHeight, target);
}
}  // namespace

// The null entries are never called, since recordColumnPicks returns false without scratch.
const PassSet scalarPasses{noScratch, scalarHorizontal, scalarVertical, nullptr, nullptr};

}  // namespace zrv
