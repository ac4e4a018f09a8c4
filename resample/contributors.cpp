/*
 * Turns one axis's sizes and a filter into weighted source lists, and compares finished lists. The
 * geometry is worked out once per axis: its half-width fixes both the capacity of each list and
 * the candidate range around each target centre. Building then runs the kernel over that range and
 * keeps the nonzero weights in ascending source order. Each list owns its storage from the build
 * until releaseContributorLists; the comparing functions only read.
 */
#include "contributors.h"

#include <cmath>
#include <limits>

#include "allocation.h"

namespace zrv {

namespace {

// The candidate range trunc(c - w) .. trunc(c + w), cut to the source. The comparisons are made on
// the doubles so that no conversion can overflow; they pick the same bounds as converting first.
int32_t firstCandidate(double lowEdge) { return lowEdge < 0.0 ? 0 : static_cast<int32_t>(lowEdge); }

// An edge at or past the source's end gives the last index; below it truncation is enough: with 10
// sources, 9.7 gives 9 and 10.0 gives 9 as well.
int32_t lastCandidate(double highEdge, int32_t sourceCount) {
    return highEdge >= static_cast<double>(sourceCount) ? sourceCount - 1 : static_cast<int32_t>(highEdge);
}

// Bounds the two stack arrays of a batch however wide the window is: 150 candidates go as 64, 64
// and 22.
constexpr int32_t candidateBatch = 64;

void makeEmpty(ContributorList& list) {
    list.count = 0;
    list.weightSum = 0.0;
}

}  // namespace

// At scale 0.5 with half-width 2, target 0 has its centre at 0.5 / 0.5 = 1.0, so the window -1 to
// 3 is cut to sources 0 to 3.
CandidateRange candidateRange(const AxisGeometry& geometry, int32_t sourceCount, int32_t targetIndex) {
    const double centre = (static_cast<double>(targetIndex) + 0.5) / geometry.scale;
    return {centre, firstCandidate(centre - geometry.halfWidth),
            lastCandidate(centre + geometry.halfWidth, sourceCount)};
}

int32_t listCapacity(double halfWidth) {
    const double capacity = 2.0 * std::trunc(halfWidth) + 2.0;
    // Written as a negated test so that NaN takes the -1 branch too, before the conversion below
    // could go out of range.
    if (!(capacity <= static_cast<double>(std::numeric_limits<int32_t>::max()))) {
        return -1;
    }
    return static_cast<int32_t>(capacity);
}

AxisGeometry axisGeometry(int32_t sourceCount, int32_t targetCount, const FilterSpec& filter) {
    const double scale = static_cast<double>(targetCount) / static_cast<double>(sourceCount);
    const bool minifying = scale < 1.0;
    return AxisGeometry{scale, minifying, minifying ? filter.support / scale : filter.support};
}

void buildContributorLists(int32_t sourceCount, int32_t targetCount, const FilterSpec& filter, ContributorList* lists) {
    const AxisGeometry geometry = axisGeometry(sourceCount, targetCount, filter);
    const auto [scale, minifying, halfWidth] = geometry;
    const int32_t capacity = listCapacity(halfWidth);

    for (int32_t i = 0; i < targetCount; ++i) {
        ContributorList& list = lists[i];
        // Emptied before the allocation, so a list whose request fails is already valid when the
        // loop moves on. Storage a list held before is overwritten here, not freed.
        makeEmpty(list);
        list.contributors =
            capacity < 0 ? nullptr
                         : static_cast<Contributor*>(allocateZeroed(static_cast<std::size_t>(capacity),
                                                                    sizeof(Contributor), AllocationKind::listStorage));
        if (list.contributors == nullptr) {
            continue;
        }

        const auto [centre, lo, hi] = candidateRange(geometry, sourceCount, i);
        // The candidates' kernel values a batch at a time, then taken in candidate order.
        for (int64_t first = lo; first <= hi; first += candidateBatch) {
            // The 64-bit loop index lets the last step go past hi without overflowing.
            const int32_t n = static_cast<int32_t>(hi - first + 1 < candidateBatch ? hi - first + 1 : candidateBatch);
            double arguments[candidateBatch], values[candidateBatch];
            for (int32_t m = 0; m < n; ++m) {
                // Source i has its centre at i + 0.5: at the same size target 3 is centred on 3.5,
                // and source 3 lies at distance 0.
                const double distance = (centre - static_cast<double>(first + m)) - 0.5;
                // Minifying widens the window by 1 / scale, so distances shrink back to the
                // kernel's own units: 1.5 at scale 0.5 becomes 0.75.
                arguments[m] = minifying ? distance * scale : distance;
            }
            if (filter.kernels != nullptr) {
                filter.kernels(arguments, values, static_cast<std::size_t>(n));
            } else {
                for (int32_t m = 0; m < n; ++m) values[m] = filter.kernel(arguments[m]);
            }
            for (int32_t m = 0; m < n; ++m) {
                const double k = values[m];
                // The range can hold more candidates than the list has places. Triangle from 29 to
                // 10 has half-width 2.9 and capacity 6, yet target 1 has candidates 1 to 7; source
                // 7 weighs 0.0 and is dropped.
                if (k != 0.0 && list.count < capacity) {
                    list.contributors[list.count] = Contributor{k, static_cast<int32_t>(first + m)};
                    ++list.count;
                    list.weightSum = list.weightSum + k;
                }
            }
        }
    }
}

void releaseContributorLists(ContributorList* lists, int32_t targetCount) {
    for (int32_t i = 0; i < targetCount; ++i) {
        if (lists[i].contributors != nullptr) {
            releaseAllocation(lists[i].contributors);
            // Makes a second release harmless; count and weightSum keep their old values, so the
            // list must not be read afterwards.
            lists[i].contributors = nullptr;
        }
    }
}

ListOverlap overlapOf(const ContributorList& first, const ContributorList& second) {
    if (first.count == 0 || second.count == 0) return {};
    const int32_t secondStart = second.contributors[0].sourceIndex;
    // Sources 3 to 8 against 5 to 10 give lead 2 and shared 4.
    int32_t lead = 0;
    while (lead < first.count && first.contributors[lead].sourceIndex < secondStart) ++lead;
    const int32_t shared = first.count - lead;
    // Nothing shared means the first list ends before the second starts; more shared than the
    // second holds means it runs on past the second's end.
    if (shared == 0 || shared > second.count) return {};
    for (int32_t k = 0; k < shared; ++k)
        if (first.contributors[lead + k].sourceIndex != second.contributors[k].sourceIndex) return {};
    return ListOverlap{lead, shared, true};
}

bool picksOneSource(const ContributorList& list) {
    return list.count == 1 && list.contributors[0].weight == 1.0 && list.weightSum == 1.0;
}

// Two empty lists match at any shift.
bool sameContributors(const ContributorList& first, const ContributorList& second, int32_t shift) {
    if (first.count != second.count) return false;
    for (int32_t k = 0; k < first.count; ++k) {
        const Contributor& a = first.contributors[k];
        const Contributor& b = second.contributors[k];
        if (b.sourceIndex - a.sourceIndex != shift || a.weight != b.weight) return false;
    }
    return true;
}

}  // namespace zrv
