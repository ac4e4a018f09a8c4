// The engine alone on the four workloads with every filter and every path this CPU runs. Each call
// creates a fresh target, as the method's target buffer does, so both pay the same page faults.
// Counters: bound_ms, the compute bound plus memory traffic at this machine's measured peaks, and
// x_bound, the call's time as a multiple of it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench/machine_peaks.h"
#include "bench/photo_source.h"
#include "bench/workloads.h"
#include "resample/resampler.h"

namespace zrv::bench {
namespace {

// Target pixels from malloc, given back after the call: fresh pages every time.
struct FreshTarget {
    void* block = nullptr;
    static bool create(void* context, int32_t width, int32_t height, PixelView* view) {
        auto* self = static_cast<FreshTarget*>(context);
        const int32_t rowBytes = 4 * width;
        self->block = std::malloc(static_cast<std::size_t>(rowBytes) * height);
        if (self->block == nullptr) return false;
        *view = PixelView{rowBytes, static_cast<uint8_t*>(self->block), width, height, 4};
        return true;
    }
    static void* finish(void* context) { return static_cast<FreshTarget*>(context)->block; }
};

PhotoPixels& sourceFor(const Workload& w) {
    // Two source sizes serve the four workloads; made once each.
    static PhotoPixels large = makePhotoSource(4928, 3279);
    static PhotoPixels thumbnail = makePhotoSource(852, 567);
    static PhotoPixels square = makePhotoSource(2000, 1500);
    if (w.sourceWidth == 4928) return large;
    return w.sourceWidth == 852 ? thumbnail : square;
}

void engineCall(benchmark::State& state, const Workload& w, const NamedFilter& f, EnginePath path) {
    PhotoPixels& source = sourceFor(w);
    const PixelView view = source.view();
    for (auto _ : state) {
        FreshTarget target;
        void* result = resamplePixels(view, w.targetWidth, w.targetHeight, f.spec,
                                      TargetProvider{&target, &FreshTarget::create, &FreshTarget::finish}, path);
        if (result == nullptr) state.SkipWithError("the engine gave no result");
        benchmark::DoNotOptimize(result);
        std::free(target.block);
    }
    const EngineBound bound = engineBound(w.sourceWidth, w.sourceHeight, w.targetWidth, w.targetHeight,
                                          f.spec, machinePeaks());
    state.counters["bound_ms"] = bound.seconds() * 1e3;
    state.counters["x_bound"] = benchmark::Counter(bound.seconds(), benchmark::Counter::kIsIterationInvariantRate |
                                                                        benchmark::Counter::kInvert);
}

void machine(benchmark::State& state) {
    const MachinePeaks& peaks = machinePeaks();
    for (auto _ : state) benchmark::DoNotOptimize(peaks);
    state.counters["lanes"] = peaks.lanes;
    state.counters["Gvecops_per_s"] = peaks.vectorOpsPerSecond / 1e9;
    state.counters["read_GB_per_s"] = peaks.readBytesPerSecond / 1e9;
    state.counters["write_GB_per_s"] = peaks.writeBytesPerSecond / 1e9;
}

int registerAll() {
    benchmark::RegisterBenchmark("Machine/peaks", machine)->Iterations(1);
    for (EnginePath path : {EnginePath::fastest, EnginePath::sse2, EnginePath::scalar}) {
        if (!enginePathAvailable(path)) continue;
        for (const Workload& w : workloads) {
            for (const NamedFilter& f : filters) {
                const std::string name = std::string("Engine/") + w.name + "/" + f.name + "/" + enginePathName(path);
                benchmark::RegisterBenchmark(name.c_str(), [&w, &f, path](benchmark::State& s) { engineCall(s, w, f, path); })
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
        }
    }
    return 0;
}

const int registered = registerAll();

}  // namespace
}  // namespace zrv::bench

BENCHMARK_MAIN();
