#pragma once
// Picked pixels: Box when magnifying, and Triangle, Box and Bicubic at the same size, give lists
// that each pick one source index alone with weight 1.0, which gives each value back unchanged.
// Where every column list picks, the cells are only the picked levels; where the row lists pick
// too, the target is the picked source pixels and the intermediate is never written.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vector_common.h"

namespace zrv {
namespace {

// The cells where every column picks its own source column: each row's levels made doubles.
template <class L>
void convertRows(const PixelView& source, const IntermediateBuffer& window, int32_t fromRow, int32_t toRow) {
    for (int32_t y = fromRow; y < toRow; ++y)
        convertPixelRange<L>(pixelRow(source, y), 0, window.width, windowRow(window, y));
}

// Whether every target column picks the source column of its own index, as at the same size.
inline bool picksAreOwnColumns(const int32_t* columnPicks, int32_t width) {
    for (int32_t x = 0; x < width; ++x)
        if (columnPicks[x] != x) return false;
    return true;
}

// The cells where every column list picks one source column: each the level it picks, as the
// first pass would store it (0.0 + L * 1.0, divided by 1.0, clamped, is L).
template <class L>
void pickedLevelRows(const FirstPassJob& job, const IntermediateBuffer& window, int32_t fromRow, int32_t toRow) {
    const PixelView& source = *job.source;
    const int32_t* const columnPicks = job.columnPicks;
    if (picksAreOwnColumns(columnPicks, window.width)) {
        convertRows<L>(source, window, fromRow, toRow);
        return;
    }
    for (int32_t y = fromRow; y < toRow; ++y) {
        const uint8_t* row = pixelRow(source, y);
        double* cell = windowRow(window, y);
        for (int32_t x = 0; x < window.width; ++x, cell += channelCount) {
            const uint8_t* pixel = row + 4 * static_cast<std::ptrdiff_t>(columnPicks[x]);
            for (int c = 0; c < channelCount; ++c) cell[c] = static_cast<double>(pixel[1 + c]);
        }
    }
}

// The target where the row lists pick as well: each pixel the source pixel its row and column
// pick, byte 0 cleared; the second pass would give those levels back (0.0 + 1.0 * L, divided
// by 1.0, is L, which truncates to itself). A row repeats the row above where both pick the same
// source row (most rows when magnifying), and an empty row list gives its row 0, 0, 0, 0, as it
// does in the second pass.
template <class L>
void copyPickedPixels(const PixelView& source, const int32_t* columnPicks, int32_t width,
                      const ContributorList* rowLists, int32_t targetHeight, const PixelView& target) {
    const std::size_t rowBytes = 4 * static_cast<std::size_t>(width);
    const bool ownColumns = picksAreOwnColumns(columnPicks, width);
    const int32_t blockEnd = width / L::copyBlockPixels * L::copyBlockPixels;
    for (int32_t r = 0; r < targetHeight; ++r) {
        const ContributorList& list = rowLists[r];
        uint8_t* const out = pixelRow(target, r);
        if (list.count == 0) {
            std::memset(out, 0, rowBytes);
            continue;
        }
        if (r > 0 && sameContributors(list, rowLists[r - 1])) {
            std::memcpy(out, pixelRow(target, r - 1), rowBytes);
            continue;
        }
        const uint8_t* const in = pixelRow(source, list.contributors[0].sourceIndex);
        int32_t x = 0;
        if (ownColumns) {
            for (; x < blockEnd; x += L::copyBlockPixels)
                L::copyLevels(in + 4 * static_cast<std::ptrdiff_t>(x), out + 4 * static_cast<std::ptrdiff_t>(x));
        }
        for (; x < width; ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, in + 4 * static_cast<std::ptrdiff_t>(ownColumns ? x : columnPicks[x]), 4);
            pixel &= 0xFFFFFF00u;  // byte 0, the low byte on x86
            std::memcpy(out + 4 * static_cast<std::ptrdiff_t>(x), &pixel, 4);
        }
    }
}

}  // namespace
}  // namespace zrv
