#pragma once
// The decoded picture as zrvscale holds it between reading and writing: 8-bit channels, rows packed
// without padding, 1 (grey), 2 (grey + alpha), 3 (RGB) or 4 (RGBA) channels per pixel.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zrvscale {

// Carried from input to output untouched, so colours and orientation stay right.
struct Metadata {
    std::vector<std::uint8_t> iccProfile;
    std::vector<std::uint8_t> exif;  // the TIFF structure, without JPEG's "Exif\0\0" prefix
};

struct Image {
    std::int32_t width = 0;
    std::int32_t height = 0;
    int channels = 0;
    std::vector<std::uint8_t> pixels;
    Metadata metadata;
    std::vector<std::string> notes;  // what the reader changed, e.g. 16 bits reduced to 8
};

inline bool hasAlpha(const Image& image) { return image.channels == 2 || image.channels == 4; }
inline bool isGrey(const Image& image) { return image.channels <= 2; }

// What a reader may spend. The declared size is checked against these before any pixel memory is
// taken; admit, when set, is then asked too (zrvscale reserves the job's memory there).
struct ReadLimits {
    std::uint64_t maxPixels = 268435456;  // 16384 x 16384
    std::int32_t maxSide = 32767;         // the largest side a picture can hold
    std::function<bool(std::int32_t width, std::int32_t height, int channels, std::string& error)> admit;
};

// The checks every reader makes once the header is read; false with the reason in error.
bool admitDeclaredSize(std::int64_t width, std::int64_t height, int channels, const ReadLimits& limits,
                       std::string& error);

}  // namespace zrvscale
