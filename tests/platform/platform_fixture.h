#pragma once
// A fresh stand-in host for each test, checked for leftovers at the end, and typed access to the
// entry points as the plug-in reaches them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gworld/gworld_control.h"
#include "platform/host/host_runtime.h"

namespace zrv::testing {

using host::PictureKind;

template <typename Function>
Function entryPoint(const char* name) {
    return reinterpret_cast<Function>(host::resolveEntryPoint(name));
}

class StandIn : public ::testing::Test {
protected:
    void SetUp() override { host::resetHost(); }
    void TearDown() override {
        EXPECT_EQ(host::unbalanced(), "");
        host::resetHost();
    }
};

// Red, green, blue per pixel, rows packed.
using RGB = std::vector<std::uint8_t>;

inline RGB readRGB(HostObject picture) {
    RGB rgb(static_cast<std::size_t>(host::pictureWidth(picture)) * host::pictureHeight(picture) * 3);
    EXPECT_TRUE(host::readPictureRGB(picture, rgb.data(), static_cast<std::size_t>(host::pictureWidth(picture)) * 3));
    return rgb;
}

inline void writeRGB(HostObject picture, const RGB& rgb) {
    ASSERT_TRUE(host::writePictureRGB(picture, rgb.data(), static_cast<std::size_t>(host::pictureWidth(picture)) * 3));
}

// Distinct, non-black colours for each pixel, so a misplaced pixel or channel shows.
inline RGB patternRGB(std::int32_t width, std::int32_t height) {
    RGB rgb;
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            rgb.push_back(static_cast<std::uint8_t>(40 + 50 * x + 7 * y));
            rgb.push_back(static_cast<std::uint8_t>(250 - 30 * y - 3 * x));
            rgb.push_back(static_cast<std::uint8_t>(100 + 20 * x + 60 * y));
        }
    }
    return rgb;
}

inline int countOf(const std::vector<std::string>& log, const std::string& name) {
    int n = 0;
    for (const std::string& entry : log) n += entry == name;
    return n;
}

}  // namespace zrv::testing
