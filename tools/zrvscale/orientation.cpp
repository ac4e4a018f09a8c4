/*
 * Rewrites an image's pixels so that the picture is stored the way its orientation value says it
 * should be shown. A table gives, for each orientation, the stored corner where the display starts
 * and the steps through the stored pixels, and one loop then copies whole pixels in display order.
 * The sizes, density and metadata are updated afterwards to match.
 */
#include "orientation.h"

#include <cstddef>
#include <cstring>
#include <utility>

#include "exif.h"

namespace zrvscale {

bool orientationSwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

void applyOrientation(Image& image) {
    const int orientation = image.orientation;
    // Orientation 1 needs no move and other values have no table entry, so the image and its
    // metadata stay as they are.
    if (orientation < 2 || orientation > 8) return;
    const std::ptrdiff_t width = image.width, height = image.height;
    // Where displayed pixel (0, 0) is stored, and how the stored position moves for a step right
    // and a step down on the display.
    struct Walk {
        bool fromRight, fromBottom;
        std::ptrdiff_t rightX, rightY, downX, downY;
    };
    static constexpr Walk walks[9] = {
        {},
        {false, false, 1, 0, 0, 1},
        {true, false, -1, 0, 0, 1},
        {true, true, -1, 0, 0, -1},
        {false, true, 1, 0, 0, -1},
        {false, false, 0, 1, 1, 0},
        {false, true, 0, -1, 1, 0},
        {true, true, 0, -1, -1, 0},
        {true, false, 0, 1, -1, 0},
    };
    const Walk& walk = walks[orientation];
    const std::ptrdiff_t start = (walk.fromBottom ? height - 1 : 0) * width + (walk.fromRight ? width - 1 : 0);
    // The steps are signed because some walks run backwards. For a stored 3x2 picture with
    // orientation 6, start is 3, right is -3 and down is 1, so the shown rows read stored pixels 3
    // 0, 4 1 and 5 2.
    const std::ptrdiff_t right = walk.rightY * width + walk.rightX, down = walk.downY * width + walk.downX;
    const bool swaps = orientationSwapsSides(orientation);
    const std::ptrdiff_t shownWidth = swaps ? height : width, shownHeight = swaps ? width : height;
    const std::size_t channels = static_cast<std::size_t>(image.channels);
    std::vector<std::uint8_t> shown(image.pixels.size());
    std::uint8_t* out = shown.data();
    for (std::ptrdiff_t y = 0; y < shownHeight; ++y) {
        std::ptrdiff_t from = start + y * down;
        for (std::ptrdiff_t x = 0; x < shownWidth; ++x, from += right, out += channels) {
            std::memcpy(out, &image.pixels[static_cast<std::size_t>(from) * channels], channels);
        }
    }
    image.pixels = std::move(shown);
    image.width = static_cast<std::int32_t>(shownWidth);
    image.height = static_cast<std::int32_t>(shownHeight);
    // Both metadata records must say 1 now, or a reader that honours them would turn the picture a
    // second time.
    setExifOrientation(image.metadata.exif, 1);
    image.metadata.orientation = 1;
    image.orientation = 1;
    if (swaps) std::swap(image.metadata.density.x, image.metadata.density.y);
}

}  // namespace zrvscale
