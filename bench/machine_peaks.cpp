#include "machine_peaks.h"

#include <immintrin.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "resample/contributors.h"

namespace zrv::bench {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

volatile double runtimeOne = 1.0;
volatile double runtimeZero = 0.0;
volatile double runtimeDivisor = 1.0000001;  // not 1.0, which a divider might finish early
volatile double sink;

// Seven independent multiply chains and seven independent add chains: more than the latencies
// need (2 per cycle x 3 cycles), so that the loop runs at the issue rate of the two kinds of unit
// rather than at the chains' pace, while all fit the 16 vector registers with the two operands.
constexpr int chains = 7;
__attribute__((target("avx2"))) double mulAddRateAvx2(long iterations) {
    const __m256d factor = _mm256_set1_pd(runtimeOne), term = _mm256_set1_pd(runtimeZero);
    __m256d m[chains], a[chains];
#pragma GCC unroll 8
    for (int i = 0; i < chains; ++i) {
        m[i] = _mm256_set1_pd(1.0 + i);
        a[i] = _mm256_set1_pd(2.0 + i);
    }
    const auto start = Clock::now();
    for (long n = 0; n < iterations; ++n) {
#pragma GCC unroll 8
        for (int i = 0; i < chains; ++i) {
            m[i] = _mm256_mul_pd(m[i], factor);
            a[i] = _mm256_add_pd(a[i], term);
        }
    }
    const double seconds = secondsSince(start);
    __m256d total = _mm256_setzero_pd();
    for (int i = 0; i < chains; ++i) total = _mm256_add_pd(total, _mm256_add_pd(m[i], a[i]));
    sink = _mm256_cvtsd_f64(total);
    return 2.0 * chains * static_cast<double>(iterations) / seconds;
}

__attribute__((target("avx2"))) double divisionRateAvx2(long iterations) {
    const __m256d divisor = _mm256_set1_pd(runtimeDivisor);
    __m256d d[6];
#pragma GCC unroll 8
    for (int i = 0; i < 6; ++i) d[i] = _mm256_set1_pd(1.0 + i);
    const auto start = Clock::now();
    for (long n = 0; n < iterations; ++n) {
#pragma GCC unroll 8
        for (int i = 0; i < 6; ++i) d[i] = _mm256_div_pd(d[i], divisor);
    }
    const double seconds = secondsSince(start);
    __m256d total = _mm256_setzero_pd();
#pragma GCC unroll 8
    for (int i = 0; i < 6; ++i) total = _mm256_add_pd(total, d[i]);
    sink = _mm256_cvtsd_f64(total);
    return 6.0 * static_cast<double>(iterations) / seconds;
}

double divisionRateSse2(long iterations) {
    const __m128d divisor = _mm_set1_pd(runtimeDivisor);
    __m128d d[6];
#pragma GCC unroll 8
    for (int i = 0; i < 6; ++i) d[i] = _mm_set1_pd(1.0 + i);
    const auto start = Clock::now();
    for (long n = 0; n < iterations; ++n) {
#pragma GCC unroll 8
        for (int i = 0; i < 6; ++i) d[i] = _mm_div_pd(d[i], divisor);
    }
    const double seconds = secondsSince(start);
    __m128d total = _mm_setzero_pd();
#pragma GCC unroll 8
    for (int i = 0; i < 6; ++i) total = _mm_add_pd(total, d[i]);
    sink = _mm_cvtsd_f64(total);
    return 6.0 * static_cast<double>(iterations) / seconds;
}

double mulAddRateSse2(long iterations) {
    const __m128d factor = _mm_set1_pd(runtimeOne), term = _mm_set1_pd(runtimeZero);
    __m128d m[chains], a[chains];
#pragma GCC unroll 8
    for (int i = 0; i < chains; ++i) {
        m[i] = _mm_set1_pd(1.0 + i);
        a[i] = _mm_set1_pd(2.0 + i);
    }
    const auto start = Clock::now();
    for (long n = 0; n < iterations; ++n) {
#pragma GCC unroll 8
        for (int i = 0; i < chains; ++i) {
            m[i] = _mm_mul_pd(m[i], factor);
            a[i] = _mm_add_pd(a[i], term);
        }
    }
    const double seconds = secondsSince(start);
    __m128d total = _mm_setzero_pd();
    for (int i = 0; i < chains; ++i) total = _mm_add_pd(total, _mm_add_pd(m[i], a[i]));
    sink = _mm_cvtsd_f64(total);
    return 2.0 * chains * static_cast<double>(iterations) / seconds;
}

// Best of a few runs over a buffer far larger than the caches.
constexpr std::size_t streamBytes = std::size_t{512} << 20;

double readRate(const std::vector<uint64_t>& buffer) {
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        const auto start = Clock::now();
        uint64_t x0 = 0, x1 = 0, x2 = 0, x3 = 0;
        for (std::size_t i = 0; i < buffer.size(); i += 4) {
            x0 ^= buffer[i];
            x1 ^= buffer[i + 1];
            x2 ^= buffer[i + 2];
            x3 ^= buffer[i + 3];
        }
        const double seconds = secondsSince(start);
        sink = static_cast<double>(x0 ^ x1 ^ x2 ^ x3);
        const double rate = static_cast<double>(buffer.size() * sizeof(uint64_t)) / seconds;
        if (rate > best) best = rate;
    }
    return best;
}

// Plain stores into pages already mapped, as the passes' stores are (no streaming stores).
double writeRate(std::vector<uint64_t>& buffer) {
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        const auto start = Clock::now();
        volatile uint64_t* out = buffer.data();
        const uint64_t value = static_cast<uint64_t>(run) + 1;
        for (std::size_t i = 0; i < buffer.size(); i += 4) {
            out[i] = value;
            out[i + 1] = value;
            out[i + 2] = value;
            out[i + 3] = value;
        }
        const double seconds = secondsSince(start);
        const double rate = static_cast<double>(buffer.size() * sizeof(uint64_t)) / seconds;
        if (rate > best) best = rate;
    }
    return best;
}

// The best of many short runs: on a shared or virtual machine a run also counts whatever time the
// host takes for itself, which then costs one short run instead of the whole measurement.
template <class Rate>
double bestRate(Rate rate, long iterations, int runs) {
    double best = 0;
    for (int run = 0; run < runs; ++run) {
        const double measured = rate(iterations);
        if (measured > best) best = measured;
    }
    return best;
}

MachinePeaks measure() {
    MachinePeaks peaks{};
    const bool avx2 = __builtin_cpu_supports("avx2");
    peaks.lanes = avx2 ? 4 : 2;
    const long iterations = 4'000'000;  // about 4 ms of multiplies and adds, 35 ms of divisions
    avx2 ? mulAddRateAvx2(10 * iterations) : mulAddRateSse2(10 * iterations);  // warm-up
    peaks.vectorOpsPerSecond = bestRate(avx2 ? mulAddRateAvx2 : mulAddRateSse2, iterations, 25);
    peaks.vectorDivisionsPerSecond = bestRate(avx2 ? divisionRateAvx2 : divisionRateSse2, iterations, 9);
    std::vector<uint64_t> buffer(streamBytes / sizeof(uint64_t), 1);
    peaks.readBytesPerSecond = readRate(buffer);
    peaks.writeBytesPerSecond = writeRate(buffer);
    return peaks;
}

// One axis's lists: the sum of their contributor counts, and how many are divided by their weight
// sum (the vector paths leave out a division by exactly 1.0).
struct AxisCounts {
    double contributors = 0;
    double dividedLists = 0;
};
AxisCounts axisCounts(int32_t sourceCount, int32_t targetCount, const FilterSpec& filter) {
    std::vector<ContributorList> lists(static_cast<std::size_t>(targetCount));
    buildContributorLists(sourceCount, targetCount, filter, lists.data());
    AxisCounts counts;
    for (const ContributorList& list : lists) {
        counts.contributors += list.count;
        if (list.weightSum != 1.0) ++counts.dividedLists;
    }
    releaseContributorLists(lists.data(), targetCount);
    return counts;
}

}  // namespace

const MachinePeaks& machinePeaks() {
    static const MachinePeaks peaks = measure();
    return peaks;
}

EngineBound engineBound(int32_t sourceWidth, int32_t sourceHeight, int32_t targetWidth, int32_t targetHeight,
                        const FilterSpec& filter, const MachinePeaks& peaks) {
    EngineBound bound{};
    const double channels = 3;
    const AxisCounts columns = axisCounts(sourceWidth, targetWidth, filter);
    const AxisCounts rows = axisCounts(sourceHeight, targetHeight, filter);
    const double firstPassLaneOps = columns.contributors * sourceHeight * channels;
    const double secondPassLaneOps = rows.contributors * targetWidth * channels;
    bound.vectorOps = 2.0 * (firstPassLaneOps + secondPassLaneOps) / peaks.lanes;
    const double source = 4.0 * sourceWidth * sourceHeight;
    const double intermediate = 24.0 * targetWidth * sourceHeight;
    const double target = 4.0 * targetWidth * targetHeight;
    bound.trafficBytes = source + 2 * intermediate + target;
    bound.computeSeconds = bound.vectorOps / peaks.vectorOpsPerSecond;
    bound.memorySeconds =
        (source + intermediate) / peaks.readBytesPerSecond + (intermediate + target) / peaks.writeBytesPerSecond;
    const double divisions = channels * (columns.dividedLists * sourceHeight + rows.dividedLists * targetWidth);
    bound.divisionSeconds = divisions / peaks.lanes / peaks.vectorDivisionsPerSecond;
    return bound;
}

}  // namespace zrv::bench
