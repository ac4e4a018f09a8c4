#pragma once
// The resampling engine: a separable two-pass filter whose results are fixed to the last bit on
// every build and CPU path. Plain computation on the memory it takes and gives back through the
// allocation seam (allocation.h); it never calls the host or the system. docs/engine.md tells how
// a call runs and why each path keeps the bytes.
#include <cstdint>

#include "contributors.h"
#include "engine_path.h"
#include "filters.h"
#include "intermediate.h"
#include "pixel_view.h"
#include "plan.h"

namespace zrv {

// What the caller supplies for the output. create is called once, after the row lists are built;
// finish once, right after the second pass, and only when create succeeded.
struct TargetProvider {
    void* context;
    bool (*create)(void* context, int32_t width, int32_t height, PixelView* target);
    void* (*finish)(void* context);
};

// Resamples source to targetWidth x targetHeight (both at least 1) with filter, writing into the
// pixels the provider creates. Returns what finish gives, or null: also when any allocation fails,
// a list's storage included, and then before the provider is asked for a target. Runs the fastest
// passes the CPU offers; every path gives the same bytes.
void* resamplePixels(const PixelView& source, int32_t targetWidth, int32_t targetHeight, const FilterSpec& filter,
                     const TargetProvider& provider);

// The same with the passes chosen, and for benchmarks the strategies the plan may take: tests and
// benchmarks hold every path and plan to the scalar reference.
void* resamplePixels(const PixelView& source, int32_t targetWidth, int32_t targetHeight, const FilterSpec& filter,
                     const TargetProvider& provider, EnginePath path, const PlanChoices& choices = {});

// The plan a call would take on that path, as describePlan words it (for the benchmarks).
std::string describeCallPlan(const PixelView& source, int32_t targetWidth, int32_t targetHeight,
                             const FilterSpec& filter, EnginePath path, const PlanChoices& choices = {});

// The plain reference passes over a whole-image intermediate (rows: the source's height), each one
// loop nest over the lists of its axis.
void runHorizontalPass(const PixelView& source, const ContributorList* columnLists,
                       const IntermediateBuffer& intermediate);
void runVerticalPass(const IntermediateBuffer& intermediate, const ContributorList* rowLists, int32_t targetHeight,
                     const PixelView& target);

}  // namespace zrv
