#pragma once
#include <cstdint>

#include "filters.h"

namespace zrv {

struct Contributor {
    double weight;  // the kernel's own value: not normalised, never 0.0
    int32_t sourceIndex;
};

// The contributors of one target column or row, in ascending sourceIndex. A list whose storage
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

// Fills lists[0 .. targetCount-1] for one axis. Never fails as a whole: a list whose storage
// cannot be allocated is left empty.
void buildContributorLists(int32_t sourceCount, int32_t targetCount, const FilterSpec& filter,
                           ContributorList* lists);

// Gives back the storage of lists[0 .. targetCount-1]; the array itself stays the caller's.
void releaseContributorLists(ContributorList* lists, int32_t targetCount);

}  // namespace zrv
