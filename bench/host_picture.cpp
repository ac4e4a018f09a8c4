#include "bench/host_picture.h"

#include <vector>

namespace zrv::bench {

HostObject hostPictureOf(const PhotoPixels& pixels) {
    std::vector<uint8_t> rgb(static_cast<std::size_t>(pixels.width) * pixels.height * 3);
    // Byte 0 of each source pixel is skipped: in row 0, x = 2 reads bytes 9 to 11 and fills rgb 6
    // to 8.
    for (int32_t y = 0; y < pixels.height; ++y)
        for (int32_t x = 0; x < pixels.width; ++x)
            for (int c = 0; c < 3; ++c)
                rgb[(static_cast<std::size_t>(y) * pixels.width + x) * 3 + c] =
                    pixels.bytes[static_cast<std::size_t>(y) * pixels.rowBytes + 4 * x + 1 + c];
    HostObject picture = host::createPicture(host::PictureKind::world32, pixels.width, pixels.height);
    if (picture != nullptr && !host::writePictureRGB(picture, rgb.data(), static_cast<std::size_t>(pixels.width) * 3)) {
        host::releaseObject(picture);
        return nullptr;
    }
    return picture;
}

}  // namespace zrv::bench
