#pragma once
// TIFF through libtiff, from and to memory. The first image of the file is read: 8-bit (16-bit
// reduced, with a note) grey or RGB with an optional alpha sample directly, anything else libtiff
// can show (palette, YCbCr, CMYK, bilevel) through its RGBA interface. ICC profile, XMP, the image
// description (as a comment), resolution and orientation travel in the image's metadata; EXIF is
// neither read nor written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image.h"
#include "image_files.h"

namespace zrvscale {

bool isTiff(const std::uint8_t* data, std::size_t size);  // II*\0, MM\0*, or their BigTIFF forms
bool decodeTiff(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, Image& image, std::string& error);
// Grey or RGB, with or without alpha (unassociated), compressed as asked.
bool encodeTiff(const Image& image, TiffCompression compression, std::vector<std::uint8_t>& out, std::string& error,
                std::vector<std::string>* notes = nullptr);

}  // namespace zrvscale
