/*
 * Splits an image with alpha into two RGB pictures that can be scaled separately, then joins the
 * scaled pair again. colourForScaling supplies the colour multiplied by alpha,
 * transparencyForScaling supplies 255 minus alpha, and assembleScaled divides the alpha back out.
 * Multiplying first keeps the hidden colour of transparent pixels from bleeding into their
 * neighbours when pixels are averaged. dropAlpha and flattenOnto remove the alpha channel instead,
 * the first ignoring its values and the second blending with them.
 */
#include "alpha.h"

#include <algorithm>

namespace zrvscale {
namespace {

std::size_t pixelCount(const Image& image) {
    return static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
}

std::uint8_t premultiply(std::uint8_t level, std::uint8_t alpha) {
    // Adding 127 rounds to the nearest level: 200 at alpha 128 gives 25727 / 255 = 100.
    return static_cast<std::uint8_t>((level * alpha + 127) / 255);
}

std::uint8_t unpremultiply(std::uint8_t level, std::uint8_t alpha) {
    if (alpha == 0) return 0;
    // Colour and transparency are scaled apart, so a level can end up above its alpha. Level 130
    // at alpha 128 works out as 259, which would wrap to 3 without the limit.
    return static_cast<std::uint8_t>(std::min(255, (level * 255 + alpha / 2) / alpha));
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
    // Grey with alpha can stay grey if the background is grey too; then to is 1 and only levels[0]
    // is used.
    if (image.channels == 4 || greyBackground) {
        const std::uint8_t levels[3] = {background.red, background.green, background.blue};
        const int from = image.channels, to = image.channels - 1;
        for (std::size_t i = 0; i < count; ++i) {
            // Alpha is the last channel, so to, the number of colour channels, is also its offset
            // within the pixel.
            const std::uint8_t alpha = image.pixels[i * from + to];
            for (int c = 0; c < to; ++c) image.pixels[i * to + c] = compose(image.pixels[i * from + c], alpha, levels[c]);
        }
        image.pixels.resize(count * to);
        image.channels = to;
        return;
    }
    // Grey with alpha onto a coloured background becomes RGB.
    std::vector<std::uint8_t> rgb(count * 3);
    // Pixels grow from two bytes to three here, so writing in place from the front would overwrite
    // input not yet read.
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t grey = image.pixels[i * 2], alpha = image.pixels[i * 2 + 1];
        rgb[i * 3] = compose(grey, alpha, background.red);
        rgb[i * 3 + 1] = compose(grey, alpha, background.green);
        rgb[i * 3 + 2] = compose(grey, alpha, background.blue);
    }
    image.pixels = std::move(rgb);
    image.channels = 3;
}

std::vector<std::uint8_t> colourForScaling(const Image& image) {
    const std::size_t count = pixelCount(image);
    // Without alpha the colour needs no arithmetic: RGB is copied, grey repeated.
    if (image.channels == 3) {
        return std::vector<std::uint8_t>(image.pixels.begin(), image.pixels.begin() + count * 3);
    }
    std::vector<std::uint8_t> rgb(count * 3);
    if (image.channels == 1) {
        const std::uint8_t* grey = image.pixels.data();
        std::uint8_t* out = rgb.data();
        for (std::size_t i = 0; i < count; ++i, out += 3) out[0] = out[1] = out[2] = grey[i];
        return rgb;
    }
    const int stride = image.channels;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* pixel = &image.pixels[i * stride];
        const std::uint8_t alpha = hasAlpha(image) ? pixel[stride - 1] : 255;
        for (int c = 0; c < 3; ++c) {
            const std::uint8_t level = isGrey(image) ? pixel[0] : pixel[c];
            // The test is a shortcut: premultiply at alpha 255 returns the level unchanged.
            rgb[i * 3 + c] = alpha == 255 ? level : premultiply(level, alpha);
        }
    }
    return rgb;
}

// Takes the last channel as alpha, so the image must have one. Opaque pixels become 0 and fully
// transparent ones 255, repeated in all three channels.
std::vector<std::uint8_t> transparencyForScaling(const Image& image) {
    const std::size_t count = pixelCount(image);
    std::vector<std::uint8_t> rgb(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t transparency = static_cast<std::uint8_t>(255 - image.pixels[i * image.channels + image.channels - 1]);
        rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = transparency;
    }
    return rgb;
}

// Both buffers must hold width * height * 3 bytes. A null transparency gives an output without an
// alpha channel; the choice between grey and colour, like the metadata, follows source.
Image assembleScaled(const Image& source, std::int32_t width, std::int32_t height,
                     const std::vector<std::uint8_t>& colour, const std::vector<std::uint8_t>* transparency) {
    Image out;
    out.width = width;
    out.height = height;
    out.metadata = source.metadata;
    const int colourChannels = isGrey(source) ? 1 : 3;
    out.channels = colourChannels + (transparency ? 1 : 0);
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    out.pixels.resize(count * out.channels);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* pixel = &out.pixels[i * out.channels];
        const std::uint8_t alpha = transparency ? static_cast<std::uint8_t>(255 - (*transparency)[i * 3]) : 255;
        for (int c = 0; c < colourChannels; ++c) {
            // For a grey source only the first of the three channels is used, since
            // colourForScaling had put the same level in all of them.
            const std::uint8_t level = colour[i * 3 + c];
            pixel[c] = alpha == 255 ? level : unpremultiply(level, alpha);
        }
        if (transparency) pixel[colourChannels] = alpha;
    }
    return out;
}

}  // namespace zrvscale
