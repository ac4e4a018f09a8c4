/*
 * Tests a header's declared size against the reader's limits, then leaves the last word to the
 * caller's admit hook, if set.
 */
#include "image.h"

namespace zrvscale {

bool admitDeclaredSize(std::int64_t width, std::int64_t height, int channels, const ReadLimits& limits,
                       std::string& error) {
    const std::string declared = std::to_string(width) + "x" + std::to_string(height);
    if (width <= 0 || height <= 0) {
        error = "the header declares an empty image (" + declared + ")";
        return false;
    }
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > limits.maxPixels) {
        error = "the header declares " + declared + " pixels, more than --max-pixels (" +
                std::to_string(limits.maxPixels) + ")";
        return false;
    }
    // A long thin image can pass the pixel count yet fail here: by default 40000x100 is only
    // 4000000 pixels, but 40000 exceeds 32767.
    if (width > limits.maxSide || height > limits.maxSide) {
        error = "the image is " + declared + "; a picture holds at most " +
                std::to_string(limits.maxSide) + " pixels on a side";
        return false;
    }
    if (limits.admit) {
        // Narrowing loses nothing, since both sides are now positive and within maxSide, itself
        // 32-bit.
        return limits.admit(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                            channels, error);
    }
    return true;
}

}  // namespace zrvscale
