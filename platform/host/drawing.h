#pragma once
// What the graphics object's "DrawPicture" does: the source rectangle sx, sy, sw, sh of the picture
// drawn into the rectangle x, y, dw, dh of the graphics object's own picture, nearest neighbour
// where the sizes differ, converting depths, clipped to both pictures.
#include <cstdint>

#include "abi/host_interface.h"

namespace zrv::host {

void drawPicture(HostObject graphics, HostObject picture, std::int32_t x, std::int32_t y, std::int32_t dw,
                 std::int32_t dh, std::int32_t sx, std::int32_t sy, std::int32_t sw, std::int32_t sh);

}  // namespace zrv::host
