#pragma once
// The resampling engine: a separable two-pass filter whose results are fixed to the last bit.
//
// What is exact, and why. Every value is computed in IEEE double precision with one rounding per
// operation, in one fixed order: each sum adds its products in the contributor lists' order, is
// divided once by the list's weight sum, then clamped; output levels are truncated, never rounded.
// Nothing is fused (-ffp-contract=off everywhere, no FMA), nothing is reordered, no reciprocal
// stands in for a division, and 32-bit x86 computes in SSE2 rather than x87 extended precision.
// So the same call gives the same bytes on every build and every CPU path. The Lanczos kernels'
// sines are the engine's own (rounded_sine.h), correctly rounded, since the C library's sin is
// not always, and can differ in its last bit between CPUs (glibc picks an FMA form where the CPU
// has one).
//
// The paths (EnginePath), all giving those same bytes:
// - scalar: the plain reference (passes_scalar.cpp), one loop nest per pass;
// - sse2: the baseline on x86-64 and 32-bit x86 (passes_sse2.cpp), two doubles per vector;
// - avx2: four doubles per vector, taken on x86-64 when the CPU reports AVX2 (passes_avx2.cpp,
//   the only file built with -mavx2). dispatch.cpp decides, once.
// A vector lane does exactly what the scalar code does for one value; the vectors only put side by
// side values that share their weights: in the first pass the same column of several source rows
// (each source column converted to doubles once per group of rows), or at the same width, where
// the lists away from the edges are one list moved along, consecutive values of one row; in the
// second pass consecutive values of an intermediate row (a strip, its loop written out for lists
// of 1 to 7 contributors, or with long row lists a whole target row, summed one contributor's row
// at a time). Where two consecutive row lists overlap, the second pass builds both target rows at
// once and loads each value they share once, for two products with the two rows' own weights;
// with AVX2, four target rows at once where four lists share a run of rows (quad strips).
// The vector paths leave out steps that cannot change a byte: a division by a weight sum of
// exactly 1.0 (Triangle and Box when magnifying or keeping the size, most filters at the same
// size; IEEE division by 1 returns its operand unchanged, NaN included), the 0.0 a second-pass
// sum starts from (it changes only the sign of a zero, and every zero becomes level 0), the clamp
// against 255 before truncation where a row's values cannot reach 2^31 (the byte packing's
// saturation does it), and, where every column list picks one source column alone with weight
// 1.0, the whole arithmetic of the first pass (each cell is its level); where every row list then
// picks one source row too (Box when magnifying; Triangle, Box and Bicubic at the same size), the
// target is the picked source pixels with byte 0 cleared, and the intermediate, still taken, is
// never written. A target row whose list is the row above's is copied from it (Box rows repeat
// when magnifying). On the vector paths the first pass runs inside the second: each group of
// source rows is resampled just before the first target row that reads it, so that the second
// pass finds those cells still in the cache instead of reading the whole intermediate back from
// memory; the calls to the allocator and the provider come in the same order as on the scalar
// reference, and a target whose pixels lie over the source's takes the reference's order of the
// passes. Both vector passes are one template (vector_passes.h)
// over named lane operations (lanes_sse2.h, lanes_avx2.h). A vector path takes one scratch block
// per call (AllocationKind::scratch): a ring of converted source columns just wide enough for the
// column lists' window, so that it stays in the first-level cache; with long row lists two
// target rows of sums, or with lists of 16 to 23 (or shorter minifying ones whose filter's support
// is 2 or more) three target rows of pixels for the rows written after the first; each target
// column's picked source column; and a copy
// of the column lists, which the first pass reads after their own storage is given back.
// Large blocks (the intermediate buffer) are mapped with transparent huge pages where Linux has
// them, which makes their zero-filled pages several times cheaper to obtain. On the vector paths
// the second pass moves the intermediate's pages that no later row reads ahead, to hold the rows
// the first pass writes next, which then need no fresh zero-filled pages; a call holds only the
// pages of the rows still to be read (a few megabytes for a camera picture) instead of the whole
// intermediate.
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

// What the caller supplies for the output. create is called once, after the column lists are
// given back and the row lists built (by then the scalar reference has run its whole first pass;
// the vector paths run it inside the second); finish once, right after the second pass, and only
// when create succeeded.
struct TargetProvider {
    void* context;
    bool (*create)(void* context, int32_t width, int32_t height, PixelView* target);
    void* (*finish)(void* context);
};

// Resamples source to targetWidth x targetHeight (both at least 1) with filter, writing into the
// pixels the provider creates. Returns what finish gives, or null: also when any allocation fails,
// a list's storage included, and then before the provider is asked for a target. Runs the fastest
// passes the CPU offers; every path gives the same bytes.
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
