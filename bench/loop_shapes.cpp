#include "loop_shapes.h"

#include <immintrin.h>

#include <chrono>
#include <cstdint>

namespace zrv::bench {

namespace {

constexpr int slots = 64, slotDoubles = 24, sumVectors = 6;

struct LoopData {
    alignas(64) double ring[slots * slotDoubles];
    double weights[slots];
    double otherWeights[slots];
    int32_t slotOf[slots];
};

volatile double sink;

template <int unroll, bool consecutive>
__attribute__((target("avx2"), noinline)) void singleColumn(const LoopData& d, long steps) {
    __m256d sums[sumVectors];
#pragma GCC unroll 8
    for (__m256d& s : sums) s = _mm256_setzero_pd();
    for (long t = 0; t < steps; t += unroll) {
#pragma GCC unroll 8
        for (int u = 0; u < unroll; ++u) {
            const int k = static_cast<int>((t + u) & (slots - 1));
            const double* levels = d.ring + (consecutive ? k : d.slotOf[k]) * slotDoubles;
            const __m256d w = _mm256_broadcast_sd(&d.weights[k]);
#pragma GCC unroll 8
            for (int i = 0; i < sumVectors; ++i)
                sums[i] = _mm256_add_pd(sums[i], _mm256_mul_pd(_mm256_loadu_pd(levels + 4 * i), w));
        }
    }
    // Every loop over the sums unrolled, this one too, so that they stay in registers as in the
    // pass: with the array kept in memory the loop stores them to the stack on every turn.
    __m256d total = sums[0];
#pragma GCC unroll 8
    for (int i = 1; i < sumVectors; ++i) total = _mm256_add_pd(total, sums[i]);
    sink = _mm256_cvtsd_f64(total);
}

template <int unroll>
__attribute__((target("avx2"), noinline)) void pairedColumns(const LoopData& d, long steps) {
    __m256d a[sumVectors], b[sumVectors];
#pragma GCC unroll 8
    for (int i = 0; i < sumVectors; ++i) a[i] = b[i] = _mm256_setzero_pd();
    for (long t = 0; t < steps; t += unroll) {
#pragma GCC unroll 8
        for (int u = 0; u < unroll; ++u) {
            const int k = static_cast<int>((t + u) & (slots - 1));
            const double* levels = d.ring + d.slotOf[k] * slotDoubles;
            const __m256d wa = _mm256_broadcast_sd(&d.weights[k]), wb = _mm256_broadcast_sd(&d.otherWeights[k]);
#pragma GCC unroll 8
            for (int i = 0; i < sumVectors; ++i) {
                __m256d v = _mm256_loadu_pd(levels + 4 * i);
                asm("" : "+x"(v));  // one load for both products, as in the passes
                a[i] = _mm256_add_pd(a[i], _mm256_mul_pd(v, wa));
                b[i] = _mm256_add_pd(b[i], _mm256_mul_pd(v, wb));
            }
        }
    }
    __m256d total = _mm256_setzero_pd();
#pragma GCC unroll 8
    for (int i = 0; i < sumVectors; ++i) total = _mm256_add_pd(total, _mm256_add_pd(a[i], b[i]));
    sink = _mm256_cvtsd_f64(total);
}

// Assembly as its instructions read, one to a line or a pair: kept as written.
// clang-format off
// Eight contributors of consecutive slots: a weight broadcast, six multiplies from the slot and
// six adds into the sums (ymm1 to ymm6), which carry from one contributor to the next.
#define ZRV_STEP(slot)                                                                                 \
    "vbroadcastsd " #slot "*8(%2), %%ymm15\n"                                                         \
    "vmulpd " #slot "*192+0(%1), %%ymm15, %%ymm7\n vaddpd %%ymm7, %%ymm1, %%ymm1\n"                      \
    "vmulpd " #slot "*192+32(%1), %%ymm15, %%ymm8\n vaddpd %%ymm8, %%ymm2, %%ymm2\n"                     \
    "vmulpd " #slot "*192+64(%1), %%ymm15, %%ymm9\n vaddpd %%ymm9, %%ymm3, %%ymm3\n"                     \
    "vmulpd " #slot "*192+96(%1), %%ymm15, %%ymm10\n vaddpd %%ymm10, %%ymm4, %%ymm4\n"                   \
    "vmulpd " #slot "*192+128(%1), %%ymm15, %%ymm11\n vaddpd %%ymm11, %%ymm5, %%ymm5\n"                  \
    "vmulpd " #slot "*192+160(%1), %%ymm15, %%ymm12\n vaddpd %%ymm12, %%ymm6, %%ymm6\n"
__attribute__((target("avx2"), noinline)) void consecutiveInAssembly(const LoopData& d, long steps) {
    long turns = steps / 8;
    asm volatile(
        "vxorpd %%ymm1, %%ymm1, %%ymm1\n vxorpd %%ymm2, %%ymm2, %%ymm2\n vxorpd %%ymm3, %%ymm3, %%ymm3\n"
        "vxorpd %%ymm4, %%ymm4, %%ymm4\n vxorpd %%ymm5, %%ymm5, %%ymm5\n vxorpd %%ymm6, %%ymm6, %%ymm6\n"
        "1:\n" ZRV_STEP(0) ZRV_STEP(1) ZRV_STEP(2) ZRV_STEP(3) ZRV_STEP(4) ZRV_STEP(5) ZRV_STEP(6) ZRV_STEP(7)
        "dec %0\n jnz 1b\n"
        : "+r"(turns)
        : "r"(d.ring), "r"(d.weights)
        : "memory", "cc", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
          "xmm12", "xmm15");
}

// The strip mix in assembly, so that the compiler neither drops the unused results nor reorders
// or fuses anything. ymm0 holds the values that the adds, divisions and conversions read, ymm14 the
// divisor; every result goes to a register nothing reads.
alignas(64) double stripRows[6 * 48];
alignas(64) double stripWeights[8];
alignas(16) uint8_t stripOut[32];

#define ZRV_MUL(row, i) "vmulpd " #row "*384+" #i "*32(%1), %%ymm15, %%ymm1\n"
#define ZRV_CONTRIBUTOR(k)                          \
    "vbroadcastsd " #k "*8(%2), %%ymm15\n"         \
    ZRV_MUL(k, 0) ZRV_MUL(k, 1) ZRV_MUL(k, 2) ZRV_MUL(k, 3) ZRV_MUL(k, 4) ZRV_MUL(k, 5)
#define ZRV_ADDS                                                                                        \
    "vaddpd %%ymm14, %%ymm0, %%ymm7\n vaddpd %%ymm14, %%ymm0, %%ymm8\n vaddpd %%ymm14, %%ymm0, %%ymm9\n"    \
    "vaddpd %%ymm14, %%ymm0, %%ymm10\n vaddpd %%ymm14, %%ymm0, %%ymm11\n vaddpd %%ymm14, %%ymm0, %%ymm12\n"
#define ZRV_DIVISIONS                                                                                   \
    "vdivpd %%ymm14, %%ymm0, %%ymm13\n vdivpd %%ymm14, %%ymm0, %%ymm13\n vdivpd %%ymm14, %%ymm0, %%ymm13\n" \
    "vdivpd %%ymm14, %%ymm0, %%ymm13\n vdivpd %%ymm14, %%ymm0, %%ymm13\n vdivpd %%ymm14, %%ymm0, %%ymm13\n"
#define ZRV_LEVELS_AND_STORES                                                                           \
    "vcvttpd2dq %%ymm0, %%xmm1\n vcvttpd2dq %%ymm0, %%xmm2\n vcvttpd2dq %%ymm0, %%xmm3\n"                 \
    "vcvttpd2dq %%ymm0, %%xmm4\n vcvttpd2dq %%ymm0, %%xmm5\n vcvttpd2dq %%ymm0, %%xmm6\n"                 \
    "vpackssdw %%xmm14, %%xmm0, %%xmm7\n vpackssdw %%xmm14, %%xmm0, %%xmm8\n"                            \
    "vpackssdw %%xmm14, %%xmm0, %%xmm9\n vpackuswb %%xmm14, %%xmm0, %%xmm10\n"                           \
    "vpackuswb %%xmm14, %%xmm0, %%xmm11\n vpalignr $12, %%xmm14, %%xmm0, %%xmm12\n"                      \
    "vpshufb %%xmm14, %%xmm0, %%xmm7\n vpshufb %%xmm14, %%xmm0, %%xmm8\n"                                \
    "vmovdqu %%xmm7, (%3)\n vmovdqu %%xmm8, 16(%3)\n"
#define ZRV_STRIP_LOOP(name, body)                                                                      \
    __attribute__((target("avx2"), noinline)) void name(long strips) {                               \
        asm volatile("vxorpd %%ymm0, %%ymm0, %%ymm0\n vbroadcastsd (%2), %%ymm14\n"                     \
                     "1:\n" body "dec %0\n jnz 1b\n"                                                  \
                     : "+r"(strips)                                                                  \
                     : "r"(stripRows), "r"(stripWeights), "r"(stripOut)                              \
                     : "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7",  \
                       "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");          \
    }

#define ZRV_FOUR ZRV_CONTRIBUTOR(0) ZRV_CONTRIBUTOR(1) ZRV_ADDS ZRV_CONTRIBUTOR(2) ZRV_ADDS ZRV_CONTRIBUTOR(3) ZRV_ADDS
#define ZRV_SIX ZRV_FOUR ZRV_CONTRIBUTOR(4) ZRV_ADDS ZRV_CONTRIBUTOR(5) ZRV_ADDS
ZRV_STRIP_LOOP(fourContributorStrips, ZRV_FOUR ZRV_LEVELS_AND_STORES)
ZRV_STRIP_LOOP(fourContributorDividedStrips, ZRV_DIVISIONS ZRV_FOUR ZRV_LEVELS_AND_STORES)
ZRV_STRIP_LOOP(sixContributorStrips, ZRV_SIX ZRV_LEVELS_AND_STORES)
ZRV_STRIP_LOOP(sixContributorDividedStrips, ZRV_DIVISIONS ZRV_SIX ZRV_LEVELS_AND_STORES)

// One shared row of a paired strip: each level vector (ymm14) loaded once and multiplied by the
// first row's weight (ymm12) into sums ymm0 to ymm5 and by the second's (ymm13) into ymm6 to ymm11.
#define ZRV_PAIRED_VALUE(row, i, a, b)                                                                   \
    "vmovupd " #row "*192+" #i "*32(%1), %%ymm14\n"                                                     \
    "vmulpd %%ymm14, %%ymm12, %%ymm15\n vaddpd %%ymm15, %%ymm" #a ", %%ymm" #a "\n"                       \
    "vmulpd %%ymm14, %%ymm13, %%ymm14\n vaddpd %%ymm14, %%ymm" #b ", %%ymm" #b "\n"
#define ZRV_PAIRED_ROW(row)                                                                              \
    "vbroadcastsd " #row "*8(%2), %%ymm12\n vbroadcastsd " #row "*8+64(%2), %%ymm13\n"                   \
    ZRV_PAIRED_VALUE(row, 0, 0, 6) ZRV_PAIRED_VALUE(row, 1, 1, 7) ZRV_PAIRED_VALUE(row, 2, 2, 8)          \
    ZRV_PAIRED_VALUE(row, 3, 3, 9) ZRV_PAIRED_VALUE(row, 4, 4, 10) ZRV_PAIRED_VALUE(row, 5, 5, 11)
// A loop of eight shared rows a turn, the twelve sums (ymm0 to ymm11) cleared first.
#define ZRV_SHARED_ROWS_LOOP(name, ROW)                                                                  \
    __attribute__((target("avx2"), noinline)) void name(const LoopData& d, long turns) {              \
        asm volatile("vxorpd %%ymm0, %%ymm0, %%ymm0\n vmovapd %%ymm0, %%ymm1\n vmovapd %%ymm0, %%ymm2\n"  \
                     "vmovapd %%ymm0, %%ymm3\n vmovapd %%ymm0, %%ymm4\n vmovapd %%ymm0, %%ymm5\n"        \
                     "vmovapd %%ymm0, %%ymm6\n vmovapd %%ymm0, %%ymm7\n vmovapd %%ymm0, %%ymm8\n"        \
                     "vmovapd %%ymm0, %%ymm9\n vmovapd %%ymm0, %%ymm10\n vmovapd %%ymm0, %%ymm11\n"      \
                     "1:\n" ROW(0) ROW(1) ROW(2) ROW(3) ROW(4) ROW(5) ROW(6) ROW(7) "dec %0\n jnz 1b\n"  \
                     : "+r"(turns)                                                                    \
                     : "r"(d.ring), "r"(d.weights)                                                    \
                     : "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7",   \
                       "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");           \
    }
ZRV_SHARED_ROWS_LOOP(pairedStripRows, ZRV_PAIRED_ROW)

// One shared row of a quad strip: two level vectors (ymm12, ymm13) loaded once, the third read by
// each multiply itself, and each of the four rows' weights (ymm14) broadcast and multiplied by the
// three into that row's sums, ymm0 to ymm11, which carry from row to row; ymm15 holds a product.
#define ZRV_QUAD_TARGET(row, g, a, b, c)                                                                  \
    "vbroadcastsd " #row "*32+" #g "*8(%2), %%ymm14\n"                                                  \
    "vmulpd %%ymm12, %%ymm14, %%ymm15\n vaddpd %%ymm15, %%ymm" #a ", %%ymm" #a "\n"                       \
    "vmulpd %%ymm13, %%ymm14, %%ymm15\n vaddpd %%ymm15, %%ymm" #b ", %%ymm" #b "\n"                       \
    "vmulpd " #row "*96+64(%1), %%ymm14, %%ymm14\n vaddpd %%ymm14, %%ymm" #c ", %%ymm" #c "\n"
#define ZRV_QUAD_ROW(row)                                                                                 \
    "vmovupd " #row "*96(%1), %%ymm12\n vmovupd " #row "*96+32(%1), %%ymm13\n"                           \
    ZRV_QUAD_TARGET(row, 0, 0, 1, 2) ZRV_QUAD_TARGET(row, 1, 3, 4, 5) ZRV_QUAD_TARGET(row, 2, 6, 7, 8)    \
    ZRV_QUAD_TARGET(row, 3, 9, 10, 11)
ZRV_SHARED_ROWS_LOOP(quadStripRows, ZRV_QUAD_ROW)

// 72 multiplies or adds a turn, in twelve chains (ymm0 to ymm11, more than the two units' latency
// needs), with or without six divisions of ymm13 by ymm15 into ymm12, which nothing reads.
#define ZRV_TWELVE(op)                                                                                    \
    #op " %%ymm14, %%ymm0, %%ymm0\n " #op " %%ymm14, %%ymm1, %%ymm1\n " #op " %%ymm14, %%ymm2, %%ymm2\n"    \
    #op " %%ymm14, %%ymm3, %%ymm3\n " #op " %%ymm14, %%ymm4, %%ymm4\n " #op " %%ymm14, %%ymm5, %%ymm5\n"    \
    #op " %%ymm14, %%ymm6, %%ymm6\n " #op " %%ymm14, %%ymm7, %%ymm7\n " #op " %%ymm14, %%ymm8, %%ymm8\n"    \
    #op " %%ymm14, %%ymm9, %%ymm9\n " #op " %%ymm14, %%ymm10, %%ymm10\n " #op " %%ymm14, %%ymm11, %%ymm11\n"
#define ZRV_SEVENTY_TWO(op) ZRV_TWELVE(op) ZRV_TWELVE(op) ZRV_TWELVE(op) ZRV_TWELVE(op) ZRV_TWELVE(op) ZRV_TWELVE(op)
#define ZRV_SIX_DIVISIONS                                                                                 \
    "vdivpd %%ymm15, %%ymm13, %%ymm12\n vdivpd %%ymm15, %%ymm13, %%ymm12\n vdivpd %%ymm15, %%ymm13, %%ymm12\n" \
    "vdivpd %%ymm15, %%ymm13, %%ymm12\n vdivpd %%ymm15, %%ymm13, %%ymm12\n vdivpd %%ymm15, %%ymm13, %%ymm12\n"
#define ZRV_MIX_LOOP(name, body)                                                                          \
    __attribute__((target("avx2"), noinline)) void name(long turns) {                                   \
        asm volatile("vbroadcastsd (%1), %%ymm14\n vbroadcastsd 8(%1), %%ymm13\n vbroadcastsd 16(%1), %%ymm15\n" \
                     "vmovapd %%ymm13, %%ymm0\n vmovapd %%ymm13, %%ymm1\n vmovapd %%ymm13, %%ymm2\n"          \
                     "vmovapd %%ymm13, %%ymm3\n vmovapd %%ymm13, %%ymm4\n vmovapd %%ymm13, %%ymm5\n"          \
                     "vmovapd %%ymm13, %%ymm6\n vmovapd %%ymm13, %%ymm7\n vmovapd %%ymm13, %%ymm8\n"          \
                     "vmovapd %%ymm13, %%ymm9\n vmovapd %%ymm13, %%ymm10\n vmovapd %%ymm13, %%ymm11\n"        \
                     "1:\n" body "dec %0\n jnz 1b\n"                                                    \
                     : "+r"(turns)                                                                      \
                     : "r"(mixOperands)                                                                 \
                     : "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7",     \
                       "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");             \
    }

// clang-format on
// The factor or addend (1.0 keeps every chain's value finite and normal), the dividend, the divisor.
const double mixOperands[3] = {1.0, 100.0, 1.0000001};
ZRV_MIX_LOOP(multiplies, ZRV_SEVENTY_TWO(vmulpd))
ZRV_MIX_LOOP(multipliesAndDivisions, ZRV_SEVENTY_TWO(vmulpd) ZRV_SIX_DIVISIONS)
ZRV_MIX_LOOP(adds, ZRV_SEVENTY_TWO(vaddpd))
ZRV_MIX_LOOP(addsAndDivisions, ZRV_SEVENTY_TWO(vaddpd) ZRV_SIX_DIVISIONS)
ZRV_MIX_LOOP(divisions, ZRV_SIX_DIVISIONS)

// Nanoseconds per unit of the best of nine rounds of `round`: the host takes time of its own now
// and then, which then costs one round instead of the measurement.
template <class Round>
double bestRoundNanoseconds(Round round, double units) {
    double best = 1e300;
    for (int i = 0; i < 9; ++i) {
        const auto start = std::chrono::steady_clock::now();
        round();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (seconds < best) best = seconds;
    }
    return best * 1e9 / units;
}

}  // namespace

double stripMixNanoseconds(int contributors, bool divides) {
    for (double& v : stripRows) v = 100.0;
    for (double& w : stripWeights) w = 1.0000001;  // not 1.0, which a divider might finish early
    using Run = void (*)(long);
    const Run run = contributors <= 4 ? (divides ? fourContributorDividedStrips : fourContributorStrips)
                                      : (divides ? sixContributorDividedStrips : sixContributorStrips);
    const long strips = 2'000'000;
    return bestRoundNanoseconds([&] { run(strips); }, static_cast<double>(strips));
}

namespace {

const LoopData& loopData() {
    static const LoopData data = [] {
        LoopData d{};
        for (int i = 0; i < slots * slotDoubles; ++i) d.ring[i] = i % 256;
        for (int k = 0; k < slots; ++k) {
            d.weights[k] = 0.01 * k;
            d.otherWeights[k] = 0.02 * k;
            d.slotOf[k] = (k * 7) & (slots - 1);  // not in order, as ring slots wrap
        }
        return d;
    }();
    return data;
}

}  // namespace

double contributorLoopNanoseconds(LoopShape shape, int unroll) {
    const LoopData& data = loopData();
    using Run = void (*)(const LoopData&, long);
    const bool paired = shape == LoopShape::pairedColumns;
    const Run run = shape == LoopShape::consecutiveInAssembly ? consecutiveInAssembly
                    : paired                                  ? (unroll >= 4   ? pairedColumns<4>
                                                                 : unroll == 2 ? pairedColumns<2>
                                                                               : pairedColumns<1>)
                    : shape == LoopShape::consecutiveSlots    ? (unroll >= 4   ? singleColumn<4, true>
                                                                 : unroll == 2 ? singleColumn<2, true>
                                                                               : singleColumn<1, true>)
                                                              : (unroll >= 4   ? singleColumn<4, false>
                                                                 : unroll == 2 ? singleColumn<2, false>
                                                                               : singleColumn<1, false>);
    const long steps = 50'000'000;
    run(data, steps / 10);  // warm-up
    const auto start = std::chrono::steady_clock::now();
    run(data, steps);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return seconds * 1e9 / static_cast<double>(steps) / (paired ? 2.0 : 1.0);
}

namespace {

// Nanoseconds per shared row of a loop made by ZRV_SHARED_ROWS_LOOP (eight shared rows a turn).
double sharedRowNanoseconds(void (*loop)(const LoopData&, long)) {
    const LoopData& data = loopData();
    const long turns = 1'000'000;
    return bestRoundNanoseconds([&] { loop(data, turns); }, static_cast<double>(8 * turns));
}

}  // namespace

double pairedStripRowNanoseconds() { return sharedRowNanoseconds(pairedStripRows); }

double quadStripRowNanoseconds() { return sharedRowNanoseconds(quadStripRows); }

double divisionMixNanoseconds(DivisionMix mix) {
    using Run = void (*)(long);
    const Run runs[] = {multiplies, multipliesAndDivisions, adds, addsAndDivisions, divisions};
    const Run run = runs[static_cast<int>(mix)];
    const long turns = 1'000'000;
    return bestRoundNanoseconds([&] { run(turns); }, static_cast<double>(turns));
}

}  // namespace zrv::bench
