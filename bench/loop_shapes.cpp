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
    _Pragma("GCC unroll 8") for (__m256d& s : sums) s = _mm256_setzero_pd();
    for (long t = 0; t < steps; t += unroll) {
        _Pragma("GCC unroll 8") for (int u = 0; u < unroll; ++u) {
            const int k = static_cast<int>((t + u) & (slots - 1));
            const double* levels = d.ring + (consecutive ? k : d.slotOf[k]) * slotDoubles;
            const __m256d w = _mm256_broadcast_sd(&d.weights[k]);
            _Pragma("GCC unroll 8") for (int i = 0; i < sumVectors; ++i)
                sums[i] = _mm256_add_pd(sums[i], _mm256_mul_pd(_mm256_loadu_pd(levels + 4 * i), w));
        }
    }
    __m256d total = sums[0];
    for (int i = 1; i < sumVectors; ++i) total = _mm256_add_pd(total, sums[i]);
    sink = _mm256_cvtsd_f64(total);
}

template <int unroll>
__attribute__((target("avx2"), noinline)) void pairedColumns(const LoopData& d, long steps) {
    __m256d a[sumVectors], b[sumVectors];
    _Pragma("GCC unroll 8") for (int i = 0; i < sumVectors; ++i) a[i] = b[i] = _mm256_setzero_pd();
    for (long t = 0; t < steps; t += unroll) {
        _Pragma("GCC unroll 8") for (int u = 0; u < unroll; ++u) {
            const int k = static_cast<int>((t + u) & (slots - 1));
            const double* levels = d.ring + d.slotOf[k] * slotDoubles;
            const __m256d wa = _mm256_broadcast_sd(&d.weights[k]), wb = _mm256_broadcast_sd(&d.otherWeights[k]);
            _Pragma("GCC unroll 8") for (int i = 0; i < sumVectors; ++i) {
                __m256d v = _mm256_loadu_pd(levels + 4 * i);
                asm("" : "+x"(v));  // one load for both products, as in the passes
                a[i] = _mm256_add_pd(a[i], _mm256_mul_pd(v, wa));
                b[i] = _mm256_add_pd(b[i], _mm256_mul_pd(v, wb));
            }
        }
    }
    __m256d total = _mm256_setzero_pd();
    for (int i = 0; i < sumVectors; ++i) total = _mm256_add_pd(total, _mm256_add_pd(a[i], b[i]));
    sink = _mm256_cvtsd_f64(total);
}

}  // namespace

double contributorLoopNanoseconds(LoopShape shape, int unroll) {
    static LoopData data = [] {
        LoopData d{};
        for (int i = 0; i < slots * slotDoubles; ++i) d.ring[i] = i % 256;
        for (int k = 0; k < slots; ++k) {
            d.weights[k] = 0.01 * k;
            d.otherWeights[k] = 0.02 * k;
            d.slotOf[k] = (k * 7) & (slots - 1);  // not in order, as ring slots wrap
        }
        return d;
    }();
    using Run = void (*)(const LoopData&, long);
    const bool paired = shape == LoopShape::pairedColumns;
    const Run run = paired ? (unroll >= 4 ? pairedColumns<4> : unroll == 2 ? pairedColumns<2> : pairedColumns<1>)
                    : shape == LoopShape::consecutiveSlots
                        ? (unroll >= 4 ? singleColumn<4, true> : unroll == 2 ? singleColumn<2, true> : singleColumn<1, true>)
                        : (unroll >= 4 ? singleColumn<4, false> : unroll == 2 ? singleColumn<2, false> : singleColumn<1, false>);
    const long steps = 50'000'000;
    run(data, steps / 10);  // warm-up
    const auto start = std::chrono::steady_clock::now();
    run(data, steps);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return seconds * 1e9 / static_cast<double>(steps) / (paired ? 2.0 : 1.0);
}

}  // namespace zrv::bench
