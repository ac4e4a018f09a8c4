#pragma once
// Pictures of the stand-in host with known pixels, and what the engine makes of the same pixels
// run directly, for comparing the plug-in's results byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/host/host_runtime.h"
#include "resample/resampler.h"
#include "tests/support/pixel_fixtures.h"

namespace zrv::testing {

using host::PictureKind;

// Red, green, blue per pixel, rows packed.
struct RGBImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> rgb;

    bool operator==(const RGBImage&) const = default;
};

// A pattern in which neighbouring pixels and channels differ, so that any misplaced row, column or
// channel shows.
inline RGBImage patternImage(std::int32_t width, std::int32_t height) {
    RGBImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &image.rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            p[0] = static_cast<std::uint8_t>(x * 53 + y * 17);
            p[1] = static_cast<std::uint8_t>(255 - x * 29 + y * 41);
            p[2] = static_cast<std::uint8_t>((x * y * 13 + 90) ^ (x << 3));
        }
    }
    return image;
}

inline RGBImage blackImage(std::int32_t width, std::int32_t height) {
    return RGBImage{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
}

// A new host picture holding the pattern (converted to the kind's depth); the caller owns it.
inline HostObject makePatternPicture(PictureKind kind, std::int32_t width, std::int32_t height) {
    HostObject picture = host::createPicture(kind, width, height);
    if (picture != nullptr) {
        const RGBImage image = patternImage(width, height);
        host::writePictureRGB(picture, image.rgb.data(), static_cast<std::size_t>(width) * 3);
    }
    return picture;
}

inline RGBImage readImage(HostObject picture) {
    RGBImage image = blackImage(host::pictureWidth(picture), host::pictureHeight(picture));
    host::readPictureRGB(picture, image.rgb.data(), static_cast<std::size_t>(image.width) * 3);
    return image;
}

inline RGBImage readPixelView(const PixelView& view) {
    RGBImage image = blackImage(view.width, view.height);
    for (std::int32_t y = 0; y < view.height; ++y) {
        const std::uint8_t* row = pixelRow(view, y);
        for (std::int32_t x = 0; x < view.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                image.rgb[(static_cast<std::size_t>(y) * view.width + x) * 3 + c] = row[4 * x + 1 + c];
            }
        }
    }
    return image;
}

// The engine run directly on the image as a 32-bit pixel area in memory.
inline RGBImage resampleDirectly(const RGBImage& source, std::int32_t width, std::int32_t height,
                                 const FilterSpec& filter) {
    MemoryPixels pixels(source.width, source.height);
    for (std::int32_t y = 0; y < source.height; ++y) {
        for (std::int32_t x = 0; x < source.width; ++x) {
            const std::uint8_t* p = &source.rgb[(static_cast<std::size_t>(y) * source.width + x) * 3];
            pixels.set(x, y, p[0], p[1], p[2]);
        }
    }
    MemoryTarget target = resampleToMemory(pixels, width, height, filter);
    if (target.finishCalls != 1) return RGBImage{};
    return readPixelView(target.pixels.view());
}

inline const char* kindName(PictureKind kind) {
    switch (kind) {
        case PictureKind::world32:
            return "World32";
        case PictureKind::world16:
            return "World16";
        case PictureKind::world8:
            return "World8";
        case PictureKind::otherForm:
            return "OtherForm";
    }
    return "Unknown";
}

inline int countOf(const std::vector<std::string>& log, const std::string& name) {
    int n = 0;
    for (const std::string& entry : log) n += entry == name;
    return n;
}

}  // namespace zrv::testing
