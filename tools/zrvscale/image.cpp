/*
 * Holds the steps shared by image readers and writers. A reader passes the header's size through
 * the limits, then asks whether to decode into a picture's 4-byte rows or into the image's own
 * packed pixels; a writer takes rows back as packed samples from either place. The row converters
 * translate between the two layouts. The rest treats metadata kinds as a bit mask: found, filtered
 * and named for notes.
 */
#include "image.h"

#include <bit>
#include <cstring>

#include <utility>

namespace zrvscale {

// Picks the largest unit that divides evenly, so nothing is rounded: 8388608 gives "8 MiB", but
// 1536 leaves 512 over a KiB and gives "1536 bytes".
std::string describeCap(std::size_t bytes) {
    if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes % (std::size_t{1} << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

bool admitDeclaredSize(std::int64_t width, std::int64_t height, int channels, std::uint64_t metadataBytes,
                       const ReadLimits& limits, std::string& error) {
    const std::string declared = std::to_string(width) + "x" + std::to_string(height);
    if (width <= 0 || height <= 0) {
        error = "the header declares an empty image (" + declared + ")";
        return false;
    }
    // Both sides are positive here, so the casts to unsigned keep their values.
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > limits.maxPixels) {
        error = "the header declares " + declared + " pixels, more than --max-pixels (" +
                std::to_string(limits.maxPixels) + ")";
        return false;
    }
    // The pixel count alone doesn't bound a side: 40000x1 passes the default pixel limit but
    // exceeds 32767.
    if (width > limits.maxSide || height > limits.maxSide) {
        error = "the image is " + declared + "; a picture holds at most " + std::to_string(limits.maxSide) +
                " pixels on a side";
        return false;
    }
    if (limits.admit) {
        // The narrowing loses nothing, since both sides were just held to the 32-bit maxSide.
        return limits.admit(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), channels,
                            metadataBytes, error);
    }
    return true;
}

bool placeInPicture(const ReadLimits& limits, Image& image, std::string& error) {
    // Cleared first, so that on refusal or failure packedRow doesn't take the image's pixels from
    // an earlier picture.
    image.picture = PictureRows{};
    if (!limits.pictureRows || (image.channels != 1 && image.channels != 3)) return true;
    PictureRows rows;
    if (!limits.pictureRows(image.width, image.height, rows, error)) return false;
    image.picture = rows;
    return true;
}

void packedRowToPicture(const std::uint8_t* packed, int channels, std::int32_t width, std::uint8_t* pictureRow) {
    // The level goes into all three colour bytes; pictureRowToPacked gets it back from the red
    // one.
    if (channels == 1) {
        for (std::int32_t x = 0; x < width; ++x, pictureRow += 4) {
            pictureRow[0] = 0;
            pictureRow[1] = pictureRow[2] = pictureRow[3] = packed[x];
        }
        return;
    }
    std::int32_t x = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Four pixels a turn as words, one load and one store each, instead of byte by byte: the
        // widening is a whole pass over the source and shows in a file's time.
        for (; x + 4 <= width; x += 4, packed += 12, pictureRow += 16) {
            // memcpy, because neither pointer need be aligned for 32-bit words.
            std::uint32_t in[3];
            std::memcpy(in, packed, 12);
            // In memory order the words hold r0 g0 b0 r1, g1 b1 r2 g2, b2 r3 g3 b3. Each output
            // word needs a zero in its lowest byte, which comes first in memory: out[1] takes r1
            // from the top of in[0] and g1 b1 from the low half of in[1]. This holds only for
            // little-endian words.
            const std::uint32_t out[4] = {in[0] << 8, (in[0] >> 24) << 8 | (in[1] & 0xFFFF) << 16,
                                          (in[1] >> 16) << 8 | in[2] << 24, in[2] & 0xFFFFFF00u};
            std::memcpy(pictureRow, out, 16);
        }
    }
    // Finishes the 0 to 3 pixels left over, or does the whole row on a big-endian machine.
    for (; x < width; ++x, packed += 3, pictureRow += 4) {
        pictureRow[0] = 0;
        pictureRow[1] = packed[0];
        pictureRow[2] = packed[1];
        pictureRow[3] = packed[2];
    }
}

void pictureRowToPacked(const std::uint8_t* pictureRow, std::int32_t width, int channels, std::uint8_t* packed) {
    // Grey takes the red level: the method treats equal channels alike.
    if (channels == 1) {
        for (std::int32_t x = 0; x < width; ++x, pictureRow += 4) packed[x] = pictureRow[1];
        return;
    }
    for (std::int32_t x = 0; x < width; ++x, pictureRow += 4, packed += 3) {
        packed[0] = pictureRow[1];
        packed[1] = pictureRow[2];
        packed[2] = pictureRow[3];
    }
}

// The caller keeps y below the height. The pointer leads into the image or into scratch, so with a
// picture the next call using the same scratch overwrites the row.
const std::uint8_t* packedRow(const Image& image, std::int32_t y, std::vector<std::uint8_t>& scratch) {
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.channels);
    if (image.picture.base == nullptr) return image.pixels.data() + rowBytes * static_cast<std::size_t>(y);
    scratch.resize(rowBytes);
    pictureRowToPacked(image.picture.base + image.picture.rowBytes * static_cast<std::size_t>(y), image.width,
                       image.channels, scratch.data());
    return scratch.data();
}

unsigned metadataKinds(const Metadata& metadata) {
    unsigned kinds = 0;
    if (!metadata.iccProfile.empty()) kinds |= iccProfileKind;
    if (!metadata.exif.empty()) kinds |= exifKind;
    if (!metadata.xmp.empty()) kinds |= xmpKind;
    if (!metadata.comments.empty()) kinds |= commentKind;
    // One positive value isn't enough: x without y counts as no density.
    if (metadata.density.x > 0 && metadata.density.y > 0) kinds |= densityKind;
    return kinds;
}

// The orientation field has no kind bit and stays as it is, even when kinds is 0.
void keepMetadataKinds(Metadata& metadata, unsigned kinds) {
    if (!(kinds & iccProfileKind)) metadata.iccProfile.clear();
    if (!(kinds & exifKind)) metadata.exif.clear();
    if (!(kinds & xmpKind)) metadata.xmp.clear();
    if (!(kinds & commentKind)) metadata.comments.clear();
    if (!(kinds & densityKind)) metadata.density = PixelDensity{};
}

std::string describeMetadataKinds(unsigned kinds) {
    static constexpr std::pair<MetadataKind, const char*> names[] = {{iccProfileKind, "ICC profile"},
                                                                     {exifKind, "EXIF"},
                                                                     {xmpKind, "XMP"},
                                                                     {commentKind, "comment"},
                                                                     {densityKind, "pixel density"}};
    std::vector<const char*> present;
    for (const auto& [kind, name] : names) {
        if (kinds & kind) present.push_back(name);
    }
    std::string text;
    for (std::size_t i = 0; i < present.size(); ++i) {
        // "or" stands only before the last name: two kinds give "EXIF or XMP", one stands alone,
        // and none gives an empty text.
        if (i > 0) text += i + 1 == present.size() ? " or " : ", ";
        text += present[i];
    }
    return text;
}

}  // namespace zrvscale
