/*
 * Reads and patches single numbers in an Exif block, in place and without changing its size. Each
 * public function checks the header with openTiff, takes the first IFD's offset from byte 4 and
 * looks up a tag with findEntry, whose bounds checks entryValue and setEntryValue rely on.
 * Malformed data or a missing tag is not an error: reading gives orientation 1, and writing leaves
 * the bytes alone.
 */
#include "exif.h"

#include <optional>

namespace zrvscale {
namespace {

constexpr std::uint16_t orientationTag = 0x0112;
// Its value is the offset of a second IFD, where the two pixel tags are looked up.
constexpr std::uint16_t exifIfdTag = 0x8769;
constexpr std::uint16_t pixelXTag = 0xA002;
constexpr std::uint16_t pixelYTag = 0xA003;
constexpr std::uint16_t shortType = 3;
constexpr std::uint16_t longType = 4;

// The structure's bytes and the byte order it declares.
struct TiffBytes {
    // Borrowed from the caller, whose vector must not be resized while this is in use.
    const std::uint8_t* bytes;
    std::size_t size;
    bool bigEndian = false;

    // Subtracts instead of adding, so that a huge offset cannot wrap: with size 100, offset 96 and
    // length 12, 12 <= 4 fails.
    bool fits(std::size_t offset, std::size_t length) const { return offset <= size && length <= size - offset; }
    // Checks no bounds; callers do so first. Little-endian bytes 12 01 are taken last to first and
    // give 0x0112.
    std::uint32_t read(std::size_t offset, int width) const {
        std::uint32_t value = 0;
        for (int i = 0; i < width; ++i) {
            const std::uint32_t byte = bytes[offset + (bigEndian ? i : width - 1 - i)];
            value = (value << 8) | byte;
        }
        return value;
    }
};

std::optional<TiffBytes> openTiff(const std::uint8_t* bytes, std::size_t size) {
    // Eight bytes are the whole header, so callers may read the IFD offset at byte 4 unchecked.
    if (size < 8) return std::nullopt;
    TiffBytes tiff{bytes, size};
    if (bytes[0] == 'M' && bytes[1] == 'M') {
        tiff.bigEndian = true;
    } else if (!(bytes[0] == 'I' && bytes[1] == 'I')) {
        return std::nullopt;
    }
    // Needs bigEndian set already: read in the wrong order, 42 would be 0x2A00.
    if (tiff.read(2, 2) != 42) return std::nullopt;
    return tiff;
}

// The offset of the 12-byte entry for tag in the IFD at ifd, if it holds one value of type SHORT or
// LONG in the entry itself.
std::optional<std::size_t> findEntry(const TiffBytes& tiff, std::size_t ifd, std::uint16_t tag) {
    if (!tiff.fits(ifd, 2)) return std::nullopt;
    const std::uint32_t count = tiff.read(ifd, 2);
    for (std::uint32_t i = 0; i < count; ++i) {
        // With ifd = 8, entry 2 starts at 8 + 2 + 24 = 34.
        const std::size_t entry = ifd + 2 + 12 * static_cast<std::size_t>(i);
        if (!tiff.fits(entry, 12)) return std::nullopt;
        if (tiff.read(entry, 2) != tag) continue;
        const std::uint32_t type = tiff.read(entry + 2, 2);
        // The first entry with the tag decides; a later duplicate is not tried.
        if ((type != shortType && type != longType) || tiff.read(entry + 4, 4) != 1) return std::nullopt;
        return entry;
    }
    return std::nullopt;
}

int valueWidth(const TiffBytes& tiff, std::size_t entry) { return tiff.read(entry + 2, 2) == shortType ? 2 : 4; }

// The value follows tag, type and count at byte 8; a SHORT fills the first two of its four bytes.
std::uint32_t entryValue(const TiffBytes& tiff, std::size_t entry) {
    return tiff.read(entry + 8, valueWidth(tiff, entry));
}

// The entry's value in bytes, which tiff reads.
void setEntryValue(const TiffBytes& tiff, std::vector<std::uint8_t>& bytes, std::size_t entry, std::uint32_t value) {
    const int width = valueWidth(tiff, entry);
    // Left as it was rather than cut: 70000 would be stored as 4464.
    if (width == 2 && value > 0xFFFF) return;
    // Goes from the lowest byte up, so a big-endian SHORT of 6 becomes 00 06.
    for (int i = 0; i < width; ++i) {
        bytes[entry + 8 + static_cast<std::size_t>(tiff.bigEndian ? width - 1 - i : i)] =
            static_cast<std::uint8_t>(value >> (8 * i));
    }
}

}  // namespace

int exifOrientation(const std::uint8_t* exif, std::size_t size) {
    const std::optional<TiffBytes> tiff = openTiff(exif, size);
    if (!tiff) return 1;
    const std::optional<std::size_t> entry = findEntry(*tiff, tiff->read(4, 4), orientationTag);
    if (!entry) return 1;
    const std::uint32_t orientation = entryValue(*tiff, *entry);
    return orientation >= 1 && orientation <= 8 ? static_cast<int>(orientation) : 1;
}

// An empty vector gives 1, as openTiff looks at the size before the bytes.
int exifOrientation(const std::vector<std::uint8_t>& exif) { return exifOrientation(exif.data(), exif.size()); }

// Changes an existing tag but adds none, and does not check that orientation is 1 to 8.
void setExifOrientation(std::vector<std::uint8_t>& exif, int orientation) {
    const std::optional<TiffBytes> tiff = openTiff(exif.data(), exif.size());
    if (!tiff) return;
    if (const std::optional<std::size_t> entry = findEntry(*tiff, tiff->read(4, 4), orientationTag)) {
        setEntryValue(*tiff, exif, *entry, static_cast<std::uint32_t>(orientation));
    }
}

void setExifPixelDimensions(std::vector<std::uint8_t>& exif, std::int32_t width, std::int32_t height) {
    const std::optional<TiffBytes> tiff = openTiff(exif.data(), exif.size());
    if (!tiff) return;
    const std::optional<std::size_t> pointer = findEntry(*tiff, tiff->read(4, 4), exifIfdTag);
    if (!pointer) return;
    // Comes from the data unchecked; findEntry tests it before reading there.
    const std::size_t exifIfd = entryValue(*tiff, *pointer);
    if (const std::optional<std::size_t> entry = findEntry(*tiff, exifIfd, pixelXTag)) {
        setEntryValue(*tiff, exif, *entry, static_cast<std::uint32_t>(width));
    }
    if (const std::optional<std::size_t> entry = findEntry(*tiff, exifIfd, pixelYTag)) {
        setEntryValue(*tiff, exif, *entry, static_cast<std::uint32_t>(height));
    }
}

}  // namespace zrvscale
