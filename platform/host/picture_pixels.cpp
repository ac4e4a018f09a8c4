// Pixel access and depth conversion. 32-bit: byte 0 unused (written 0), bytes 1 to 3 red, green,
// blue. 16-bit: 5 bits per channel, red highest, in the machine's byte order. 8-bit: red and green
// 3 bits, blue 2 bits, red highest. Narrowing keeps the high bits; widening repeats them, so
// black and white survive every depth.
#include "platform/host/picture_pixels.h"

#include <cstring>

#include "platform/gworld/gworld_control.h"

namespace zrv::host {

namespace {

// Gives access to a picture's pixels whatever its depth, and converts between that depth and
// 3-byte RGB. holdPixels fills a HeldPixels with base, row distance and depth, readPixel and
// writePixel work from it, and letGoPixels must follow to undo any lock. The lock route goes
// through the graphics-world calls, while the direct route takes no lock. The whole-picture copies
// use the direct route and pass the held pixels to writeRows or readRows.
std::uint8_t expand5(unsigned v) { return static_cast<std::uint8_t>((v << 3) | (v >> 2)); }
// The three bits are repeated to fill the byte: 5 (101) becomes 160 | 20 | 2 = 182 (10110110), and
// 7 becomes 255.
std::uint8_t expand3(unsigned v) { return static_cast<std::uint8_t>((v << 5) | (v << 2) | (v >> 1)); }
// Multiplying by 0x55 copies the two bits four times: 2 gives 170 and 3 gives 255.
std::uint8_t expand2(unsigned v) { return static_cast<std::uint8_t>(v * 0x55); }

// Does not check x and y, so callers must stay inside the picture. At 16 bits with rowBytes 16,
// the pixel at x 3, y 2 lies at 2 * 16 + 3 * 2 = 38.
std::uint8_t* pixelAddress(const HeldPixels& held, std::int32_t x, std::int32_t y) {
    const int bytesPerPixel = held.depth / 8;
    return held.base + static_cast<std::size_t>(y) * static_cast<std::size_t>(held.rowBytes) +
           static_cast<std::size_t>(x) * bytesPerPixel;
}

}  // namespace

bool holdPixels(HostObject picture, HeldPixels& held, PixelRoute route) {
    // Cleared first, so that after a failure pixMap is null and letGoPixels has nothing to unlock.
    held = HeldPixels{};
    if (!isPicture(picture)) {
        return false;
    }
    held.width = picture->width;
    held.height = picture->height;
    if (picture->kind == PictureKind::otherForm) {
        held.base = picture->rgb.data();
        // Other-form rows are packed without padding, at 3 bytes per pixel.
        held.rowBytes = static_cast<long>(picture->width) * 3;
        held.depth = 24;
        return true;
    }
    held.depth = depthOfKind(picture->kind);
    if (route == PixelRoute::direct) {
        held.base = reinterpret_cast<std::uint8_t*>(zrvGWorldInspectPixels(picture->world, &held.rowBytes));
        return held.base != nullptr;
    }
    PixMapHandle pixMap = GetGWorldPixMap(picture->world);
    if (pixMap == nullptr || !LockPixels(pixMap)) {
        return false;
    }
    auto* base = reinterpret_cast<std::uint8_t*>(GetPixBaseAddr(pixMap));
    if (base == nullptr) {
        // pixMap is not yet stored in held, so letGoPixels could not undo this lock later.
        UnlockPixels(pixMap);
        return false;
    }
    // A pixMap that is set marks a lock to be undone; the other routes leave it null.
    held.pixMap = pixMap;
    held.base = base;
    held.rowBytes = GetPixRowBytes(pixMap);
    return true;
}

void letGoPixels(HeldPixels& held) {
    if (held.pixMap != nullptr) {
        UnlockPixels(held.pixMap);
    }
    // Clearing pixMap means a second call does not unlock again.
    held = HeldPixels{};
}

void readPixel(const HeldPixels& held, std::int32_t x, std::int32_t y, std::uint8_t rgb[3]) {
    const std::uint8_t* p = pixelAddress(held, x, y);
    switch (held.depth) {
        case 32:
            std::memcpy(rgb, p + 1, 3);
            break;
        case 24:
            std::memcpy(rgb, p, 3);
            break;
        case 16: {
            std::uint16_t v;
            // Copied bytewise, so the address needs no 16-bit alignment; the value is in the
            // machine's own byte order, as writePixel stores it.
            std::memcpy(&v, p, 2);
            rgb[0] = expand5((v >> 10) & 0x1F);
            rgb[1] = expand5((v >> 5) & 0x1F);
            rgb[2] = expand5(v & 0x1F);
            break;
        }
        case 8:
            rgb[0] = expand3(p[0] >> 5);
            rgb[1] = expand3((p[0] >> 2) & 0x7);
            rgb[2] = expand2(p[0] & 0x3);
            break;
    }
}

void writePixel(const HeldPixels& held, std::int32_t x, std::int32_t y, const std::uint8_t rgb[3]) {
    std::uint8_t* p = pixelAddress(held, x, y);
    switch (held.depth) {
        case 32:
            p[0] = 0;
            std::memcpy(p + 1, rgb, 3);
            break;
        case 24:
            std::memcpy(p, rgb, 3);
            break;
        case 16: {
            // For 200, 100, 50 the channels become 25, 12 and 6, packed as 25600 + 384 + 6 =
            // 25990. Reading that back gives 206, 99, 49.
            const auto v = static_cast<std::uint16_t>(((rgb[0] >> 3) << 10) | ((rgb[1] >> 3) << 5) | (rgb[2] >> 3));
            std::memcpy(p, &v, 2);
            break;
        }
        case 8:
            // For 200, 100, 50 this is 192 | 12 | 0 = 204, which reads back as 219, 109, 0.
            p[0] = static_cast<std::uint8_t>((rgb[0] & 0xE0) | ((rgb[1] >> 5) << 2) | (rgb[2] >> 6));
            break;
    }
}

namespace {

// Whole rows between the caller's packed RGB and a held picture. The 32-bit world (what zrvscale
// and the method's targets use) and the other form's rows get loops of their own, without a switch
// on depth per pixel; 16 and 8 bits go through writePixel and readPixel. Each gives the bytes the
// per-pixel functions give.
void writeRows(const HeldPixels& held, const std::uint8_t* rgb, std::size_t rowBytes) {
    const std::size_t cells = static_cast<std::size_t>(held.width) * 3;
    for (std::int32_t y = 0; y < held.height; ++y) {
        // Both sides step by their own row distance, so padding at the end of a row is skipped and
        // never written.
        const std::uint8_t* in = rgb + static_cast<std::size_t>(y) * rowBytes;
        std::uint8_t* out = held.base + static_cast<std::size_t>(y) * static_cast<std::size_t>(held.rowBytes);
        if (held.depth == 32) {
            for (std::int32_t x = 0; x < held.width; ++x, in += 3, out += 4) {
                out[0] = 0;
                out[1] = in[0];
                out[2] = in[1];
                out[3] = in[2];
            }
        } else if (held.depth == 24) {
            std::memcpy(out, in, cells);
        } else {
            for (std::int32_t x = 0; x < held.width; ++x) writePixel(held, x, y, in + static_cast<std::size_t>(x) * 3);
        }
    }
}

void readRows(const HeldPixels& held, std::uint8_t* rgb, std::size_t rowBytes) {
    const std::size_t cells = static_cast<std::size_t>(held.width) * 3;
    for (std::int32_t y = 0; y < held.height; ++y) {
        std::uint8_t* out = rgb + static_cast<std::size_t>(y) * rowBytes;
        const std::uint8_t* in = held.base + static_cast<std::size_t>(y) * static_cast<std::size_t>(held.rowBytes);
        if (held.depth == 32) {
            for (std::int32_t x = 0; x < held.width; ++x, in += 4, out += 3) {
                // Byte 0 of the 32-bit pixel is skipped; the output has no place for it.
                out[0] = in[1];
                out[1] = in[2];
                out[2] = in[3];
            }
        } else if (held.depth == 24) {
            std::memcpy(out, in, cells);
        } else {
            for (std::int32_t x = 0; x < held.width; ++x) readPixel(held, x, y, out + static_cast<std::size_t>(x) * 3);
        }
    }
}

// Holds the picture's pixels for the whole copy when the caller's rows fit it.
template <typename Byte, typename CopyRows>
bool copyPictureRGB(HostObject picture, Byte* rgb, std::size_t rowBytes, CopyRows copyRows) {
    // isPicture has to come before the width is read. A picture 10 pixels wide needs rowBytes of
    // at least 30; a larger value means padded rows. Byte is const for writing and plain for
    // reading, so one template serves both directions.
    if (rgb == nullptr || !isPicture(picture) || rowBytes < static_cast<std::size_t>(picture->width) * 3) {
        return false;
    }
    HeldPixels held;
    if (!holdPixels(picture, held, PixelRoute::direct)) {
        return false;
    }
    copyRows(held, rgb, rowBytes);
    letGoPixels(held);
    return true;
}

}  // namespace

bool writePictureRGB(HostObject picture, const std::uint8_t* rgb, std::size_t rowBytes) {
    return copyPictureRGB(picture, rgb, rowBytes, writeRows);
}

bool readPictureRGB(HostObject picture, std::uint8_t* rgb, std::size_t rowBytes) {
    return copyPictureRGB(picture, rgb, rowBytes, readRows);
}

bool worldPictureRows(HostObject picture, std::uint8_t*& base, std::size_t& rowBytes) {
    HeldPixels held;
    // The kind is tested separately because holdPixels also succeeds for the other depths, whose
    // rows do not have 4 bytes per pixel. base and rowBytes stay untouched on failure.
    if (!isPicture(picture) || picture->kind != PictureKind::world32 ||
        !holdPixels(picture, held, PixelRoute::direct)) {
        return false;
    }
    base = held.base;
    rowBytes = static_cast<std::size_t>(held.rowBytes);
    // The direct route took no lock, so base stays usable after this. It points into the world's
    // own memory, not a copy, and must not be used once that world is disposed of.
    letGoPixels(held);
    return true;
}

}  // namespace zrv::host
