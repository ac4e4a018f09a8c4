#pragma once
// The engine's internal table of pass implementations, one per path (see engine_path.h).
#include <cstddef>

#include "engine_path.h"
#include "resampler.h"

namespace zrv {

// The first pass's scratch: a ring of `columns` slots (a power of two), each holding one source
// column of a row group as doubles; source column j lives in slot j & (columns - 1). The ring is
// sized so that no slot is reused while a list, or any later one, can still read it.
struct ConversionRing {
    double* levels;  // aligned to 64 bytes; null when the path needs no scratch
    std::size_t columns;
};

// Slots for a source of this width whose column lists have half-width w. Every list's candidate
// range spans at most 2 * ceil(w) + 2 columns, and conversion runs at most a few columns ahead of
// the list being summed; a ring as wide as the source never wraps at all.
std::size_t conversionRingColumns(int32_t sourceWidth, double halfWidth);

// How the vector second pass walks the row lists, chosen from their capacity 2 * trunc(w) + 2,
// whether they minify and the filter's support S:
// - strips (below 16, unless minifying with S of 2 or more): each target row in strips of a few
//   pixels (with 16 registers, each strip divided while the next one is summed);
// - pairedStrips (16 to 23, or below 24 when minifying with S of 2 or more): where two
//   consecutive row lists overlap, both target rows in strips at once, so that each intermediate
//   value they share is loaded once; with AVX2, four target rows at once where their four lists
//   share a run of rows (stripQuadRows). The rows after the first wait in scratch rows until the
//   first is written, so that rows are still written one after the other;
// - wholeRows (24 or more, a strong vertical minification): a whole target row of sums at a time,
//   each contributor one sweep along its intermediate row instead of a jump between rows for
//   every strip; two rows of sums at once where their lists overlap.
enum class RowPass { strips, pairedStrips, wholeRows };
// The longest row list that strips and paired strips take: a capacity of 24 or more takes whole rows.
constexpr int32_t maxStripListLength = 23;
RowPass rowPassFor(const AxisGeometry& rows, double support);
// The target rows that quad strips build at once.
constexpr int stripQuadRows = 4;

// The second pass's part of the scratch block.
struct RowScratch {
    RowPass pass = RowPass::strips;
    double* sums[2] = {nullptr, nullptr};  // wholeRows: two rows of intermediate.width * 3 doubles, 64-byte aligned
    uint8_t* pendingRows[stripQuadRows - 1] = {};  // pairedStrips: 4 * intermediate.width bytes each
};

// The first pass left to the second, which runs it a group of rows at a time just before the
// first target row that reads them, while the cells it has just stored are still in the cache
// (instead of reading all of them back from memory once the whole intermediate is written). The
// column lists are a copy kept in the scratch block, since their own storage is given back before
// the row lists are built. Every cell is the one the whole pass would have stored; cells that no
// row list reads are never stored.
struct PendingFirstPass {
    const PixelView* source;
    const ContributorList* columnLists;
    ConversionRing ring;
};

struct PassSet {
    // Doubles of scratch the first pass needs for a ring of this many slots; 0 for none (the path
    // then takes no scratch at all), SIZE_MAX when size_t cannot hold the count.
    std::size_t (*scratchDoubles)(std::size_t ringColumns);
    void (*horizontal)(const PixelView& source, const ContributorList* columnLists,
                       const IntermediateBuffer& intermediate, ConversionRing ring);
    // rows: the scratch the row pass needs, given to a path that takes scratch; a path without
    // scratch gets RowPass::strips and no buffers. firstPass: null when the first pass has run;
    // only a path that takes scratch is given one.
    void (*vertical)(const IntermediateBuffer& intermediate, const ContributorList* rowLists,
                     int32_t targetHeight, const PixelView& target, RowScratch rows,
                     const PendingFirstPass* firstPass);
    // Where every column list picks one source column (picksOneSource), the engine keeps those
    // columns (`columnPicks`, one per target column) instead of running the first pass. Once the
    // row lists are built, either each of them picks one source row too, or is empty, and
    // copyPicked writes every target pixel as the source pixel it picks, byte 0 cleared (an empty
    // list's row 0, 0, 0, 0), with the intermediate never written; or convertPicked stores the
    // picked levels in the intermediate, the very cells the first pass would have stored, and the
    // second pass runs as usual. Null on the scalar reference, which always runs both passes.
    void (*convertPicked)(const PixelView& source, const int32_t* columnPicks, const IntermediateBuffer& intermediate);
    void (*copyPicked)(const PixelView& source, const int32_t* columnPicks, int32_t targetWidth,
                       const ContributorList* rowLists, int32_t targetHeight, const PixelView& target);
};

// The passes of a resolved path (never fastest). Decided in dispatch.cpp.
const PassSet& passesFor(EnginePath resolved);

extern const PassSet scalarPasses;
#if defined(ZRV_HAVE_SSE2)
extern const PassSet sse2Passes;
#endif
#if defined(ZRV_HAVE_AVX2)
extern const PassSet avx2Passes;
#endif

}  // namespace zrv
