#pragma once
// The memory a call of the engine must touch, with no arithmetic, in the vector paths' order: the
// fresh zero-filled intermediate buffer taken, a fresh target of the graphics-world stand-in
// created, then the target written one row after the other, each row after loading one
// intermediate row (the least that a row which does not repeat the row above can read), and each
// intermediate row filled from its source row just before the first target row that reads it,
// and the intermediate's pages above the row read moved ahead to hold the next rows, as the
// engine's are.
// No call whose rows all differ (Triangle's, when magnifying) can go below this on this machine,
// since the buffers and their order are the engine's own. AVX2 only.
#include <cstdint>

#include "resample/pixel_view.h"

namespace zrv::bench {

// One such call from source to a targetWidth x targetHeight target; false when a buffer could not
// be had.
bool touchMemoryOfCall(const PixelView& source, int32_t targetWidth, int32_t targetHeight);

}  // namespace zrv::bench
