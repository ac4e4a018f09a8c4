#pragma once
// WebP through libwebp, from and to memory: RGB or RGBA (WebP holds no grey), lossy or lossless; the
// ICCP, EXIF and XMP chunks travel in the image's metadata. Animations are refused.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image.h"
#include "image_files.h"

namespace zrvscale {

inline constexpr std::int32_t largestWebpSide = 16383;

bool isWebp(const std::uint8_t* data, std::size_t size);  // RIFF....WEBP
bool decodeWebp(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, Image& image, std::string& error);
// RGB (3 channels) or RGBA (4): lossless with settings.lossless, otherwise lossy at settings.quality.
bool encodeWebp(const Image& image, const EncodeSettings& settings, std::vector<std::uint8_t>& out, std::string& error,
                std::vector<std::string>* notes = nullptr);

}  // namespace zrvscale
