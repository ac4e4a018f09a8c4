#pragma once
// The benchmark workloads and the seven filters under the names the benchmarks print.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "resample/filter_table.h"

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

// The filters as the benchmarks print and pick them: the filter table's rows.
using NamedFilter = FilterEntry;
inline constexpr const auto& filters = filterTable;

}  // namespace zrv::bench
