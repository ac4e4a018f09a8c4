// Times and memory of the engine and of the whole method on this build, the 32-bit one included,
// where Google Benchmark is not available:
//   zrv_probe time [RUNS] [WORKLOAD|all] [FILTER|all] [PATH]
//       for each workload (W1 to W4) and filter, the median milliseconds of RUNS calls after one
//       warm-up: the engine alone (on PATH, fastest by default, into a fresh graphics world) and
//       the method through the module and the host stand-in (a 32-bit picture read in place)
//   zrv_probe memory SW SH TW TH FILTER
//       what one method call takes beyond its source and result pictures: how far the process's
//       peak resident memory rises above what stays resident once the result is held, in KiB
// Both print the engine path this CPU takes first.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/fresh_target.h"
#include "bench/host_picture.h"
#include "bench/photo_source.h"
#include "bench/workloads.h"
#include "platform/host/host_runtime.h"
#include "resample/resampler.h"

namespace {

using namespace zrv;
using namespace zrv::bench;

using Method = HostObject (*)(HostObject self, int32_t mode, int32_t width, int32_t height);

Method loadMethod() {
    void* module = dlopen(ZRV_PROBE_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "zrv_probe: %s\n", dlerror());
        return nullptr;
    }
    auto entry = reinterpret_cast<void (*)(HostResolver)>(dlsym(module, "REALPluginMain"));
    if (entry == nullptr) return nullptr;
    entry(&host::resolveEntryPoint);
    const auto& registered = host::registrations().classExtensions;
    return registered.size() == 1 ? reinterpret_cast<Method>(registered[0]->methods[0].function) : nullptr;
}

template <class Call>
double medianMilliseconds(int runs, Call call) {
    if (!call()) return -1;  // warm-up
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!call()) return -1;
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

EnginePath pathNamed(const std::string& name) {
    for (EnginePath path : everyEnginePath)
        if (name == enginePathName(path)) return path;
    return EnginePath::fastest;
}

int timeCalls(int runs, const std::string& workload, const std::string& filter, EnginePath path) {
    std::printf("engine alone on %s\n", enginePathName(resolveEnginePath(path)));
    const Method method = loadMethod();
    if (method == nullptr) return 1;
    std::printf("%-3s %-9s %10s %10s\n", "", "", "engine_ms", "method_ms");
    for (const Workload& w : workloads) {
        if (workload != "all" && workload != w.name) continue;
        PhotoPixels source = makePhotoSource(w.sourceWidth, w.sourceHeight);
        HostObject picture = hostPictureOf(source);
        if (picture == nullptr) return 1;
        for (const NamedFilter& f : filters) {
            if (filter != "all" && filter != f.name) continue;
            const double engine = medianMilliseconds(runs, [&] {
                FreshTarget target;
                const bool ok = resamplePixels(source.view(), w.targetWidth, w.targetHeight, *f.filter,
                                               target.provider(), path) != nullptr;
                target.release();
                return ok;
            });
            const double whole = medianMilliseconds(runs, [&] {
                HostObject result = method(picture, f.mode, w.targetWidth, w.targetHeight);
                if (result == nullptr) return false;
                host::releaseObject(result);
                return true;
            });
            std::printf("%-3s %-9s %10.2f %10.2f\n", w.name, f.name, engine, whole);
            std::fflush(stdout);
        }
        host::releaseObject(picture);
    }
    return 0;
}

int measureMemory(int32_t sw, int32_t sh, int32_t tw, int32_t th, const NamedFilter& filter) {
    const Method method = loadMethod();
    if (method == nullptr) return 1;
    HostObject picture = host::createPicture(host::PictureKind::world32, sw, sh);
    if (picture == nullptr) {
        std::fprintf(stderr, "zrv_probe: no source picture of %dx%d\n", sw, sh);
        return 1;
    }
    std::vector<uint8_t> row(static_cast<std::size_t>(sw) * 3 * sh, 128);
    host::writePictureRGB(picture, row.data(), static_cast<std::size_t>(sw) * 3);  // every source page resident
    std::vector<uint8_t>().swap(row);
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from what is resident now
    HostObject result = method(picture, filter.mode, tw, th);
    const long peak = statusKiB("VmHWM:"), after = statusKiB("VmRSS:");
    std::printf("%dx%d -> %dx%d %s: %s, beyond the pictures %ld KiB\n", sw, sh, tw, th, filter.name,
                result != nullptr ? "a picture" : "nil", peak - after);
    if (result != nullptr) host::releaseObject(result);
    host::releaseObject(picture);
    return result != nullptr ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::printf("engine path: %s, %d-bit build\n", enginePathName(resolveEnginePath(EnginePath::fastest)),
                static_cast<int>(sizeof(void*) * 8));
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "time")
        return timeCalls(argc > 2 ? std::max(1, std::atoi(argv[2])) : 5, argc > 3 ? argv[3] : "all",
                         argc > 4 ? argv[4] : "all", pathNamed(argc > 5 ? argv[5] : "fastest"));
    if (command == "memory" && argc == 7 && filterNamed(argv[6]) != nullptr)
        return measureMemory(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                             *filterNamed(argv[6]));
    std::fprintf(stderr,
                 "usage: zrv_probe time [RUNS] [WORKLOAD|all] [FILTER|all] [PATH] | memory SW SH TW TH FILTER\n");
    return 2;
}
