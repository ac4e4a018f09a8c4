#pragma once
// The AVX2 first pass on its own, over one group of 8 source rows of a workload's width (a
// photo-like source), its ring and its cells in the nearest caches: what the pass's own loops and
// per-column steps (the conversion to doubles, the contributors, the divisions, clamps and stores)
// take at that shape, with none of the call's memory traffic. AVX2 only (x86-64).
#include "bench/workloads.h"

namespace zrv::bench {

struct FirstPassTiming {
    double nanosecondsPerColumn = 0;  // per target column of the group
    double contributorsPerColumn = 0;  // the column lists' mean length
    bool picksOnly = false;  // every column list picks one source column: calls never run this pass
};

// The best of `rounds` runs; nanosecondsPerColumn is 0 when the lists only pick (nothing is run)
// or a buffer could not be had.
FirstPassTiming firstPassTiming(const Workload& workload, const FilterSpec& filter, int rounds);

}  // namespace zrv::bench
