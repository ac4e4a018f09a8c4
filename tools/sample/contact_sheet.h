#pragma once
// One picture comparing the filters: a row per filter (its label, its reduction magnified by pixel
// replication so aliasing shows, two details of its enlargement, the chart's hard edges and its thin
// lines, so ringing and blur show), under a first row that shows the source the same ways.
#include <string>
#include <vector>

#include "tools/zrvscale/image.h"

namespace zrvscale {

struct SheetRow {
    std::string label;
    Image reduced;
    Image enlarged;
};

inline constexpr std::int32_t sheetCell = 320;

Image makeContactSheet(const Image& source, const std::vector<SheetRow>& rows);

}  // namespace zrvscale
