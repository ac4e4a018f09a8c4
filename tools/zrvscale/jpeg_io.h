#pragma once
// JPEG through libjpeg-turbo, from and to memory. Grey stays grey, everything else is read as RGB;
// the APP1 Exif and XMP segments, APP2 ICC_PROFILE, COM comments and JFIF's density travel in the
// image's metadata. A truncated or
// corrupt entropy stream is an error, not a picture padded with grey.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image.h"
#include "image_files.h"

namespace zrvscale {

bool decodeJpeg(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, Image& image, std::string& error);

// Grey (1 channel) or RGB (3 channels), with the settings' quality, chroma subsampling and
// progressive scans. EXIF or XMP larger than one APP1 segment holds is left out, with a note.
bool encodeJpeg(const Image& image, const EncodeSettings& settings, std::vector<std::uint8_t>& out, std::string& error,
                std::vector<std::string>* notes = nullptr);

}  // namespace zrvscale
