/*
 * Converts between P5 or P6 bytes in memory and an Image. Decoding moves one cursor through width,
 * height and maxval, has the declared size admitted, and only then compares it with the bytes
 * present. Both directions have two roads: packed samples in image.pixels, or, when
 * image.picture.base is set, rows converted one by one to or from a picture with its own row
 * stride.
 */
#include "pnm_io.h"

#include <cstdio>
#include <cstring>

namespace zrvscale {
namespace {

// A view of the caller's bytes, not a copy; offset is the next unread byte and ends up at the
// first sample.
struct HeaderCursor {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t offset;
};

bool isPnmSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Skips whitespace and '#' comments (which run to the end of the line) before a header number.
void skipSpaceAndComments(HeaderCursor& cursor) {
    while (cursor.offset < cursor.size) {
        const std::uint8_t c = cursor.data[cursor.offset];
        if (isPnmSpace(c)) {
            ++cursor.offset;
        } else if (c == '#') {
            // Stops on the line end without consuming it; the outer loop then skips it as
            // whitespace, so comments and blank lines may alternate.
            while (cursor.offset < cursor.size && cursor.data[cursor.offset] != '\n' &&
                   cursor.data[cursor.offset] != '\r') {
                ++cursor.offset;
            }
        } else {
            return;
        }
    }
}

// A decimal header number; values beyond 10 digits are refused rather than wrapped.
bool readHeaderNumber(HeaderCursor& cursor, std::int64_t& value) {
    skipSpaceAndComments(cursor);
    int digits = 0;
    value = 0;
    while (cursor.offset < cursor.size && cursor.data[cursor.offset] >= '0' && cursor.data[cursor.offset] <= '9') {
        // Ten digits reach at most 9999999999, which fits std::int64_t; leading zeros count
        // towards the limit too.
        if (++digits > 10) return false;
        value = value * 10 + (cursor.data[cursor.offset] - '0');
        ++cursor.offset;
    }
    return digits > 0;
}

}  // namespace

bool decodePnm(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, Image& image, std::string& error) {
    if (size < 2 || data[0] != 'P' || (data[1] != '5' && data[1] != '6')) {
        error = "not a binary PGM or PPM file (P5 or P6)";
        return false;
    }
    const int channels = data[1] == '5' ? 1 : 3;
    HeaderCursor cursor{data, size, 2};
    std::int64_t width = 0, height = 0, maxval = 0;
    // The reads must run in this order, as they share the cursor. Where it stopped picks the
    // message: "P5 12" runs out of bytes and is truncated, while "P5 12 x" stops on the x and is
    // corrupt.
    if (!readHeaderNumber(cursor, width) || !readHeaderNumber(cursor, height) || !readHeaderNumber(cursor, maxval)) {
        error = cursor.offset >= size ? "the file is truncated (incomplete header)" : "the header is corrupt";
        return false;
    }
    // skipSpaceAndComments must not be used here: the first samples may themselves have the values
    // of whitespace or '#'.
    if (cursor.offset >= size || !isPnmSpace(data[cursor.offset])) {
        error = cursor.offset >= size ? "the file is truncated (incomplete header)" : "the header is corrupt";
        return false;
    }
    ++cursor.offset;  // exactly one whitespace byte separates the header from the samples
    if (maxval != 255) {
        error = "maxval " + std::to_string(maxval) + " is not supported (only 255)";
        return false;
    }
    if (!admitDeclaredSize(width, height, channels, 0, limits, error)) return false;

    const std::size_t sampleBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * channels;
    // The offset is at most size here, so the subtraction cannot wrap. A 2x2 P6 needs 12 bytes;
    // bytes beyond those are ignored.
    if (size - cursor.offset < sampleBytes) {
        error = "the file is truncated (" + std::to_string(size - cursor.offset) + " of " +
                std::to_string(sampleBytes) + " sample bytes)";
        return false;
    }
    image.width = static_cast<std::int32_t>(width);
    image.height = static_cast<std::int32_t>(height);
    image.channels = channels;
    if (!placeInPicture(limits, image, error)) return false;
    const std::uint8_t* samples = data + cursor.offset;
    if (image.picture.base == nullptr) {
        image.pixels.assign(samples, samples + sampleBytes);
        return true;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(width) * channels;
    for (std::int32_t y = 0; y < image.height; ++y) {
        // Source rows are packed, while picture rows may be padded, so each side advances by its
        // own stride.
        packedRowToPicture(samples + rowBytes * y, channels, image.width,
                           image.picture.base + image.picture.rowBytes * static_cast<std::size_t>(y));
    }
    return true;
}

bool encodePnm(const Image& image, std::vector<std::uint8_t>& out, std::string& error) {
    if (image.channels != 1 && image.channels != 3) {
        error = "PGM and PPM hold grey or RGB pixels only";
        return false;
    }
    char header[64];
    // Two ints take at most 11 characters each, so the header always fits and length is what was
    // written.
    const int length = std::snprintf(header, sizeof header, "P%c\n%d %d\n255\n", image.channels == 1 ? '5' : '6',
                                     image.width, image.height);
    out.assign(header, header + length);
    if (image.picture.base == nullptr) {
        out.insert(out.end(), image.pixels.begin(), image.pixels.end());
        return true;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.channels);
    out.resize(static_cast<std::size_t>(length) + rowBytes * static_cast<std::size_t>(image.height));
    // Taken after the resize, which may move the buffer; the header bytes stay in front.
    std::uint8_t* samples = out.data() + length;
    for (std::int32_t y = 0; y < image.height; ++y) {
        pictureRowToPacked(image.picture.base + image.picture.rowBytes * static_cast<std::size_t>(y), image.width,
                           image.channels, samples + rowBytes * static_cast<std::size_t>(y));
    }
    return true;
}

}  // namespace zrvscale
