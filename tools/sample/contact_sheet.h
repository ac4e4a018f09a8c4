#pragma once
// One picture comparing the filters. A row per filter, labelled with its mode number and name and
// the default marked, shows its reduction of the test chart magnified by pixel replication (so
// aliasing shows); two details of its enlargement of the chart, the hard edges and the thin lines
// (ringing and blur); a crop of its reduction of the photo-like picture, magnified; and its
// enlargement of the soft transparent edge, a stretch of its rim over a checkerboard. A first row shows the sources the
// same ways. The crop and the edge are at one magnification in every row.
#include <string>
#include <vector>

#include "resample/filter_table.h"
#include "tools/zrvscale/image.h"

namespace zrvscale {

struct SheetSources {
    Image chart;
    Image photo;
    Image edge;  // with alpha
};

struct SheetRow {
    const zrv::FilterEntry* filter;
    Image chartReduced;
    Image chartEnlarged;
    Image photoReduced;
    Image edgeEnlarged;
};

inline constexpr std::int32_t sheetCell = 256;

Image makeContactSheet(const SheetSources& sources, const std::vector<SheetRow>& rows);

}  // namespace zrvscale
