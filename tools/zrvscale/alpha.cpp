#include "alpha.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace zrvscale {
namespace {

std::size_t pixelCount(const Image& image) {
    return static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
}

std::uint8_t premultiply(std::uint8_t level, std::uint8_t alpha) {
    // Adding 127 rounds to the nearest level: 200 at alpha 128 gives 25727 / 255 = 100.
    return static_cast<std::uint8_t>((level * alpha + 127) / 255);
}

// Writes, for every pixel, its own colour where it is visible and otherwise that of the nearest
// visible pixel in its row, or for a row with none, the nearest row that has one (channels of
// colour at the start of each three-byte pixel of out).
void fillStraightColour(const Image& image, std::uint8_t* out, int channels) {
    const std::size_t width = static_cast<std::size_t>(image.width);
    const int stride = image.channels;
    auto visible = [&](std::size_t index) { return image.pixels[index * stride + stride - 1] != 0; };
    auto copy = [&](std::size_t to, std::size_t from) {
        for (int c = 0; c < channels; ++c) out[to * 3 + c] = image.pixels[from * stride + c];
    };
    std::vector<bool> rowSeen(static_cast<std::size_t>(image.height), false);
    for (std::size_t y = 0; y < rowSeen.size(); ++y) {
        const std::size_t row = y * width;
        std::ptrdiff_t last = -1;  // the last visible column so far
        for (std::size_t x = 0; x < width; ++x) {
            if (!visible(row + x)) continue;
            // The hidden run before x takes its nearer visible end's colour.
            for (std::size_t k = static_cast<std::size_t>(last + 1); k < x; ++k) {
                const bool left = last >= 0 && k - static_cast<std::size_t>(last) <= x - k;
                copy(row + k, row + (left ? static_cast<std::size_t>(last) : x));
            }
            copy(row + x, row + x);
            last = static_cast<std::ptrdiff_t>(x);
        }
        if (last < 0) continue;
        for (std::size_t k = static_cast<std::size_t>(last + 1); k < width; ++k)
            copy(row + k, row + static_cast<std::size_t>(last));
        rowSeen[y] = true;
    }
    // Rows without a visible pixel copy the nearest row that had one, whole.
    std::ptrdiff_t lastSeen = -1;
    for (std::size_t y = 0; y < rowSeen.size(); ++y) {
        if (!rowSeen[y]) continue;
        for (std::size_t k = static_cast<std::size_t>(lastSeen + 1); k < y; ++k) {
            const bool above = lastSeen >= 0 && k - static_cast<std::size_t>(lastSeen) <= y - k;
            const std::size_t from = above ? static_cast<std::size_t>(lastSeen) : y;
            std::copy_n(out + from * width * 3, width * 3, out + k * width * 3);
        }
        lastSeen = static_cast<std::ptrdiff_t>(y);
    }
    if (lastSeen < 0) return;  // nothing visible: no colour to show
    for (std::size_t k = static_cast<std::size_t>(lastSeen + 1); k < rowSeen.size(); ++k) {
        std::copy_n(out + static_cast<std::size_t>(lastSeen) * width * 3, width * 3, out + k * width * 3);
    }
}

// One output level from the straight result and the premultiplied pair (the premultiplied colour
// and its complement, each a truncated level that may also have lost up to `clamped` to the
// first pass's clamp): the straight level, moved into the range of colours the pair allows.
std::uint8_t keepWithinPremultiplied(int straight, int premultiplied, int complement, int clamped, double slack,
                                     int straightComplement) {
    const double whole = premultiplied + complement + 1 + clamped;
    const bool floorOpen = premultiplied == 0 || complement == 255;
    const bool ceilingOpen = premultiplied == 255 || complement == 0;
    const double low = floorOpen ? 0.0 : 255.0 * (premultiplied - slack) / whole;
    const double high = ceilingOpen ? 255.0 : 255.0 * (premultiplied + 1 + slack + clamped) / whole;
    int level = straight;
    if (level < low) level = static_cast<int>(std::ceil(low));
    if (level > high) level = static_cast<int>(std::floor(high));
    level = std::clamp(level, 0, 255);
    // The method's truncation can show a full level as 254; the straight colour's own complement
    // tells the two apart where the premultiplied complement allows a full level.
    if (level == 254 && complement == 0 && straightComplement == 0) level = 255;
    return static_cast<std::uint8_t>(level);
}

std::uint8_t compose(std::uint8_t level, std::uint8_t alpha, std::uint8_t background) {
    // The two weights add up to 255, so the result cannot leave the range of a byte. Black at
    // alpha 128 over white gives (255 * 127 + 127) / 255 = 127.
    return static_cast<std::uint8_t>((level * alpha + background * (255 - alpha) + 127) / 255);
}

}  // namespace

bool alphaIsOpaque(const Image& image) {
    if (!hasAlpha(image)) return true;
    const std::size_t count = pixelCount(image);
    const int stride = image.channels;
    for (std::size_t i = 0; i < count; ++i) {
        if (image.pixels[i * stride + stride - 1] != 255) return false;
    }
    return true;
}

void dropAlpha(Image& image) {
    if (!hasAlpha(image)) return;
    const std::size_t count = pixelCount(image);
    const int from = image.channels, to = image.channels - 1;
    for (std::size_t i = 0; i < count; ++i) {
        // Compacts in place, which works only from front to back: the write position never passes
        // the read position. Pixel 2 of an RGBA image is read from bytes 8 to 10 and written to 6
        // to 8.
        for (int c = 0; c < to; ++c) image.pixels[i * to + c] = image.pixels[i * from + c];
    }
    image.pixels.resize(count * to);
    image.pixels.shrink_to_fit();
    image.channels = to;
}

void flattenOnto(Image& image, Colour background) {
    if (!hasAlpha(image)) return;
    const std::size_t count = pixelCount(image);
    const bool greyBackground = background.red == background.green && background.green == background.blue;
    if (image.channels == 4 || greyBackground) {
        const std::uint8_t levels[3] = {background.red, background.green, background.blue};
        const int from = image.channels, to = image.channels - 1;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t alpha = image.pixels[i * from + to];
            for (int c = 0; c < to; ++c)
                image.pixels[i * to + c] = compose(image.pixels[i * from + c], alpha, levels[c]);
        }
        image.pixels.resize(count * to);
        image.channels = to;
        return;
    }
    // Grey with alpha onto a coloured background becomes RGB.
    std::vector<std::uint8_t> rgb(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t grey = image.pixels[i * 2], alpha = image.pixels[i * 2 + 1];
        rgb[i * 3] = compose(grey, alpha, background.red);
        rgb[i * 3 + 1] = compose(grey, alpha, background.green);
        rgb[i * 3 + 2] = compose(grey, alpha, background.blue);
    }
    image.pixels = std::move(rgb);
    image.channels = 3;
}

int planeCount(const Image& image) {
    if (!hasAlpha(image)) return 1;
    return isGrey(image) ? 2 : 4;
}

std::vector<std::uint8_t> planeForScaling(const Image& image, int plane) {
    const std::size_t count = pixelCount(image);
    const int stride = image.channels;
    // Without alpha the colour needs no arithmetic: RGB is copied, grey repeated.
    if (!hasAlpha(image)) {
        if (image.channels == 3)
            return std::vector<std::uint8_t>(image.pixels.begin(), image.pixels.begin() + count * 3);
        std::vector<std::uint8_t> rgb(count * 3);
        for (std::size_t i = 0; i < count; ++i) rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = image.pixels[i * stride];
        return rgb;
    }
    std::vector<std::uint8_t> rgb(count * 3);
    const bool grey = isGrey(image);
    if (plane == planeCount(image)) {
        fillStraightColour(image, rgb.data(), grey ? 1 : 3);
        for (std::uint8_t& level : rgb) level = static_cast<std::uint8_t>(255 - level);
        return rgb;
    }
    if (plane == planeCount(image) - 1) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t alpha = image.pixels[i * stride + stride - 1];
            rgb[i * 3] = alpha;
            rgb[i * 3 + 1] = static_cast<std::uint8_t>(255 - alpha);
            rgb[i * 3 + 2] = static_cast<std::uint8_t>(alpha >> 1);
        }
        return rgb;
    }
    if (plane == 0) {
        fillStraightColour(image, rgb.data(), grey ? 1 : 3);
        if (!grey) return rgb;
    }
    // Grey keeps its three colour planes side by side in one picture; colour has one for each.
    const bool premultiplied = grey || plane == 1;
    const bool complement = grey || plane == 2;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* pixel = &image.pixels[i * stride];
        const std::uint8_t alpha = pixel[stride - 1];
        if (grey) {
            const std::uint8_t level = premultiply(pixel[0], alpha);
            rgb[i * 3 + 1] = level;
            rgb[i * 3 + 2] = static_cast<std::uint8_t>(alpha - level);
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            const std::uint8_t level = premultiply(pixel[c], alpha);
            if (premultiplied) rgb[i * 3 + c] = level;
            if (complement) rgb[i * 3 + c] = static_cast<std::uint8_t>(alpha - level);
        }
    }
    return rgb;
}

bool needsStraightComplement(const Image& source, const std::vector<std::vector<std::uint8_t>>& planes) {
    if (!hasAlpha(source)) return false;
    const bool grey = isGrey(source);
    const std::vector<std::uint8_t>& alphas = planes[static_cast<std::size_t>(planeCount(source) - 1)];
    const std::size_t count = alphas.size() / 3;
    for (std::size_t i = 0; i < count; ++i) {
        if (alphas[i * 3] == 0 && alphas[i * 3 + 1] != 0) continue;  // transparent
        for (int c = 0; c < (grey ? 1 : 3); ++c) {
            const int straight = planes[0][i * 3 + c];
            const int complement = grey ? planes[0][i * 3 + 2] : planes[2][i * 3 + c];
            if (straight == 254 && complement == 0) return true;
        }
    }
    return false;
}

Image assembleScaled(const Image& source, std::int32_t width, std::int32_t height,
                     const std::vector<std::vector<std::uint8_t>>& planes, double spread) {
    Image out;
    out.width = width;
    out.height = height;
    out.metadata = source.metadata;
    const int colourChannels = isGrey(source) ? 1 : 3;
    const bool alpha = hasAlpha(source);
    out.channels = colourChannels + (alpha ? 1 : 0);
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    out.pixels.resize(count * out.channels);
    if (!alpha) {
        for (std::size_t i = 0; i < count; ++i)
            for (int c = 0; c < colourChannels; ++c) out.pixels[i * colourChannels + c] = planes[0][i * 3 + c];
        return out;
    }
    // Premultiplied levels are rounded, half a level each; a result can move by that times the
    // weights' magnitudes on each axis.
    const double slack = 0.5 * spread * spread;
    const std::vector<std::uint8_t>& alphas = planes[static_cast<std::size_t>(planeCount(source) - 1)];
    const std::vector<std::uint8_t>* straightComplements =
        planes.size() > static_cast<std::size_t>(planeCount(source)) ? &planes.back() : nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* pixel = &out.pixels[i * out.channels];
        const int level = alphas[i * 3], inverse = alphas[i * 3 + 1], half = alphas[i * 3 + 2];
        const std::uint8_t resultAlpha = inverse == 0 ? 255 : static_cast<std::uint8_t>(level);
        pixel[colourChannels] = resultAlpha;
        if (resultAlpha == 0) {
            for (int c = 0; c < colourChannels; ++c) pixel[c] = 0;
            continue;
        }
        // Half the alpha never reaches the first pass's clamp at 255; twice its result above the
        // alpha's own is what that clamp took, and at most what it took from the premultiplied pair.
        const int clamped = std::max(0, 2 * half + 1 - level);
        for (int c = 0; c < colourChannels; ++c) {
            const std::size_t at = i * 3 + c;
            const bool grey = colourChannels == 1;
            const int straight = planes[0][at];
            const int premultiplied = grey ? planes[0][i * 3 + 1] : planes[1][at];
            const int complement = grey ? planes[0][i * 3 + 2] : planes[2][at];
            const int straightComplement = straightComplements ? (*straightComplements)[at] : 255;
            pixel[c] = keepWithinPremultiplied(straight, premultiplied, complement, clamped, slack, straightComplement);
        }
    }
    return out;
}

}  // namespace zrvscale
