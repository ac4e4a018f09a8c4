#pragma once
// The benchmark workloads and the seven filters under the names the benchmarks print.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "resample/filters.h"

namespace zrv::bench {

struct Workload {
    const char* name;
    int32_t sourceWidth, sourceHeight, targetWidth, targetHeight;
};

inline constexpr Workload workloads[] = {
    {"W1", 4928, 3279, 852, 567},    // a camera picture to a thumbnail
    {"W2", 4928, 3279, 2464, 1640},  // halved
    {"W3", 852, 567, 4928, 3279},    // a thumbnail blown up
    {"W4", 2000, 1500, 2000, 1500},  // same size
};

// The workload of that name; the table's names are fixed, so an unknown one is a benchmark bug.
inline const Workload& workloadNamed(std::string_view name) {
    for (const Workload& w : workloads)
        if (name == w.name) return w;
    std::abort();
}

struct NamedFilter {
    const char* name;
    FilterSpec filterSpec;
    int mode;  // the method's mode number
};

inline constexpr NamedFilter filters[] = {
    {"triangle", triangleFilter, 1}, {"box", boxFilter, 2},           {"lanczos3", lanczos3Filter, 3},
    {"lanczos8", lanczos8Filter, 4}, {"mitchell", mitchellFilter, 5}, {"bicubic", bicubicFilter, 6},
    {"cubic6", cubic6Filter, 7},
};

}  // namespace zrv::bench
