#pragma once
#include <cstdint>

#include "contributors.h"
#include "engine_path.h"
#include "filters.h"
#include "pixel_view.h"

namespace zrv {

// The first pass's result: the source resampled horizontally only, targetWidth x sourceHeight
// cells of red, green, blue doubles, row-major by source row.
struct IntermediateBuffer {
    double* cells;
    int32_t width;
    int32_t height;
};

// What the caller supplies for the output. create is called once, after the first pass; finish
// once, right after the second pass, and only when create succeeded.
struct TargetProvider {
    void* context;
    bool (*create)(void* context, int32_t width, int32_t height, PixelView* target);
    void* (*finish)(void* context);
};

// Resamples source to targetWidth x targetHeight (both at least 1) with filter, writing into the
// pixels the provider creates. Returns what finish gives, or null. Runs the fastest passes the CPU
// offers; every path gives the same bytes.
void* resamplePixels(const PixelView& source, int32_t targetWidth, int32_t targetHeight,
                     const FilterSpec& filter, const TargetProvider& provider);

// The same with the passes chosen: tests and benchmarks hold every path to the scalar reference.
void* resamplePixels(const PixelView& source, int32_t targetWidth, int32_t targetHeight,
                     const FilterSpec& filter, const TargetProvider& provider, EnginePath path);

// The scalar reference passes, each one loop nest over the lists of its axis.
void runHorizontalPass(const PixelView& source, const ContributorList* columnLists,
                       const IntermediateBuffer& intermediate);
void runVerticalPass(const IntermediateBuffer& intermediate, const ContributorList* rowLists,
                     int32_t targetHeight, const PixelView& target);

}  // namespace zrv
