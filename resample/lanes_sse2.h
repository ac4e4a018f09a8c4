#pragma once
// The SSE2 lane set: two doubles per vector. The baseline on x86-64 and on 32-bit x86.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lanes.h"

namespace zrv {
namespace {

struct Sse2Arithmetic {
    using Vec = __m128d;
    static constexpr int lanes = 2;

    static Vec zero() { return _mm_setzero_pd(); }
    static Vec broadcast(double v) { return _mm_set1_pd(v); }
    static Vec load(const double* p) { return _mm_loadu_pd(p); }
    // A load kept in a register for several products: without the empty asm the compiler folds
    // it into each multiply as a memory operand, loading it again for each.
    static Vec loadOnce(const double* p) {
        Vec v = load(p);
        asm("" : "+x"(v));
        return v;
    }
    static void store(double* p, Vec v) { _mm_storeu_pd(p, v); }
    static Vec add(Vec a, Vec b) { return _mm_add_pd(a, b); }
    static Vec mul(Vec a, Vec b) { return _mm_mul_pd(a, b); }
    static Vec div(Vec a, Vec b) { return _mm_div_pd(a, b); }

    // v < 0 -> 0, v > 255 -> 255, else v: maxpd and minpd return their second operand when either
    // is NaN, so with v second a NaN stays NaN, as in the scalar clamp.
    static Vec clampIntermediate(Vec v) { return _mm_min_pd(_mm_set1_pd(255.0), _mm_max_pd(_mm_setzero_pd(), v)); }
};

struct Sse2Pixels {
    using Vec = Sse2Arithmetic::Vec;
    // The scalar level conversion's results for every v below 2^31, NaN included, once packed to
    // bytes with signed then unsigned saturation (as storePixels does): truncation toward zero
    // gives an integer that the packs saturate to 0 to 255, and NaN or a value below -2^31 gives
    // INT_MIN, which like every negative integer saturates to 0. From 2^31 on it would give
    // INT_MIN too, so the second pass takes the scalar steps for a row whose values could reach
    // that (levelsFitInt32 in plan.h).
    static __m128i toPackableLevels(Vec v) { return _mm_cvttpd_epi32(v); }

    static uint32_t loadPixel(const uint8_t* p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }

    // One source column of a group of four rows as doubles: red of rows 0-1, red of rows 2-3,
    // then green and blue likewise (12 doubles). pixels holds the column's four pixels, one per row.
    static void storeColumn(__m128i pixels, double* out) {
        const __m128i low = _mm_set1_epi32(0xFF);
        const __m128i channels[3] = {_mm_and_si128(_mm_srli_epi32(pixels, 8), low),
                                     _mm_and_si128(_mm_srli_epi32(pixels, 16), low), _mm_srli_epi32(pixels, 24)};
#pragma GCC unroll 8
        for (int c = 0; c < 3; ++c) {
            _mm_storeu_pd(out + 4 * c, _mm_cvtepi32_pd(channels[c]));
            _mm_storeu_pd(out + 4 * c + 2, _mm_cvtepi32_pd(_mm_unpackhi_epi64(channels[c], channels[c])));
        }
    }

    static void convertColumn(const uint8_t* const* rows, std::ptrdiff_t offset, double* out) {
        storeColumn(_mm_setr_epi32(
                        static_cast<int>(loadPixel(rows[0] + offset)), static_cast<int>(loadPixel(rows[1] + offset)),
                        static_cast<int>(loadPixel(rows[2] + offset)), static_cast<int>(loadPixel(rows[3] + offset))),
                    out);
    }

    // Four consecutive pixels of four rows, one 16-byte load per row, turned into four columns of
    // four pixels (one per row): far fewer instructions than gathering each pixel on its own.
    static void transposeFour(const uint8_t* const* rows, std::ptrdiff_t offset, __m128i columns[4]) {
        const auto row = [&](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[i] + offset)); };
        const __m128i r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
        const __m128i low01 = _mm_unpacklo_epi32(r0, r1), low23 = _mm_unpacklo_epi32(r2, r3);
        const __m128i high01 = _mm_unpackhi_epi32(r0, r1), high23 = _mm_unpackhi_epi32(r2, r3);
        columns[0] = _mm_unpacklo_epi64(low01, low23);
        columns[1] = _mm_unpackhi_epi64(low01, low23);
        columns[2] = _mm_unpacklo_epi64(high01, high23);
        columns[3] = _mm_unpackhi_epi64(high01, high23);
    }

    // Four consecutive source columns at once, each laid out as convertColumn lays it out.
    static constexpr int blockColumns = 4;
    static void convertColumnBlock(const uint8_t* const* rows, std::ptrdiff_t offset, double* out) {
        __m128i columns[4];
        transposeFour(rows, offset, columns);
#pragma GCC unroll 8
        for (int j = 0; j < 4; ++j) storeColumn(columns[j], out + 12 * j);
    }

    // Four pixels copied with byte 0 cleared and bytes 1 to 3, the levels, kept (byte 0 is the
    // low byte of each little-endian 32-bit pixel).
    static constexpr int copyBlockPixels = 4;
    static void copyLevels(const uint8_t* in, uint8_t* out) {
        const __m128i levels = _mm_set1_epi32(static_cast<int>(0xFFFFFF00u));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), levels));
    }

    // Four consecutive pixels of a row as their 12 cells' doubles: red, green, blue of each, made
    // from pairs of consecutive values (r0 g0, b0 r1, g1 b1, r2 g2, b2 r3, g3 b3).
    static constexpr int rowBlockPixels = 4;
    static void convertPixelsToCells(const uint8_t* pixels, double* cells) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
        const __m128i low = _mm_set1_epi32(0xFF);
        const __m128i red = _mm_and_si128(_mm_srli_epi32(block, 8), low);
        const __m128i green = _mm_and_si128(_mm_srli_epi32(block, 16), low);
        const __m128i blue = _mm_srli_epi32(block, 24);
        const __m128i nextRed = _mm_srli_si128(red, 4), nextGreen = _mm_srli_si128(green, 4),
                      nextBlue = _mm_srli_si128(blue, 4);
        const __m128i pairs[6] = {_mm_unpacklo_epi32(red, green),          _mm_unpacklo_epi32(blue, nextRed),
                                  _mm_unpacklo_epi32(nextGreen, nextBlue), _mm_unpackhi_epi32(red, green),
                                  _mm_unpackhi_epi32(blue, nextRed),       _mm_unpackhi_epi32(nextGreen, nextBlue)};
#pragma GCC unroll 8
        for (int i = 0; i < 6; ++i) _mm_storeu_pd(cells + 2 * i, _mm_cvtepi32_pd(pairs[i]));
    }

    // Two rows' cells from red, green and blue vectors whose lanes are those rows.
    static void storeTwoCells(double* first, double* second, Vec red, Vec green, Vec blue) {
        _mm_storeu_pd(first, _mm_unpacklo_pd(red, green));
        _mm_store_sd(first + 2, blue);
        _mm_storeu_pd(second, _mm_unpackhi_pd(red, green));
        _mm_storeh_pd(second + 2, blue);
    }

    // The cells of the group's four rows, rowDoubles apart from `cell` on: sums[2 * channel + h]
    // holds rows 2h and 2h + 1.
    static void storeCells(double* cell, std::size_t rowDoubles, const Vec* sums) {
        storeTwoCells(cell, cell + rowDoubles, sums[0], sums[2], sums[4]);
        storeTwoCells(cell + 2 * rowDoubles, cell + 3 * rowDoubles, sums[1], sums[3], sums[5]);
    }

    static void storeShortStrip(uint8_t* out, const Vec* values, bool stream = false) {
        storePixels(out, values, stream);
    }

    // Sixteen bytes, written past the cache where asked and `out` is 16-byte aligned: a target far
    // larger than the cache is written to memory anyway, and so is not read in first.
    static void putSixteenBytes(uint8_t* out, __m128i bytes, bool stream) {
        if (stream && (reinterpret_cast<std::uintptr_t>(out) & 15) == 0) {
            _mm_stream_si128(reinterpret_cast<__m128i*>(out), bytes);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
        }
    }

    // Twelve interleaved red, green, blue values (four pixels) written as four pixels 0, r, g, b.
    static void storePixels(uint8_t* out, const Vec* values, bool stream = false) {
        __m128i levels[6];
#pragma GCC unroll 8
        for (int i = 0; i < 6; ++i) levels[i] = toPackableLevels(values[i]);
        const __m128i a = _mm_unpacklo_epi64(levels[0], levels[1]);
        const __m128i b = _mm_unpacklo_epi64(levels[2], levels[3]);
        const __m128i c = _mm_unpacklo_epi64(levels[4], levels[5]);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, c));
        // bytes: r0 g0 b0 r1 | g1 b1 r2 g2 | b2 r3 g3 b3
        const uint32_t w0 = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
        const uint32_t w1 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 4)));
        const uint32_t w2 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
        const uint32_t pixels[4] = {w0 << 8, ((w0 >> 16) & 0xFF00u) | (w1 << 16), ((w1 >> 8) & 0xFFFF00u) | (w2 << 24),
                                    w2 & 0xFFFFFF00u};
        putSixteenBytes(out, _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels)), stream);
    }
};

struct Sse2Tuning {
    // Vectors per channel in the first pass (4 rows side by side) and per strip in the second
    // (12 values, 4 pixels): six sums, which also fit the eight registers of 32-bit x86.
    static constexpr int channelVectors = 2;
    static constexpr int stripVectors = 6;
    // Short strips of four pixels, where two strips' sums, twelve vectors, share the registers
    // with a weight and a product (a pair of target rows, or one row whose strip is divided while
    // the next one is summed): x86-64 has the 16 this takes; 32-bit x86 has 8, and keeps one strip
    // at a time.
    static constexpr int shortStripVectors = 6;
#if defined(__x86_64__)
    static constexpr bool twoStripsInRegisters = true;
#else
    static constexpr bool twoStripsInRegisters = false;
#endif
    static constexpr bool quadStrips = false;
    static constexpr bool secondCopyForSplitLoads = false;
};

struct Sse2Lanes : Sse2Arithmetic, Sse2Pixels {
    using Vec = Sse2Arithmetic::Vec;
    using Tuning = Sse2Tuning;
};
static_assert(LaneArithmetic<Sse2Arithmetic> && PixelConversions<Sse2Pixels> && LaneTuning<Sse2Tuning>);
static_assert(LaneSet<Sse2Lanes>);

}  // namespace
}  // namespace zrv
