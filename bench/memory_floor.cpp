#include "memory_floor.h"

#include <immintrin.h>

#include <cstddef>

#include "bench/fresh_target.h"
#include "resample/allocation.h"

namespace zrv::bench {

namespace {

// Reads a source row and fills an intermediate row with a value that depends on it, so that
// neither can be left out.
__attribute__((target("avx2"))) void fillRow(const uint8_t* sourceRow, int32_t sourceWidth, double* cells,
                                             std::size_t rowDoubles) {
    __m256i bits = _mm256_setzero_si256();
    int32_t x = 0;
    for (; x + 8 <= sourceWidth; x += 8)
        bits = _mm256_or_si256(bits, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sourceRow + 4 * x)));
    const double seen = static_cast<double>(_mm256_extract_epi8(bits, 1) & 1) + (x < sourceWidth ? sourceRow[4 * x + 1] : 0);
    const __m256d value = _mm256_set1_pd(127.5 + seen);
    std::size_t i = 0;
    for (; i + 4 <= rowDoubles; i += 4) _mm256_storeu_pd(cells + i, value);
    for (; i < rowDoubles; ++i) cells[i] = 127.5;
}

// Eight target pixels per 32-byte store, from the 24 values of those pixels in the row read.
__attribute__((target("avx2"))) void writeRow(const double* cells, int32_t width, uint8_t* out) {
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        __m256d bits = _mm256_setzero_pd();
        for (int k = 0; k < 6; ++k) bits = _mm256_or_pd(bits, _mm256_loadu_pd(cells + 3 * x + 4 * k));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x), _mm256_castpd_si256(bits));
    }
    for (; x < width; ++x) out[4 * x + 1] = static_cast<uint8_t>(cells[3 * x]);
}

}  // namespace

bool touchMemoryOfCall(const PixelView& source, int32_t targetWidth, int32_t targetHeight) {
    const std::size_t rowDoubles = static_cast<std::size_t>(targetWidth) * 3;
    auto* cells = static_cast<double*>(allocateZeroed(rowDoubles * static_cast<std::size_t>(source.height),
                                                      sizeof(double), AllocationKind::intermediateBuffer));
    if (cells == nullptr) return false;
    FreshTarget target;
    PixelView view{};
    const bool created = FreshTarget::create(&target, targetWidth, targetHeight, &view);
    if (created) {
        int32_t filledRows = 0;
        const std::size_t rowBytes = rowDoubles * sizeof(double);
        std::size_t recycledBytes = 0;
        PageCursor cursor;
        for (int32_t r = 0; r < targetHeight; ++r) {
            // The intermediate row under the target row's centre, filled (with the rows above it)
            // just before it is read, as the engine's first pass runs inside its second; the pages
            // of the rows above it move ahead a huge page at a time, as the engine's do.
            const auto j = static_cast<int32_t>((r + 0.5) * source.height / targetHeight);
            // Only rows already filled can move: the pages of rows still to fill must stay.
            const std::size_t readBytes = static_cast<std::size_t>(j < filledRows ? j : filledRows) * rowBytes;
            if (readBytes >= recycledBytes + movedPageBytes) {
                recycleReadPages(cells, readBytes, static_cast<std::size_t>(filledRows) * rowBytes, cursor);
                recycledBytes = readBytes;
            }
            for (; filledRows <= j; ++filledRows)
                fillRow(pixelRow(source, filledRows), source.width,
                        cells + static_cast<std::size_t>(filledRows) * rowDoubles, rowDoubles);
            writeRow(cells + static_cast<std::size_t>(j) * rowDoubles, targetWidth, pixelRow(view, r));
        }
        for (; filledRows < source.height; ++filledRows)
            fillRow(pixelRow(source, filledRows), source.width,
                    cells + static_cast<std::size_t>(filledRows) * rowDoubles, rowDoubles);
    }
    target.release();
    releaseAllocation(cells);
    return created;
}

}  // namespace zrv::bench
