#pragma once
// A picture's pixels as the host reaches them: a world picture's through the graphics-world calls
// (locked while held), an other-form picture's in memory; each pixel read or written as red,
// green and blue levels, converted from and to the picture's depth.
#include <cstdint>

#include "platform/host/host_objects.h"

namespace zrv::host {

struct HeldPixels {
    PixMapHandle pixMap = nullptr;  // null for an other-form picture
    std::uint8_t* base = nullptr;
    long rowBytes = 0;
    int depth = 0;  // 32, 16, 8, or 24 for the other form's packed RGB
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// How the host reaches a world picture's pixels: through the system's calls, as its drawing does
// (observed and failable like the plug-in's), or directly, for preparing and inspecting pictures
// (writePictureRGB, readPictureRGB) without entering the log or using up a fault.
enum class PixelRoute { systemCalls, direct };

// False, with nothing left locked, when the picture's pixels can't be reached.
bool holdPixels(HostObject picture, HeldPixels& held, PixelRoute route);
void letGoPixels(HeldPixels& held);

void readPixel(const HeldPixels& held, std::int32_t x, std::int32_t y, std::uint8_t rgb[3]);
void writePixel(const HeldPixels& held, std::int32_t x, std::int32_t y, const std::uint8_t rgb[3]);

}  // namespace zrv::host
