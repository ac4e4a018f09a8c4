#pragma once
// A deterministic photo-like RGB picture for the benchmarks and the comparison with other
// resamplers: smooth shading, fine texture and grain, and hard-edged shapes, so that every filter
// meets both flat areas and edges. The same size always gives the same pixels.
#include <cstdint>
#include <string>
#include <vector>

#include "resample/pixel_view.h"

namespace zrv::bench {

// 32-bit pixels in the engine's layout (byte 0 unused, then red, green, blue), rows padded to a
// multiple of 16 bytes as a graphics world's would be.
struct PhotoPixels {
    int32_t width = 0;
    int32_t height = 0;
    int32_t rowBytes = 0;
    std::vector<uint8_t> bytes;
    PixelView view() { return PixelView{rowBytes, bytes.data(), width, height, 4}; }
};

PhotoPixels makePhotoSource(int32_t width, int32_t height);

// Binary PPM (P6) of the picture's red, green and blue; false when the file cannot be written.
bool writePpm(const PhotoPixels& pixels, const std::string& path);

}  // namespace zrv::bench
