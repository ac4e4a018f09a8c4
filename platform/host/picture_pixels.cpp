// Pixel access and depth conversion. 32-bit: byte 0 unused (written 0), bytes 1 to 3 red, green,
// blue. 16-bit: 5 bits per channel, red highest, in the machine's byte order. 8-bit: red and green
// 3 bits, blue 2 bits, red highest. Narrowing keeps the high bits; widening repeats them, so
// black and white survive every depth.
#include "platform/host/picture_pixels.h"

#include <cstring>

#include "platform/gworld/gworld_control.h"

namespace zrv::host {

namespace {

std::uint8_t expand5(unsigned v) { return static_cast<std::uint8_t>((v << 3) | (v >> 2)); }
std::uint8_t expand3(unsigned v) { return static_cast<std::uint8_t>((v << 5) | (v << 2) | (v >> 1)); }
std::uint8_t expand2(unsigned v) { return static_cast<std::uint8_t>(v * 0x55); }

std::uint8_t* pixelAddress(const HeldPixels& held, std::int32_t x, std::int32_t y) {
    const int bytesPerPixel = held.depth / 8;
    return held.base + static_cast<std::size_t>(y) * static_cast<std::size_t>(held.rowBytes) +
           static_cast<std::size_t>(x) * bytesPerPixel;
}

}  // namespace

bool holdPixels(HostObject picture, HeldPixels& held, PixelRoute route) {
    held = HeldPixels{};
    if (!isPicture(picture)) {
        return false;
    }
    held.width = picture->width;
    held.height = picture->height;
    if (picture->kind == PictureKind::otherForm) {
        held.base = picture->rgb.data();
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
        UnlockPixels(pixMap);
        return false;
    }
    held.pixMap = pixMap;
    held.base = base;
    held.rowBytes = GetPixRowBytes(pixMap);
    return true;
}

void letGoPixels(HeldPixels& held) {
    if (held.pixMap != nullptr) {
        UnlockPixels(held.pixMap);
    }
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
            const auto v = static_cast<std::uint16_t>(((rgb[0] >> 3) << 10) | ((rgb[1] >> 3) << 5) | (rgb[2] >> 3));
            std::memcpy(p, &v, 2);
            break;
        }
        case 8:
            p[0] = static_cast<std::uint8_t>((rgb[0] & 0xE0) | ((rgb[1] >> 5) << 2) | (rgb[2] >> 6));
            break;
    }
}

namespace {

// Visits every pixel of the picture with the matching 3-byte cell of the caller's rows.
template <typename Byte, typename Visit>
bool visitPictureRGB(HostObject picture, Byte* rgb, std::size_t rowBytes, Visit visit) {
    if (rgb == nullptr || !isPicture(picture) || rowBytes < static_cast<std::size_t>(picture->width) * 3) {
        return false;
    }
    HeldPixels held;
    if (!holdPixels(picture, held, PixelRoute::direct)) {
        return false;
    }
    for (std::int32_t y = 0; y < held.height; ++y) {
        Byte* row = rgb + static_cast<std::size_t>(y) * rowBytes;
        for (std::int32_t x = 0; x < held.width; ++x) {
            visit(held, x, y, row + static_cast<std::size_t>(x) * 3);
        }
    }
    letGoPixels(held);
    return true;
}

}  // namespace

bool writePictureRGB(HostObject picture, const std::uint8_t* rgb, std::size_t rowBytes) {
    return visitPictureRGB(picture, rgb, rowBytes, writePixel);
}

bool readPictureRGB(HostObject picture, std::uint8_t* rgb, std::size_t rowBytes) {
    return visitPictureRGB(picture, rgb, rowBytes, readPixel);
}

}  // namespace zrv::host
