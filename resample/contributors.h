#pragma once
// Contributor lists: for each target index along one axis, the source indices that feed it and
// their kernel weights, built once per axis and call from a filter.
#include <cstdint>

#include "filters.h"

namespace zrv {

struct Contributor {
    double weight;  // the kernel's own value: not normalised, never 0.0
    int32_t sourceIndex;
};

// The contributors of one target column or row, in strictly ascending sourceIndex (the vector
// first pass relies on it to find lists of consecutive columns). A list whose storage
// could not be allocated has no contributors, count 0 and weightSum 0.0.
struct ContributorList {
    Contributor* contributors;
    int32_t count;
    double weightSum;
};

// One axis's scale and the half-width w of its window: S when magnifying (scale 1 included),
// S / scale when minifying.
struct AxisGeometry {
    double scale;
    bool minifying;
    double halfWidth;
};
AxisGeometry axisGeometry(int32_t sourceCount, int32_t targetCount, const FilterSpec& filter);

// The source indices a target index's list may take, from `first` to `last` (none when last <
// first): the window trunc(c - w) .. trunc(c + w) around its centre c, cut to the source. Both
// bounds never decrease as the target index grows.
struct CandidateRange {
    double centre;
    int32_t first, last;
};
CandidateRange candidateRange(const AxisGeometry& geometry, int32_t sourceCount, int32_t targetIndex);

// The most contributors a list of that axis can hold, 2 * trunc(w) + 2 (each list's storage is
// taken for that many), or -1 when it does not fit a 32-bit integer (every list is then empty).
int32_t listCapacity(double halfWidth);

// Fills lists[0 .. targetCount-1] for one axis. Never fails as a whole: a list whose storage
// cannot be allocated is left empty.
void buildContributorLists(int32_t sourceCount, int32_t targetCount, const FilterSpec& filter, ContributorList* lists);

// How two lists, such as two consecutive target rows' lists, overlap: the first `lead`
// contributors are the first list's alone, its next `shared` are the second list's first ones
// (the same source indices in the same order), and the second list's others are its alone.
// `paired` is false, and the counts 0, when the lists do not meet that way: one of them empty, no
// index in common, or different indices inside the shared range.
struct ListOverlap {
    int32_t lead = 0, shared = 0;
    bool paired = false;
};
ListOverlap overlapOf(const ContributorList& first, const ContributorList& second);

// Whether two lists hold the same contributors, weights in the same order (and so the same weight
// sum) and the second's source indices those of the first moved by `shift`. With no shift they
// give the same values from the same data; at the same width, the lists of neighbouring columns
// away from the edges are each other's moved by 1.
bool sameContributors(const ContributorList& first, const ContributorList& second, int32_t shift = 0);

// Whether a list picks one source index alone with weight 1.0 (Box when magnifying; Triangle, Box
// and Bicubic at the same size). Such a list gives each value back unchanged: 0.0 + v * 1.0 is v,
// and dividing by the weight sum of 1.0 returns it.
bool picksOneSource(const ContributorList& list);

// Gives back the storage of lists[0 .. targetCount-1]; the array itself stays the caller's.
void releaseContributorLists(ContributorList* lists, int32_t targetCount);

}  // namespace zrv
