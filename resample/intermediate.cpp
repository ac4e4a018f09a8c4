/*
 * Finds the window's height by trying a step at every target row and keeping the longest span of
 * source rows.
 */
#include "intermediate.h"

#include "contributors.h"

namespace zrv {

int32_t windowRowsFor(int32_t sourceHeight, int32_t targetHeight, const FilterSpec& filter) {
    if (sourceHeight <= 0 || targetHeight <= 0) return 0;
    const AxisGeometry geometry = axisGeometry(sourceHeight, targetHeight, filter);
    int64_t rows = 0;
    for (int32_t r = 0; r < targetHeight; ++r) {
        const int32_t lastOfStep =
            r + rowsPerStepAtMost - 1 < targetHeight ? r + rowsPerStepAtMost - 1 : targetHeight - 1;
        const int64_t lowest = candidateRange(geometry, sourceHeight, r).first;
        const int64_t highest = candidateRange(geometry, sourceHeight, lastOfStep).last;
        // The last row is inclusive: 15 ends its group at 16, but 16 needs the group up to 32.
        int64_t groupEnd = (highest + windowRowGroup) / windowRowGroup * windowRowGroup;
        if (groupEnd > sourceHeight) groupEnd = sourceHeight;
        if (groupEnd - lowest > rows) rows = groupEnd - lowest;
        if (rows >= sourceHeight) return sourceHeight;
    }
    // A span may start inside a group: rows 5 to 31 count 27, rounded up to 32 so groups never
    // wrap.
    rows = (rows + windowRowGroup - 1) / windowRowGroup * windowRowGroup;
    return rows >= sourceHeight ? sourceHeight : static_cast<int32_t>(rows);
}

}  // namespace zrv
