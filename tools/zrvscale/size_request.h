#pragma once
// The requested output size and how it becomes a width and height for one source.
#include <cstdint>
#include <string>

namespace zrvscale {

inline constexpr std::int32_t largestSide = 32767;  // a picture's bounds are 16-bit

struct SizeRequest {
    enum class Kind { exact, width, height, percent, fit };
    Kind kind = Kind::exact;
    std::int32_t width = 0;   // exact, width, fit
    std::int32_t height = 0;  // exact, height, fit
    // percent as an exact fraction: percentNumerator / percentDenominator percent.
    std::int64_t percentNumerator = 0;
    std::int64_t percentDenominator = 1;
    // A trailing '>': never enlarge; no side of the result exceeds the source's.
    bool shrinkOnly = false;
};

// "WxH", "Wx", "xH" or "N%" (N may have up to four decimals), each optionally followed by '>' (only
// shrink, as ImageMagick's geometry has it). False, with the reason, for a size that is malformed or
// impossible for every source: a side of 0 or more than 32767, or a percentage of 0.
bool parseSize(const std::string& text, SizeRequest& request, std::string& error);
// --fit's "WxH" or "WxH>": both sides required.
bool parseFitBox(const std::string& text, SizeRequest& request, std::string& error);

// The target size for a source of sourceWidth x sourceHeight. A kept aspect ratio rounds to the
// nearest pixel (halves up) and never goes below 1. With shrinkOnly each side is at most the source's:
// a source already within the size keeps its own. False, with the reason, when a side would exceed
// 32767.
bool resolveSize(const SizeRequest& request, std::int32_t sourceWidth, std::int32_t sourceHeight, std::int32_t& width,
                 std::int32_t& height, std::string& error);

}  // namespace zrvscale
