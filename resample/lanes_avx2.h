#pragma once
// The AVX2 lane set: four doubles per vector, no FMA. Only for the files built with -mavx2.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "lanes_sse2.h"

namespace zrv {
namespace {

struct Avx2Arithmetic {
    using Vec = __m256d;
    static constexpr int lanes = 4;

    static Vec zero() { return _mm256_setzero_pd(); }
    static Vec broadcast(double v) { return _mm256_set1_pd(v); }
    static Vec load(const double* p) { return _mm256_loadu_pd(p); }
    // A load kept in a register for several products: without the empty asm the compiler folds
    // it into each multiply as a memory operand, loading it again for each.
    static Vec loadOnce(const double* p) {
        Vec v = load(p);
        asm("" : "+x"(v));
        return v;
    }
    static void store(double* p, Vec v) { _mm256_storeu_pd(p, v); }
    static Vec add(Vec a, Vec b) { return _mm256_add_pd(a, b); }
    static Vec mul(Vec a, Vec b) { return _mm256_mul_pd(a, b); }
    static Vec div(Vec a, Vec b) { return _mm256_div_pd(a, b); }
    // A product whose second factor is read from memory by the multiply itself: the compiler
    // would otherwise load it once into a register, one more than a quad strip's sums leave.
    static Vec mulFromMemory(Vec a, const double* p) {
        Vec product;
        asm("vmulpd %2, %1, %0" : "=x"(product) : "x"(a), "m"(*reinterpret_cast<const __m256d*>(p)));
        return product;
    }

    // As in Sse2Lanes: v second keeps NaN through the first pass's clamp.
    static Vec clampIntermediate(Vec v) {
        return _mm256_min_pd(_mm256_set1_pd(255.0), _mm256_max_pd(_mm256_setzero_pd(), v));
    }
};

struct Avx2Pixels {
    using Vec = Avx2Arithmetic::Vec;
    static constexpr int channelVectors = 2;  // the layout of a ring slot, as Avx2Tuning's

    // As in Sse2Lanes: truncation, then the packing's saturation in storeEightPixels; for values
    // below 2^31 and NaN.
    static __m128i toPackableLevels(Vec v) { return _mm256_cvttpd_epi32(v); }

    static __m128i fourPixels(const uint8_t* const* rows, std::ptrdiff_t offset) {
        return _mm_setr_epi32(static_cast<int>(Sse2Lanes::loadPixel(rows[0] + offset)),
                              static_cast<int>(Sse2Lanes::loadPixel(rows[1] + offset)),
                              static_cast<int>(Sse2Lanes::loadPixel(rows[2] + offset)),
                              static_cast<int>(Sse2Lanes::loadPixel(rows[3] + offset)));
    }

    // One source column of a group of 8 rows as doubles: red of rows 0-3 and 4-7, then green and
    // blue likewise (24 doubles). pixels holds rows 4q to 4q + 3 of the column.
    static void storeQuad(__m128i pixels, int q, double* out) {
        const __m128i red = _mm_setr_epi8(1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1);
        const __m128i green = _mm_setr_epi8(2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1);
        _mm256_storeu_pd(out + 4 * q, _mm256_cvtepi32_pd(_mm_shuffle_epi8(pixels, red)));
        _mm256_storeu_pd(out + 4 * channelVectors + 4 * q, _mm256_cvtepi32_pd(_mm_shuffle_epi8(pixels, green)));
        _mm256_storeu_pd(out + 8 * channelVectors + 4 * q, _mm256_cvtepi32_pd(_mm_srli_epi32(pixels, 24)));
    }

    static void convertColumn(const uint8_t* const* rows, std::ptrdiff_t offset, double* out) {
#pragma GCC unroll 8
        for (int q = 0; q < channelVectors; ++q) storeQuad(fourPixels(rows + 4 * q, offset), q, out);
    }

    // Four consecutive source columns at once, each laid out as convertColumn lays it out.
    static constexpr int blockColumns = 4;
    static void convertColumnBlock(const uint8_t* const* rows, std::ptrdiff_t offset, double* out) {
#pragma GCC unroll 8
        for (int q = 0; q < channelVectors; ++q) {
            __m128i columns[4];
            Sse2Lanes::transposeFour(rows + 4 * q, offset, columns);
#pragma GCC unroll 8
            for (int j = 0; j < 4; ++j) storeQuad(columns[j], q, out + 12 * channelVectors * j);
        }
    }

    // As in Sse2Lanes, eight pixels at a time.
    static constexpr int copyBlockPixels = 8;
    static void copyLevels(const uint8_t* in, uint8_t* out) {
        const __m256i levels = _mm256_set1_epi32(static_cast<int>(0xFFFFFF00u));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                            _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)), levels));
    }

    // Four consecutive pixels of a row as their 12 cells' doubles: red, green, blue of each.
    static constexpr int rowBlockPixels = 4;
    // With `copy`, the same 12 doubles are also stored from `copy` on.
    static void convertPixelsToCells(const uint8_t* pixels, double* cells, double* copy = nullptr) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
        const __m128i first = _mm_setr_epi8(1, -1, -1, -1, 2, -1, -1, -1, 3, -1, -1, -1, 5, -1, -1, -1);
        const __m128i second = _mm_setr_epi8(6, -1, -1, -1, 7, -1, -1, -1, 9, -1, -1, -1, 10, -1, -1, -1);
        const __m128i third = _mm_setr_epi8(11, -1, -1, -1, 13, -1, -1, -1, 14, -1, -1, -1, 15, -1, -1, -1);
        const Vec values[3] = {_mm256_cvtepi32_pd(_mm_shuffle_epi8(block, first)),
                               _mm256_cvtepi32_pd(_mm_shuffle_epi8(block, second)),
                               _mm256_cvtepi32_pd(_mm_shuffle_epi8(block, third))};
        for (int i = 0; i < 3; ++i) _mm256_storeu_pd(cells + 4 * i, values[i]);
        if (copy != nullptr)
            for (int i = 0; i < 3; ++i) _mm256_storeu_pd(copy + 4 * i, values[i]);
    }

    // The cells of the group's 8 rows, rowDoubles apart from `cell` on: sums[2 * channel + q]
    // holds rows 4q to 4q + 3.
    static void storeCells(double* cell, std::size_t rowDoubles, const Vec* sums) {
#pragma GCC unroll 8
        for (int q = 0; q < channelVectors; ++q) {
            const Vec red = sums[q], green = sums[channelVectors + q], blue = sums[2 * channelVectors + q];
            double* const row = cell + 4 * q * rowDoubles;
            Sse2Lanes::storeTwoCells(row, row + rowDoubles, _mm256_castpd256_pd128(red), _mm256_castpd256_pd128(green),
                                     _mm256_castpd256_pd128(blue));
            Sse2Lanes::storeTwoCells(row + 2 * rowDoubles, row + 3 * rowDoubles, _mm256_extractf128_pd(red, 1),
                                     _mm256_extractf128_pd(green, 1), _mm256_extractf128_pd(blue, 1));
        }
    }

    // 24 interleaved red, green, blue values (eight pixels) written as eight pixels 0, r, g, b.
    static void storeEightPixels(uint8_t* out, const Vec* values, bool stream = false) {
        __m128i levels[6];
#pragma GCC unroll 8
        for (int i = 0; i < 6; ++i) levels[i] = toPackableLevels(values[i]);
        const __m128i first =
            _mm_packus_epi16(_mm_packs_epi32(levels[0], levels[1]), _mm_packs_epi32(levels[2], levels[3]));
        const __m128i second = _mm_packus_epi16(_mm_packs_epi32(levels[4], levels[5]), _mm_setzero_si128());
        // first holds levels 0-15, second levels 16-23; each run of three levels becomes one pixel
        // with byte 0 set to 0.
        const __m128i spread = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
        Sse2Pixels::putSixteenBytes(out, _mm_shuffle_epi8(first, spread), stream);
        Sse2Pixels::putSixteenBytes(out + 16, _mm_shuffle_epi8(_mm_alignr_epi8(second, first, 12), spread), stream);
    }

    static void storeShortStrip(uint8_t* out, const Vec* values, bool stream = false) {
        storeEightPixels(out, values, stream);
    }

    // Four pixels' 12 values (three vectors) written as four pixels 0, r, g, b: the strips of four
    // target rows summed at once.
    static void storeQuadStrip(uint8_t* out, const Vec* values) {
        const __m128i levels =
            _mm_packus_epi16(_mm_packs_epi32(toPackableLevels(values[0]), toPackableLevels(values[1])),
                             _mm_packs_epi32(toPackableLevels(values[2]), _mm_setzero_si128()));
        const __m128i spread = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(levels, spread));
    }

    // A strip as Avx2Tuning shapes it: sixteen pixels with the 16 registers of x86-64, eight with
    // the 8 of 32-bit x86.
#if defined(__x86_64__)
    static constexpr int stripVectors = 12;
    static void storePixels(uint8_t* out, const Vec* values) {
        storeEightPixels(out, values);
        storeEightPixels(out + 32, values + 6);
    }
#else
    static constexpr int stripVectors = 6;
    static void storePixels(uint8_t* out, const Vec* values) { storeEightPixels(out, values); }
#endif
};

struct Avx2Tuning {
    // Vectors per channel in the first pass (8 rows side by side: six sums, and a ring slot of
    // 192 bytes, so that even Lanczos8's ring stays in the first-level cache, and only eight
    // source rows streamed at once) and per strip in the second (48 values, 16 pixels: twelve
    // independent sums, enough to hide the adds' latency).
    static constexpr int channelVectors = Avx2Pixels::channelVectors;
    static constexpr int stripVectors = Avx2Pixels::stripVectors;
    // Short strips of eight pixels, where two strips' sums share the 16 registers of x86-64 with
    // a weight and a product: a pair of target rows, or one row whose strip is divided while the
    // next one is summed. 32-bit x86 has 8 registers, and keeps one strip at a time.
    static constexpr int shortStripVectors = 6;
#if defined(__x86_64__)
    static constexpr bool twoStripsInRegisters = true;
    // Four target rows at once where four lists share a run of rows, three vectors of each.
    static constexpr bool quadStrips = true;
#else
    static constexpr bool twoStripsInRegisters = false;
    static constexpr bool quadStrips = false;
#endif
    static constexpr int quadStripVectors = 3;
    // 32-byte loads of values one cell (24 bytes) apart cross cache lines three times in eight: long
    // shifted runs keep their stretch twice, the second copy 32 bytes off, and load each vector
    // from the copy where it lies within one line.
    static constexpr bool secondCopyForSplitLoads = true;
};

struct Avx2Lanes : Avx2Arithmetic, Avx2Pixels {
    using Vec = Avx2Arithmetic::Vec;
    using Tuning = Avx2Tuning;
};
static_assert(LaneArithmetic<Avx2Arithmetic> && PixelConversions<Avx2Pixels> && LaneTuning<Avx2Tuning>);
static_assert(LaneSet<Avx2Lanes>);

}  // namespace
}  // namespace zrv
