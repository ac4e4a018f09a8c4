#pragma once
// The plain steps over the window that every pass set shares: the scalar set's whole passes, and
// the vector sets' rows and tails that no vector form takes. TU-local (anonymous namespace), as
// levels.h, so that no copy built for a wider instruction set stands in for another at link time.

#include "intermediate.h"
#include "levels.h"
#include "passes.h"

namespace zrv {
namespace {

// Target pixels from to to - 1 of one row, the scalar reference's arithmetic: each value's sum
// takes the contributors in the list's order from 0.0, is divided once by the weight sum and made
// a level. A stretch of pixels at a time, each contributor's window row found once per stretch.
inline void writeWindowPixels(const ContributorList& list, const IntermediateBuffer& window, int32_t from, int32_t to,
                              uint8_t* out) {
    constexpr int32_t stretchPixels = 32;
    for (int32_t start = from; start < to; start += stretchPixels) {
        const int32_t values = cellDoubles * (to - start < stretchPixels ? to - start : stretchPixels);
        double sums[stretchPixels * cellDoubles];
        for (int32_t i = 0; i < values; ++i) sums[i] = 0.0;
        for (int32_t k = 0; k < list.count; ++k) {
            const double w = list.contributors[k].weight;
            const double* cells =
                windowRow(window, list.contributors[k].sourceIndex) + static_cast<std::size_t>(start) * cellDoubles;
            for (int32_t i = 0; i < values; ++i) sums[i] = sums[i] + w * cells[i];
        }
        uint8_t* pixel = out + 4 * static_cast<std::ptrdiff_t>(start);
        for (int32_t i = 0; i < values; i += cellDoubles, pixel += 4) {
            pixel[0] = 0;
            for (int c = 0; c < cellDoubles; ++c) pixel[1 + c] = toLevel(sums[i + c] / list.weightSum);
        }
    }
}

inline void writeScalarRow(const SecondPassJob& job, int32_t r) {
    writeWindowPixels(job.rowLists[r], *job.window, 0, job.window->width, pixelRow(*job.target, r));
}

inline void writeScalarRows(const SecondPassJob& job, int32_t r, int32_t rows) {
    for (int32_t i = 0; i < rows; ++i) writeScalarRow(job, r + i);
}

// The slot of rows that a step above writes: never called.
inline void nothingToWrite(const SecondPassJob&, int32_t) {}

inline void scalarFirstPassRows(const FirstPassJob& job, const IntermediateBuffer& window, int32_t from, int32_t to) {
    for (int32_t y = from; y < to; ++y) {
        const uint8_t* sourceRow = pixelRow(*job.source, y);
        double* cell = windowRow(window, y);
        for (int32_t x = 0; x < window.width; ++x, cell += cellDoubles)
            horizontalCell(job.columnLists[x], sourceRow, cell);
    }
}

}  // namespace
}  // namespace zrv
