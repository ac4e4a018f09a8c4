#pragma once
// The AVX-512 lane set: eight doubles per vector, AVX-512F only, no FMA. Only for the file built
// with -mavx512f.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "lanes.h"
#include "lanes_sse2.h"

namespace zrv {
namespace {

struct Avx512Arithmetic {
    using Vec = __m512d;
    static constexpr int lanes = 8;

    static Vec zero() { return _mm512_setzero_pd(); }
    static Vec broadcast(double v) { return _mm512_set1_pd(v); }
    static Vec load(const double* p) { return _mm512_loadu_pd(p); }
    // A load kept in a register for several products: without the empty asm the compiler folds
    // it into each multiply as a memory operand, loading it again for each.
    static Vec loadOnce(const double* p) {
        Vec v = load(p);
        asm("" : "+v"(v));
        return v;
    }
    static void store(double* p, Vec v) { _mm512_storeu_pd(p, v); }
    static Vec add(Vec a, Vec b) { return _mm512_add_pd(a, b); }
    static Vec mul(Vec a, Vec b) { return _mm512_mul_pd(a, b); }
    static Vec div(Vec a, Vec b) { return _mm512_div_pd(a, b); }
    static Vec mulFromMemory(Vec a, const double* p) { return _mm512_mul_pd(a, _mm512_loadu_pd(p)); }

    // As in Sse2Lanes: with v second, maxpd and minpd keep a NaN through the first pass's clamp.
    static Vec clampIntermediate(Vec v) {
        return _mm512_min_pd(_mm512_set1_pd(255.0), _mm512_max_pd(_mm512_setzero_pd(), v));
    }
};

struct Avx512Pixels {
    using Vec = Avx512Arithmetic::Vec;
    static constexpr int channelVectors = 2;  // the layout of a ring slot, as Avx512Tuning's

    // As in Sse2Lanes: truncation, then the packing's saturation in storeEightPixels; for values
    // below 2^31 and NaN.
    static __m256i toPackableLevels(Vec v) { return _mm512_cvttpd_epi32(v); }

    // Sixteen pixels, one per row, made a source column of a group of 16 rows: red of rows 0-7 and
    // 8-15, then green and blue likewise (48 doubles).
    static void storeColumn(__m512i pixels, double* out) {
        const __m512i low = _mm512_set1_epi32(0xFF);
        const __m512i channels[3] = {_mm512_and_si512(_mm512_srli_epi32(pixels, 8), low),
                                     _mm512_and_si512(_mm512_srli_epi32(pixels, 16), low),
                                     _mm512_srli_epi32(pixels, 24)};
#pragma GCC unroll 8
        for (int c = 0; c < 3; ++c) {
            _mm512_storeu_pd(out + 16 * c, _mm512_cvtepi32_pd(_mm512_castsi512_si256(channels[c])));
            _mm512_storeu_pd(out + 16 * c + 8, _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(channels[c], 1)));
        }
    }

    static __m512i sixteenPixels(const __m128i quads[4]) {
        __m512i v = _mm512_castsi128_si512(quads[0]);
        v = _mm512_inserti32x4(v, quads[1], 1);
        v = _mm512_inserti32x4(v, quads[2], 2);
        return _mm512_inserti32x4(v, quads[3], 3);
    }

    static void convertColumn(const uint8_t* const* rows, std::ptrdiff_t offset, double* out) {
        __m128i quads[4];
        for (int q = 0; q < 4; ++q)
            quads[q] = _mm_setr_epi32(static_cast<int>(Sse2Pixels::loadPixel(rows[4 * q] + offset)),
                                      static_cast<int>(Sse2Pixels::loadPixel(rows[4 * q + 1] + offset)),
                                      static_cast<int>(Sse2Pixels::loadPixel(rows[4 * q + 2] + offset)),
                                      static_cast<int>(Sse2Pixels::loadPixel(rows[4 * q + 3] + offset)));
        storeColumn(sixteenPixels(quads), out);
    }

    // Four consecutive source columns at once, each laid out as convertColumn lays it out.
    static constexpr int blockColumns = 4;
    static void convertColumnBlock(const uint8_t* const* rows, std::ptrdiff_t offset, double* out) {
        __m128i columns[4][4];  // [rows 4q to 4q + 3][column]
        for (int q = 0; q < 4; ++q) Sse2Pixels::transposeFour(rows + 4 * q, offset, columns[q]);
#pragma GCC unroll 8
        for (int j = 0; j < 4; ++j) {
            const __m128i quads[4] = {columns[0][j], columns[1][j], columns[2][j], columns[3][j]};
            storeColumn(sixteenPixels(quads), out + 48 * j);
        }
    }

    // As in Sse2Lanes, sixteen pixels at a time.
    static constexpr int copyBlockPixels = 16;
    static void copyLevels(const uint8_t* in, uint8_t* out) {
        const __m512i levels = _mm512_set1_epi32(static_cast<int>(0xFFFFFF00u));
        _mm512_storeu_si512(out, _mm512_and_si512(_mm512_loadu_si512(in), levels));
    }

    // Four consecutive pixels of a row as their 12 cells' doubles, as in Sse2Lanes.
    static constexpr int rowBlockPixels = 4;
    static void convertPixelsToCells(const uint8_t* pixels, double* cells) {
        Sse2Pixels::convertPixelsToCells(pixels, cells);
    }

    // The cells of the group's 16 rows, rowDoubles apart from `cell` on: sums[2 * channel + q]
    // holds rows 8q to 8q + 7; each pair of rows as Sse2Lanes stores them.
    static void storeCells(double* cell, std::size_t rowDoubles, const Vec* sums) {
#pragma GCC unroll 8
        for (int q = 0; q < channelVectors; ++q) {
            alignas(64) double red[8], green[8], blue[8];
            _mm512_store_pd(red, sums[q]);
            _mm512_store_pd(green, sums[channelVectors + q]);
            _mm512_store_pd(blue, sums[2 * channelVectors + q]);
            double* const rows = cell + 8 * q * rowDoubles;
#pragma GCC unroll 8
            for (int i = 0; i < 8; i += 2)
                Sse2Pixels::storeTwoCells(rows + i * rowDoubles, rows + (i + 1) * rowDoubles, _mm_load_pd(red + i),
                                          _mm_load_pd(green + i), _mm_load_pd(blue + i));
        }
    }

    // 24 interleaved red, green, blue values (eight pixels, three vectors) written as eight pixels
    // 0, r, g, b: the same levels and packing as Avx2Lanes's storeEightPixels.
    static void storeEightPixels(uint8_t* out, const Vec* values, bool stream = false) {
        __m128i levels[6];
#pragma GCC unroll 8
        for (int i = 0; i < 3; ++i) {
            const __m256i eight = toPackableLevels(values[i]);
            levels[2 * i] = _mm256_castsi256_si128(eight);
            levels[2 * i + 1] = _mm256_extracti128_si256(eight, 1);
        }
        const __m128i first =
            _mm_packus_epi16(_mm_packs_epi32(levels[0], levels[1]), _mm_packs_epi32(levels[2], levels[3]));
        const __m128i second = _mm_packus_epi16(_mm_packs_epi32(levels[4], levels[5]), _mm_setzero_si128());
        const __m128i spread = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
        Sse2Pixels::putSixteenBytes(out, _mm_shuffle_epi8(first, spread), stream);
        Sse2Pixels::putSixteenBytes(out + 16, _mm_shuffle_epi8(_mm_alignr_epi8(second, first, 12), spread), stream);
    }

    static void storeShortStrip(uint8_t* out, const Vec* values, bool stream = false) {
        storeEightPixels(out, values, stream);
        storeEightPixels(out + 32, values + 3, stream);
    }
    static void storeQuadStrip(uint8_t* out, const Vec* values) { storeEightPixels(out, values); }
    static void storePixels(uint8_t* out, const Vec* values) {
#pragma GCC unroll 8
        for (int i = 0; i < 4; ++i) storeEightPixels(out + 32 * i, values + 3 * i);
    }
};

struct Avx512Tuning {
    // Vectors per channel in the first pass (16 rows side by side: six sums) and per strip in the
    // second (96 values, 32 pixels: twelve independent sums).
    static constexpr int channelVectors = Avx512Pixels::channelVectors;
    static constexpr int stripVectors = 12;
    // Short strips of sixteen pixels: two strips' sums fit the 32 registers with room to spare.
    static constexpr int shortStripVectors = 6;
    static constexpr bool twoStripsInRegisters = true;
    // Four target rows at once, three vectors (eight pixels) of each.
    static constexpr bool quadStrips = true;
    static constexpr int quadStripVectors = 3;
    // Every unaligned 64-byte load crosses a line: a second copy cannot avoid that.
    static constexpr bool secondCopyForSplitLoads = false;
};

struct Avx512Lanes : Avx512Arithmetic, Avx512Pixels {
    using Vec = Avx512Arithmetic::Vec;
    using Tuning = Avx512Tuning;
};
static_assert(LaneArithmetic<Avx512Arithmetic> && PixelConversions<Avx512Pixels> && LaneTuning<Avx512Tuning>);
static_assert(LaneSet<Avx512Lanes>);

}  // namespace
}  // namespace zrv
