#pragma once
// The few EXIF fields that change with the pixels: the orientation (IFD0's tag 0x0112) and the
// pixel dimensions of the EXIF IFD (0xA002, 0xA003). Read and rewritten in place in the TIFF
// structure, every offset checked against its size; a malformed structure reads as orientation 1
// and is never written.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zrvscale {

// 1 to 8; 1 when the tag is absent, out of range or the structure malformed.
int exifOrientation(const std::vector<std::uint8_t>& exif);
int exifOrientation(const std::uint8_t* exif, std::size_t size);
// Sets the orientation tag where it is present.
void setExifOrientation(std::vector<std::uint8_t>& exif, int orientation);
// Sets PixelXDimension and PixelYDimension where they are present.
void setExifPixelDimensions(std::vector<std::uint8_t>& exif, std::int32_t width, std::int32_t height);

}  // namespace zrvscale
