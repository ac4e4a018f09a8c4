#pragma once
// What this machine can do at best on one core, measured when asked: the rate of separate (not
// fused) vector multiplies and adds on doubles, and the bandwidth of streaming reads and writes.
// The engine's bound for a workload is built from these.
#include <cstdint>

#include "resample/filters.h"

namespace zrv::bench {

struct MachinePeaks {
    int lanes;                        // doubles per vector of the widest path the CPU runs (4 or 2)
    double vectorOpsPerSecond;        // multiplies and adds, half each, independent
    double vectorDivisionsPerSecond;  // independent divisions, for the floor the divisions set
    double readBytesPerSecond;
    double writeBytesPerSecond;
};

// Measured once per process, each rate the best of several short runs (about a second in all),
// then cached.
const MachinePeaks& machinePeaks();

struct EngineBound {
    double vectorOps;        // one multiply and one add per contributor, channel and value, per vector
    double trafficBytes;     // source read, intermediate written and read, target written
    double computeSeconds;   // vectorOps at the peak rate
    double memorySeconds;    // traffic at the measured bandwidths
    double divisionSeconds;  // one division per value of both passes whose list does not sum to
                             // exactly 1.0, at the measured rate: a floor of its own that the
                             // bound above does not include
    double seconds() const { return computeSeconds + memorySeconds; }
};

EngineBound engineBound(int32_t sourceWidth, int32_t sourceHeight, int32_t targetWidth, int32_t targetHeight,
                        const FilterSpec& filter, const MachinePeaks& peaks);

}  // namespace zrv::bench
