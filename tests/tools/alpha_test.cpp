// Transparency through the method: pictures of one colour under varying alpha, scaled by the real
// module with every filter, come back as that colour wherever they are visible; alpha is exactly 0
// and 255 where every contributor is; hidden colour never shows.
#include <algorithm>
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "resample/filter_table.h"
#include "tool_fixtures.h"
#include "tools/zrvscale/alpha.h"
#include "tools/zrvscale/plugin_host.h"

namespace zrvscale::testing {
namespace {

struct Rgb {
    std::uint8_t red, green, blue;
};

// The planes scaled through the module and put together, as zrvscale does.
Image scaleWithAlpha(const Image& source, std::int32_t width, std::int32_t height, int mode) {
    static LoadedPlugin plugin;
    std::string error;
    if (!plugin.scale) {
        EXPECT_TRUE(loadPlugin(ZRV_MODULE_PATH, plugin, error)) << error;
    }
    std::vector<std::vector<std::uint8_t>> planes;
    const auto scalePlane = [&](int plane) {
        planes.emplace_back();
        EXPECT_TRUE(scaleThroughPlugin(plugin, planeForScaling(source, plane), source.width, source.height, mode, width,
                                       height, planes.back(), error))
            << error;
    };
    for (int plane = 0; plane < planeCount(source); ++plane) scalePlane(plane);
    if (needsStraightComplement(source, planes)) scalePlane(planeCount(source));
    return assembleScaled(source, width, height, planes, zrv::filterOfMode(mode)->weightSpread);
}

// One colour where alpha is above 0, another beneath alpha 0.
Image pictureOf(std::int32_t width, std::int32_t height, Rgb shown, Rgb hidden,
                const std::function<std::uint8_t(std::int32_t, std::int32_t)>& alpha) {
    Image image = blankImage(width, height, 4);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint8_t* p = pixelAt(image, x, y);
            p[3] = alpha(x, y);
            const Rgb colour = p[3] ? shown : hidden;
            p[0] = colour.red, p[1] = colour.green, p[2] = colour.blue;
        }
    return image;
}

struct AlphaPicture {
    const char* name;
    Image image;
    Rgb shown;
};

std::vector<AlphaPicture> alphaPictures() {
    return {
        // Yellow at half alpha in the middle of blue at alpha 0.
        {"HalfAlphaSquare",
         pictureOf(64, 64, {255, 255, 0}, {0, 0, 255},
                   [](std::int32_t x, std::int32_t y) {
                       return std::uint8_t(x >= 16 && x < 48 && y >= 16 && y < 48 ? 128 : 0);
                   }),
         {255, 255, 0}},
        // A disc whose edge fades out over six pixels, cut out of cyan.
        {"SoftEdgedLogo",
         pictureOf(60, 40, {200, 60, 30}, {0, 255, 255},
                   [](std::int32_t x, std::int32_t y) {
                       const double fromEdge = 16 - std::hypot(x + 0.5 - 30, y + 0.5 - 20);
                       return std::uint8_t(std::lround(std::clamp(fromEdge / 6, 0.0, 1.0) * 255));
                   }),
         {200, 60, 30}},
        // Alpha from 0 to 255 across, over one colour.
        {"AlphaGradient",
         pictureOf(64, 16, {37, 141, 250}, {37, 141, 250},
                   [](std::int32_t x, std::int32_t) { return std::uint8_t(x * 255 / 63); }),
         {37, 141, 250}},
        // A hard-edged opaque disc on alpha 0, whose edges ring when enlarged.
        {"HardEdgedLogo",
         pictureOf(
             30, 24, {255, 20, 0}, {0, 0, 0},
             [](std::int32_t x, std::int32_t y) { return std::uint8_t(std::hypot(x - 15, y - 12) < 9 ? 255 : 0); }),
         {255, 20, 0}},
    };
}

// Where a target pixel's contributors can lie: the filter's window, in source pixels, and one more.
double reach(int mode, std::int32_t source, std::int32_t target) {
    return zrv::filterOfMode(mode)->filter->support * std::max(1.0, static_cast<double>(source) / target) + 1;
}

class UniformColourUnderAlpha : public ::testing::TestWithParam<int> {};

TEST_P(UniformColourUnderAlpha, ComesBackAsThatColour) {
    const int mode = GetParam();
    for (const AlphaPicture& picture : alphaPictures()) {
        const Image& in = picture.image;
        for (const auto& [width, height] : {std::pair{20, 20}, std::pair{23, 9}, std::pair{97, 61}}) {
            const Image out = scaleWithAlpha(in, width, height, mode);
            const std::string where = std::string(picture.name) + " " + zrv::filterOfMode(mode)->name + " to " +
                                      std::to_string(width) + "x" + std::to_string(height);
            const double reachX = reach(mode, in.width, width), reachY = reach(mode, in.height, height);
            const std::uint8_t shown[3] = {picture.shown.red, picture.shown.green, picture.shown.blue};
            for (std::int32_t y = 0; y < height; ++y)
                for (std::int32_t x = 0; x < width; ++x) {
                    const std::uint8_t* p = &out.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
                    const double centreX = (x + 0.5) * in.width / width, centreY = (y + 0.5) * in.height / height;
                    bool allClear = true, allOpaque = true;
                    for (std::int32_t j = std::max(0, int(centreY - reachY));
                         j < std::min(in.height, int(centreY + reachY) + 1); ++j)
                        for (std::int32_t i = std::max(0, int(centreX - reachX));
                             i < std::min(in.width, int(centreX + reachX) + 1); ++i) {
                            const std::uint8_t a = in.pixels[(static_cast<std::size_t>(j) * in.width + i) * 4 + 3];
                            allClear = allClear && a == 0;
                            allOpaque = allOpaque && a == 255;
                        }
                    const std::string at = where + " at " + std::to_string(x) + "," + std::to_string(y);
                    if (allClear) {
                        ASSERT_EQ(p[3], 0) << at;
                    }
                    if (allOpaque) {
                        ASSERT_EQ(p[3], 255) << at;
                    }
                    if (p[3] == 0) {
                        ASSERT_EQ(p[0] | p[1] | p[2], 0) << at;
                        continue;
                    }
                    for (int c = 0; c < 3; ++c) {
                        const int off = std::abs(p[c] - shown[c]);
                        if (shown[c] == 0 || shown[c] == 255) {
                            ASSERT_EQ(off, 0) << at << " channel " << c;
                        } else if (p[3] >= 128) {
                            ASSERT_LE(off, 1) << at << " channel " << c;
                        } else {
                            ASSERT_LE(off, 255.0 / p[3]) << at << " channel " << c << ", alpha " << int(p[3]);
                        }
                    }
                }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFilter, UniformColourUnderAlpha, ::testing::Range(1, zrv::filterCount + 1),
                         [](const auto& info) { return std::string(zrv::filterOfMode(info.param)->name); });

// The two pixels that once came back wrong: transparency scaled inverted gave alpha 1 where every
// contributor is clear, and truncated colour over it gave a colour far from the one shown.
TEST(UniformColourUnderAlpha, NoFaintPixelOfTheWrongColour) {
    const Image square = alphaPictures()[0].image;
    const Image lanczos = scaleWithAlpha(square, 20, 20, 3);
    EXPECT_EQ(lanczos.pixels[(2 * 20 + 2) * 4 + 3], 0);
    const Image triangle = scaleWithAlpha(square, 20, 20, 1);
    const std::uint8_t* p = &triangle.pixels[(4 * 20 + 4) * 4];
    if (p[3] != 0) {
        EXPECT_EQ(std::vector<int>(p, p + 3), (std::vector<int>{255, 255, 0})) << "alpha " << int(p[3]);
    }
}

// Unscaled planes put together give back every visible pixel exactly, and alpha 0 as (0, 0, 0, 0).
TEST(AlphaPlanes, GiveBackTheSamePixelsUnscaled) {
    for (int channels : {2, 4}) {
        Image image = makeNoise(64, 4, channels);
        for (std::int32_t x = 0; x < 64; ++x) pixelAt(image, x, 1)[channels - 1] = 0;
        pixelAt(image, 0, 0)[channels - 1] = 255;
        pixelAt(image, 1, 0)[channels - 1] = 1;
        std::vector<std::vector<std::uint8_t>> planes;
        for (int plane = 0; plane < planeCount(image); ++plane) planes.push_back(planeForScaling(image, plane));
        const Image back = assembleScaled(image, 64, 4, planes, zrv::filterOfMode(4)->weightSpread);
        ASSERT_EQ(back.channels, channels);
        for (std::size_t i = 0; i < 64 * 4; ++i) {
            const std::uint8_t* in = &image.pixels[i * channels];
            const std::uint8_t* out = &back.pixels[i * channels];
            const std::vector<int> expected =
                in[channels - 1] == 0 ? std::vector<int>(channels, 0) : std::vector<int>(in, in + channels);
            ASSERT_EQ(std::vector<int>(out, out + channels), expected) << channels << " channels, pixel " << i;
        }
    }
}

// Without alpha the picture gets the image's own levels: RGB as it is, grey in all three channels,
// and the scaled colour assembles back into the same pixels.
class ColourWithoutAlpha : public ::testing::TestWithParam<int> {};

TEST_P(ColourWithoutAlpha, IsTheImagesOwnLevels) {
    const int channels = GetParam();
    const Image image = makeNoise(37, 5, channels);
    ASSERT_EQ(planeCount(image), 1);
    const std::vector<std::uint8_t> colour = planeForScaling(image, 0);
    ASSERT_EQ(colour.size(), std::size_t{37} * 5 * 3);
    for (std::size_t i = 0; i < std::size_t{37} * 5; ++i) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(colour[i * 3 + c], image.pixels[i * channels + (channels == 1 ? 0 : c)]) << "pixel " << i;
        }
    }
    EXPECT_EQ(assembleScaled(image, 37, 5, {colour}, 1.0).pixels, image.pixels);
}

INSTANTIATE_TEST_SUITE_P(AlphaConversion, ColourWithoutAlpha, ::testing::Values(1, 3));

TEST(AlphaConversion, FlattenComposesAndKeepsGreyOnGrey) {
    Image grey = blankImage(2, 1, 2);
    grey.pixels = {200, 255, 200, 0};
    Image coloured = grey;
    flattenOnto(grey, Colour{10, 10, 10});
    EXPECT_EQ(grey.channels, 1);
    EXPECT_EQ(grey.pixels, (std::vector<std::uint8_t>{200, 10}));
    flattenOnto(coloured, Colour{255, 0, 0});
    EXPECT_EQ(coloured.channels, 3);
    EXPECT_EQ(coloured.pixels, (std::vector<std::uint8_t>{200, 200, 200, 255, 0, 0}));
}

}  // namespace
}  // namespace zrvscale::testing
