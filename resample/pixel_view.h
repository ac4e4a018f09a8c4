#pragma once
// A locked area of 32-bit pixels, addressed row by row through its row bytes.
#include <cstddef>
#include <cstdint>

namespace zrv {

// A locked area of 32-bit pixels. Byte 0 of a pixel is unused (written as 0), bytes 1 to 3 are red,
// green and blue. Rows are always addressed through rowBytes, which may exceed 4 * width.
struct PixelView {
    int32_t rowBytes;
    uint8_t* baseAddress;
    int32_t width;
    int32_t height;
    int32_t bytesPerPixel;
};

inline uint8_t* pixelRow(const PixelView& view, int32_t row) {
    return view.baseAddress + static_cast<std::ptrdiff_t>(row) * view.rowBytes;
}

}  // namespace zrv
