#pragma once
// The first pass's result as the second pass reads it: a window of intermediate rows reused in
// turn. Source row y lives in window row y % rows; the first pass writes a row before any target
// row reads it, and overwrites it only once no target row still to be written reads it.
#include <cstddef>
#include <cstdint>

#include "filters.h"

namespace zrv {

constexpr int cellDoubles = 3;  // red, green, blue

struct IntermediateBuffer {
    double* cells;
    int32_t width;  // cells per row: the target width
    int32_t rows;   // rows the window holds; as many as the source has for the whole image
};

inline std::size_t rowDoubles(const IntermediateBuffer& window) {
    return static_cast<std::size_t>(window.width) * cellDoubles;
}

// Doubles from the window's start to the row that holds source row y.
inline std::size_t windowOffset(const IntermediateBuffer& window, int32_t y) {
    return static_cast<std::size_t>(y) % static_cast<std::size_t>(window.rows) * rowDoubles(window);
}

inline double* windowRow(const IntermediateBuffer& window, int32_t y) { return window.cells + windowOffset(window, y); }

// The first pass fills the window in groups of this many rows, each group starting at a multiple of
// it; a window smaller than the source is a multiple of it too, so that no group wraps.
constexpr int32_t windowRowGroup = 16;
// The most consecutive target rows one step of the second pass writes at once.
constexpr int32_t rowsPerStepAtMost = 4;

// The rows a window needs for this call: for each target row r, from the lowest row that r's list
// or any later one may read to the end of the group holding the last row that the lists of r to
// r + 3 may read, at most the source's height. Found from the lists' candidate ranges alone, so it
// is known before the lists are built and holds whichever candidates the kernel leaves out.
int32_t windowRowsFor(int32_t sourceHeight, int32_t targetHeight, const FilterSpec& filter);

}  // namespace zrv
