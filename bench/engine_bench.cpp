// The engine alone, and the whole method through the module and the host stand-in, on the four
// workloads with every filter. The engine runs every path this CPU has; the method always takes
// the fastest, as the plug-in does. Each engine call creates a fresh target, as the method's target
// buffer does, so both pay the same page faults.
// Counters: bound_ms, the compute bound plus memory traffic at this machine's measured peaks;
// x_bound, the call's time as a multiple of it; div_floor_ms, what the divisions alone take.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/fresh_target.h"
#include "bench/host_picture.h"
#include "bench/loop_shapes.h"
#include "bench/machine_peaks.h"
#include "bench/photo_source.h"
#include "bench/workloads.h"
#include "platform/host/host_runtime.h"
#include "resample/resampler.h"
#include "tools/zrvscale/plugin_host.h"

namespace zrv::bench {
namespace {

PhotoPixels& sourceFor(const Workload& w) {
    static PhotoPixels large = makePhotoSource(4928, 3279);
    static PhotoPixels thumbnail = makePhotoSource(852, 567);
    static PhotoPixels square = makePhotoSource(2000, 1500);
    if (w.sourceWidth == 4928) return large;
    return w.sourceWidth == 852 ? thumbnail : square;
}

void addBoundCounters(benchmark::State& state, const Workload& w, const NamedFilter& f) {
    const EngineBound bound =
        engineBound(w.sourceWidth, w.sourceHeight, w.targetWidth, w.targetHeight, *f.filter, machinePeaks());
    state.counters["bound_ms"] = bound.seconds() * 1e3;
    state.counters["div_floor_ms"] = bound.divisionSeconds * 1e3;
    state.counters["x_bound"] = benchmark::Counter(
        bound.seconds(), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void engineCall(benchmark::State& state, const Workload& w, const NamedFilter& f, EnginePath path) {
    const PixelView view = sourceFor(w).view();
    for (auto _ : state) {
        FreshTarget target;
        void* result = resamplePixels(view, w.targetWidth, w.targetHeight, *f.filter, target.provider(), path);
        if (result == nullptr) state.SkipWithError("the engine gave no result");
        benchmark::DoNotOptimize(result);
        target.release();
    }
    addBoundCounters(state, w, f);
}

// The module, loaded once: from ZRV_PLUGIN, else the build's own.
const zrvscale::LoadedPlugin* plugin() {
    static zrvscale::LoadedPlugin loaded;
    static const bool ok = [] {
        const char* path = std::getenv("ZRV_PLUGIN");
        std::string error;
        return zrvscale::loadPlugin(path ? path : ZRV_BENCH_PLUGIN, loaded, error);
    }();
    return ok ? &loaded : nullptr;
}

// A 32-bit host picture of the workload's source, read in place by the method.
// Each source picture is made once and kept, as the engine's source pixels are, so that no case
// builds 64 MB of picture just before its timed calls.
HostObject sourcePicture(const Workload& w) {
    static std::map<const PhotoPixels*, HostObject> pictures;
    HostObject& picture = pictures[&sourceFor(w)];
    if (picture == nullptr) picture = hostPictureOf(sourceFor(w));
    return picture;
}

void methodCall(benchmark::State& state, const Workload& w, const NamedFilter& f) {
    const zrvscale::LoadedPlugin* loaded = plugin();
    if (loaded == nullptr) {
        state.SkipWithError("the plug-in module could not be loaded (set ZRV_PLUGIN)");
        return;
    }
    HostObject source = sourcePicture(w);
    if (source == nullptr) {
        state.SkipWithError("the host could not make the source picture");
        return;
    }
    for (auto _ : state) {
        HostObject scaled = loaded->scale(source, f.mode, w.targetWidth, w.targetHeight);
        if (scaled == nullptr) state.SkipWithError("the method gave nil");
        benchmark::DoNotOptimize(scaled);
        host::releaseObject(scaled);
    }
    addBoundCounters(state, w, f);
}

void machine(benchmark::State& state) {
    const MachinePeaks& peaks = machinePeaks();
    for (auto _ : state) benchmark::DoNotOptimize(peaks);
    state.counters["lanes"] = peaks.lanes;
    state.counters["Gvecops_per_s"] = peaks.vectorOpsPerSecond / 1e9;
    state.counters["Gvecdiv_per_s"] = peaks.vectorDivisionsPerSecond / 1e9;
    state.counters["read_GB_per_s"] = peaks.readBytesPerSecond / 1e9;
    state.counters["write_GB_per_s"] = peaks.writeBytesPerSecond / 1e9;
}

// The first pass's loop shape alone (see loop_shapes.h), against the adds' share of the peak.
void contributorLoop(benchmark::State& state, LoopShape shape, int unroll) {
    double nanoseconds = 0;
    for (auto _ : state) nanoseconds = contributorLoopNanoseconds(shape, unroll);
    const double addsPerNanosecond = machinePeaks().vectorOpsPerSecond / 2 / 1e9;
    state.counters["ns_per_contributor"] = nanoseconds;
    constexpr double addsPerContributor = 6;
    state.counters["of_add_peak"] = addsPerContributor / nanoseconds / addsPerNanosecond;
}

// A second-pass strip's instruction mix alone (see loop_shapes.h), against the divider's rate.
void stripMix(benchmark::State& state, int contributors, bool divides) {
    double nanoseconds = 0;
    for (auto _ : state) nanoseconds = stripMixNanoseconds(contributors, divides);
    state.counters["ns_per_strip"] = nanoseconds;
    constexpr double divisionsPerStrip = 6;
    state.counters["divisions_alone_ns"] = divisionsPerStrip / machinePeaks().vectorDivisionsPerSecond * 1e9;
}

// One shared row of a paired or a quad strip alone (see loop_shapes.h), against the peak of its
// 24 multiplies and adds.
void sharedStripRow(benchmark::State& state, double (*nanosecondsPerRow)()) {
    double nanoseconds = 0;
    for (auto _ : state) nanoseconds = nanosecondsPerRow();
    state.counters["ns_per_shared_row"] = nanoseconds;
    constexpr double operationsPerRow = 24;
    state.counters["of_peak"] = operationsPerRow / nanoseconds / (machinePeaks().vectorOpsPerSecond / 1e9);
}

// What six divisions add to 72 multiplies and to 72 adds: the time a division takes from the
// units beside the divider's own, in nanoseconds per division.
void divisionMix(benchmark::State& state) {
    double ns[5] = {};
    for (auto _ : state)
        for (int m = 0; m < 5; ++m) ns[m] = divisionMixNanoseconds(static_cast<DivisionMix>(m));
    state.counters["multiplies_ns"] = ns[0];
    state.counters["with_divisions_ns"] = ns[1];
    state.counters["adds_ns"] = ns[2];
    state.counters["adds_with_divisions_ns"] = ns[3];
    state.counters["divisions_alone_ns"] = ns[4];
    state.counters["multiply_ns_per_division"] = (ns[1] - ns[0]) / 6;
    state.counters["add_ns_per_division"] = (ns[3] - ns[2]) / 6;
}

// The strategies a plan may leave out, one at a time: what each gives is the call's time without it
// against its time with every strategy.
struct Ablation {
    const char* name;
    bool PlanChoices::*choice;
};
constexpr Ablation ablations[] = {
    {"shifted_runs", &PlanChoices::shiftedRuns},         {"unit_sums", &PlanChoices::unitSums},
    {"picked_pixels", &PlanChoices::pickedPixels},       {"second_copies", &PlanChoices::secondCopies},
    {"strip_pairs", &PlanChoices::stripPairs},           {"strip_quads", &PlanChoices::stripQuads},
    {"whole_row_pairs", &PlanChoices::wholeRowPairs},    {"wide_groups", &PlanChoices::wideGroups},
    {"streamed_targets", &PlanChoices::streamedTargets},
};

void engineCallWithout(benchmark::State& state, const Workload& w, const NamedFilter& f, const Ablation& left) {
    const PixelView view = sourceFor(w).view();
    PlanChoices choices;
    choices.*left.choice = false;
    const std::string with = describeCallPlan(view, w.targetWidth, w.targetHeight, *f.filter, EnginePath::fastest);
    const std::string without =
        describeCallPlan(view, w.targetWidth, w.targetHeight, *f.filter, EnginePath::fastest, choices);
    if (with == without) {
        state.SkipWithError("the plan takes no such strategy here");
        return;
    }
    for (auto _ : state) {
        FreshTarget target;
        void* result = resamplePixels(view, w.targetWidth, w.targetHeight, *f.filter, target.provider(),
                                      EnginePath::fastest, choices);
        if (result == nullptr) state.SkipWithError("the engine gave no result");
        benchmark::DoNotOptimize(result);
        target.release();
    }
}

// The plan of each call, printed once: which forms the passes take.
void printPlans() {
    for (const Workload& w : workloads)
        for (const NamedFilter& f : filters)
            std::printf(
                "plan %s/%s: %s\n", w.name, f.name,
                describeCallPlan(sourceFor(w).view(), w.targetWidth, w.targetHeight, *f.filter, EnginePath::fastest)
                    .c_str());
}

template <class Call>
void registerCall(const std::string& name, Call call) {
    benchmark::RegisterBenchmark(name.c_str(), call)->Unit(benchmark::kMillisecond)->UseRealTime();
}

int registerAll() {
    benchmark::RegisterBenchmark("Machine/peaks", machine)->Iterations(1);
    if (__builtin_cpu_supports("avx2")) {
        for (int unroll : {1, 2, 4})
            benchmark::RegisterBenchmark(
                ("Machine/contributor_loop/unroll:" + std::to_string(unroll)).c_str(),
                [unroll](benchmark::State& s) { contributorLoop(s, LoopShape::indexedSlots, unroll); })
                ->Iterations(1);
        benchmark::RegisterBenchmark("Machine/contributor_loop/consecutive_slots", [](benchmark::State& s) {
            contributorLoop(s, LoopShape::consecutiveSlots, 2);
        })->Iterations(1);
        benchmark::RegisterBenchmark("Machine/contributor_loop/paired_columns", [](benchmark::State& s) {
            contributorLoop(s, LoopShape::pairedColumns, 2);
        })->Iterations(1);
        benchmark::RegisterBenchmark("Machine/contributor_loop/consecutive_in_assembly", [](benchmark::State& s) {
            contributorLoop(s, LoopShape::consecutiveInAssembly, 8);
        })->Iterations(1);
        for (int contributors : {4, 6})
            for (bool divides : {false, true})
                benchmark::RegisterBenchmark(
                    ("Machine/strip_mix/contributors:" + std::to_string(contributors) +
                     (divides ? "/divided" : "/undivided"))
                        .c_str(),
                    [contributors, divides](benchmark::State& s) { stripMix(s, contributors, divides); })
                    ->Iterations(1);
        benchmark::RegisterBenchmark("Machine/paired_strip_row", [](benchmark::State& s) {
            sharedStripRow(s, pairedStripRowNanoseconds);
        })->Iterations(1);
        benchmark::RegisterBenchmark("Machine/quad_strip_row", [](benchmark::State& s) {
            sharedStripRow(s, quadStripRowNanoseconds);
        })->Iterations(1);
        benchmark::RegisterBenchmark("Machine/division_mix", divisionMix)->Iterations(1);
    }
    if (std::getenv("ZRV_BENCH_PLANS") != nullptr) printPlans();
    for (const Workload& w : workloads) {
        for (const NamedFilter& f : filters) {
            const std::string suffix = std::string(w.name) + "/" + f.name;
            for (EnginePath path :
                 {EnginePath::fastest, EnginePath::scalar, EnginePath::sse2, EnginePath::avx2, EnginePath::avx512}) {
                if (!enginePathAvailable(path)) continue;
                registerCall("Engine/" + suffix + "/" + enginePathName(path),
                             [&w, &f, path](benchmark::State& s) { engineCall(s, w, f, path); });
            }
            registerCall("Method/" + suffix, [&w, &f](benchmark::State& s) { methodCall(s, w, f); });
            for (const Ablation& a : ablations)
                registerCall("Without/" + suffix + "/" + a.name,
                             [&w, &f, &a](benchmark::State& s) { engineCallWithout(s, w, f, a); });
        }
    }
    return 0;
}

const int registered = registerAll();

}  // namespace
}  // namespace zrv::bench

BENCHMARK_MAIN();
