/*
 * Times the engine's AVX2 horizontal pass alone. firstPassTiming builds an eight-row source and
 * the contributor list of each target column, takes a ring and a cell buffer from alignedDoubles,
 * then repeats the pass over the same data and keeps the fastest round. Setup stays outside the
 * clock.
 */
#include "first_pass.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/photo_source.h"
#include "resample/contributors.h"
#include "resample/passes.h"

namespace zrv::bench {

namespace {

struct FreeBlock {
    void operator()(double* block) const { std::free(block); }
};
using Doubles = std::unique_ptr<double[], FreeBlock>;

// Zeroed doubles on a 64-byte boundary, as the ring must be; null when they could not be had.
Doubles alignedDoubles(std::size_t count) {
    // Bounds count so that neither the multiplication nor the 63 added for rounding can wrap.
    if (count > (SIZE_MAX - 63) / sizeof(double)) return nullptr;  // scratchDoubles' SIZE_MAX included
    // aligned_alloc wants a size that is a multiple of the alignment: 9 doubles are 72 bytes,
    // rounded up to 128.
    const std::size_t bytes = (count * sizeof(double) + 63) / 64 * 64;
    Doubles block(static_cast<double*>(std::aligned_alloc(64, bytes == 0 ? 64 : bytes)));
    // Writing the block also touches its pages before the timed rounds begin.
    if (block) std::fill_n(block.get(), bytes / sizeof(double), 0.0);
    return block;
}

}  // namespace

FirstPassTiming firstPassTiming(const Workload& workload, const FilterSpec& filter, int rounds) {
    constexpr int32_t groupRows = 8;
    const int32_t targetWidth = workload.targetWidth;
    PhotoPixels pixels = makePhotoSource(workload.sourceWidth, groupRows);
    const PixelView source = pixels.view();

    std::vector<ContributorList> lists(static_cast<std::size_t>(targetWidth));
    buildContributorLists(source.width, targetWidth, filter, lists.data());
    FirstPassTiming timing;
    timing.picksOnly = true;
    for (const ContributorList& list : lists) {
        timing.contributorsPerColumn += list.count;
        timing.picksOnly = timing.picksOnly && picksOneSource(list);
    }
    timing.contributorsPerColumn /= targetWidth;

    const AxisGeometry geometry = axisGeometry(source.width, targetWidth, filter);
    const std::size_t ringColumns = conversionRingColumns(source.width, geometry.halfWidth);
    const PassSet& passes = passesFor(EnginePath::avx2);
    const Doubles ring = alignedDoubles(passes.scratchDoubles(ringColumns));
    const Doubles cells = alignedDoubles(static_cast<std::size_t>(targetWidth) * 3 * groupRows);
    if (!timing.picksOnly && ring && cells) {
        const IntermediateBuffer intermediate{cells.get(), targetWidth, groupRows};
        double best = 1e300;
        for (int round = 0; round < rounds; ++round) {
            const auto start = std::chrono::steady_clock::now();
            passes.horizontal(source, lists.data(), intermediate, ConversionRing{ring.get(), ringColumns});
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (seconds < best) best = seconds;
        }
        // The divisor is the column count alone, so the figure covers all eight rows: 4
        // microseconds over 1000 columns give 4 ns.
        timing.nanosecondsPerColumn = best * 1e9 / targetWidth;
    }
    // Reached without buffers too, since the lists were built before the buffers were asked for.
    releaseContributorLists(lists.data(), targetWidth);
    return timing;
}

}  // namespace zrv::bench
