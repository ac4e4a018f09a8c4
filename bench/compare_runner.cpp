// Our side of bench/compare, and the source pictures for the other resamplers:
//   zrv_compare_runner source WIDTH HEIGHT OUT.ppm
//       writes the photo-like source that the engine is timed on, for the others to load
//   zrv_compare_runner time SW SH TW TH FILTER RUNS
//       prints "FILTER MS": the median milliseconds of RUNS engine calls (fastest path) after one
//       warm-up; FILTER "all" times every filter, one line each
//   zrv_compare_runner peak SW SH TW TH FILTER
//       prints how far one call raises the process's peak resident memory, in KiB
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/fresh_target.h"
#include "bench/photo_source.h"
#include "bench/workloads.h"
#include "resample/resampler.h"

namespace {

using namespace zrv;
using namespace zrv::bench;

bool callOnce(PhotoPixels& source, int32_t tw, int32_t th, const FilterSpec& filter) {
    FreshTarget target;
    const bool ok = resamplePixels(source.view(), tw, th, filter, target.provider()) != nullptr;
    target.release();
    return ok;
}

long peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

int usage() {
    std::fprintf(
        stderr,
        "usage: zrv_compare_runner source W H OUT.ppm | time SW SH TW TH FILTER RUNS | peak SW SH TW TH FILTER\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    if (command == "source" && argc == 5) {
        PhotoPixels source = makePhotoSource(std::atoi(argv[2]), std::atoi(argv[3]));
        return writePpm(source, argv[4]) ? 0 : 1;
    }
    if ((command == "time" && argc == 8) || (command == "peak" && argc == 7)) {
        const NamedFilter* filter = filterNamed(argv[6]);
        if (filter == nullptr && !(command == "time" && std::strcmp(argv[6], "all") == 0)) return usage();
        PhotoPixels source = makePhotoSource(std::atoi(argv[2]), std::atoi(argv[3]));
        const int32_t tw = std::atoi(argv[4]), th = std::atoi(argv[5]);
        if (command == "peak") {
            // Resets the peak to the current resident size (Linux), so the call's own rise shows.
            std::ofstream("/proc/self/clear_refs") << "5";
            const long before = peakResidentKiB();
            if (filter == nullptr || !callOnce(source, tw, th, *filter->filter)) return 1;
            std::printf("%ld\n", peakResidentKiB() - before);
            return 0;
        }
        const int runs = std::max(1, std::atoi(argv[7]));
        for (const NamedFilter& f : filters) {
            if (std::strcmp(argv[6], "all") != 0 && &f != filter) continue;
            if (!callOnce(source, tw, th, *f.filter)) return 1;  // warm-up
            std::vector<double> times;
            for (int i = 0; i < runs; ++i) {
                const auto start = std::chrono::steady_clock::now();
                if (!callOnce(source, tw, th, *f.filter)) return 1;
                times.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            }
            std::sort(times.begin(), times.end());
            std::printf("%s %.3f\n", f.name, times[times.size() / 2]);
        }
        return 0;
    }
    return usage();
}
