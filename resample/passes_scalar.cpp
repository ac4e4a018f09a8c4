// The plain reference passes, one loop nest each with the arithmetic exactly as documented, and the
// scalar pass set, which runs the same steps over the window. Every path must give the bytes of
// the reference.
#include <cstring>

#include "levels.h"
#include "passes.h"
#include "window_steps.h"

namespace zrv {

// Cell row y is made from source row y and stored at y * rowDoubles with no wrapping, so the
// intermediate needs room for all its rows at once, and the source at least that many.
void runHorizontalPass(const PixelView& source, const ContributorList* columnLists,
                       const IntermediateBuffer& intermediate) {
    for (int32_t y = 0; y < intermediate.rows; ++y) {
        const uint8_t* sourceRow = pixelRow(source, y);
        double* cell = intermediate.cells + static_cast<std::size_t>(y) * rowDoubles(intermediate);
        for (int32_t x = 0; x < intermediate.width; ++x, cell += cellDoubles) {
            horizontalCell(columnLists[x], sourceRow, cell);
        }
    }
}

// Runs after runHorizontalPass has filled the rows the lists name: each sourceIndex is used
// directly as a row number of the intermediate.
void runVerticalPass(const IntermediateBuffer& intermediate, const ContributorList* rowLists, int32_t targetHeight,
                     const PixelView& target) {
    for (int32_t r = 0; r < targetHeight; ++r) {
        const ContributorList& list = rowLists[r];
        uint8_t* pixel = pixelRow(target, r);
        for (int32_t x = 0; x < intermediate.width; ++x, pixel += 4) {
            // Points at column x in row 0; verticalPixel steps down from there by rowDoubles times
            // each contributor's index.
            verticalPixel(list, intermediate.cells + static_cast<std::size_t>(x) * cellDoubles,
                          rowDoubles(intermediate), pixel);
        }
    }
}

namespace {

// Reads only the first contributor and ignores its weight, so it holds only where each non-empty
// row list picks one row with weight 1.0.
void copyPickedScalar(const PixelView& source, const int32_t* columnPicks, int32_t width,
                      const ContributorList* rowLists, int32_t targetHeight, const PixelView& target) {
    for (int32_t r = 0; r < targetHeight; ++r) {
        uint8_t* out = pixelRow(target, r);
        const ContributorList& list = rowLists[r];
        // Must come before contributors[0] is read, since an empty list has none.
        if (list.count == 0) {
            std::memset(out, 0, 4 * static_cast<std::size_t>(width));
            continue;
        }
        const uint8_t* in = pixelRow(source, list.contributors[0].sourceIndex);
        for (int32_t x = 0; x < width; ++x) {
            // With columnPicks[2] = 5, source bytes 21 to 23 go to target bytes 9 to 11, and
            // target byte 8 becomes 0.
            const uint8_t* pixel = in + 4 * static_cast<std::ptrdiff_t>(columnPicks[x]);
            out[4 * x] = 0;
            for (int c = 1; c < 4; ++c) out[4 * x + c] = pixel[c];
        }
    }
}

// A RowStep takes no row count, so these wrappers fix it at two and four.
void pairOfScalarRows(const SecondPassJob& job, int32_t r) { writeScalarRows(job, r, 2); }
void quadOfScalarRows(const SecondPassJob& job, int32_t r) { writeScalarRows(job, r, stripQuadRows); }

// Slots are matched to forms by position alone, so reordering the forms means reordering these
// lists.
constexpr PassSet scalarSet{
    "scalar",
    LaneProfile{1, 0, false, false, false, 0, 0, false},
    everySlot<FirstPassRows, firstPassFormCount>(scalarFirstPassRows, scalarFirstPassRows, scalarFirstPassRows,
                                                 scalarFirstPassRows, scalarFirstPassRows, scalarFirstPassRows,
                                                 scalarFirstPassRows),
    copyPickedScalar,
    everySlot<RowStep, rowFormCount>(nothingToWrite, writeScalarRow, writeScalarRow, writeScalarRow, pairOfScalarRows,
                                     quadOfScalarRows, writeScalarRow, pairOfScalarRows),
};

}  // namespace

// A namespace-scope const has internal linkage by default; this declaration makes the set visible
// to other translation units.
extern const PassSet scalarPasses;
const PassSet scalarPasses = scalarSet;

}  // namespace zrv
