#pragma once
// The decoded picture as zrvscale holds it between reading and writing: 8-bit channels, rows packed
// without padding, 1 (grey), 2 (grey + alpha), 3 (RGB) or 4 (RGBA) channels per pixel.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zrvscale {

// Pixels per unit as the file gave them; unit none is an aspect ratio alone. x and y are 0 when the
// file gave none.
struct PixelDensity {
    enum class Unit { none, inch, centimetre, metre };
    Unit unit = Unit::none;
    double x = 0;
    double y = 0;
};

// Carried from input to output, so that colours, orientation and descriptions stay right; what
// changes with the pixels (orientation, EXIF's pixel dimensions) is brought up to date on the way.
struct Metadata {
    std::vector<std::uint8_t> iccProfile;
    std::vector<std::uint8_t> exif;  // the TIFF structure, without JPEG's "Exif\0\0" prefix
    std::string xmp;                 // the XMP packet
    std::vector<std::string> comments;
    PixelDensity density;
    int orientation = 1;  // the Orientation tag of a TIFF; the other formats keep theirs in the EXIF
};

// A picture's own pixel rows, rowBytes apart: 4 bytes a pixel, 0 then red, green and blue. Readers
// can decode into them and writers read from them, so that a file reaches the picture, and the
// picture the file, without a whole image held anywhere else.
struct PictureRows {
    std::uint8_t* base = nullptr;
    std::size_t rowBytes = 0;
};

// The most of each kind a job carries; a larger item is left out, with a note. With them a file of
// any size makes a job hold little for metadata: readers find the items in the file themselves,
// inflate a compressed one only up to its cap, and skip whatever else the file holds (text chunks,
// other segments) without inflating or copying it.
inline constexpr std::size_t largestIccProfile = std::size_t{8} << 20;
inline constexpr std::size_t largestExif = std::size_t{1} << 20;
inline constexpr std::size_t largestXmp = std::size_t{1} << 20;
inline constexpr std::size_t largestComments = std::size_t{1} << 20;  // all of them together
// What a comment costs beside its bytes (a string and its place in the list, and the reader's
// view of it), counted against largestComments: a file of a million one-byte comments is held to
// a few thousand.
inline constexpr std::size_t commentOverhead = 64;

inline std::uint64_t metadataBytes(const Metadata& metadata) {
    std::uint64_t bytes = metadata.iccProfile.size() + metadata.exif.size() + metadata.xmp.size();
    for (const std::string& comment : metadata.comments) bytes += comment.size() + commentOverhead;
    return bytes;
}

// A cap as notes name it: "8 MiB".
std::string describeCap(std::size_t bytes);

// The kinds of metadata, as bits, for what a format holds and what an image has.
enum MetadataKind : unsigned {
    iccProfileKind = 1,
    exifKind = 2,
    xmpKind = 4,
    commentKind = 8,
    densityKind = 16,
};

unsigned metadataKinds(const Metadata& metadata);  // the kinds it has
// Leaves out every kind not in kinds.
void keepMetadataKinds(Metadata& metadata, unsigned kinds);
// "ICC profile, EXIF or pixel density", for notes.
std::string describeMetadataKinds(unsigned kinds);

struct Image {
    std::int32_t width = 0;
    std::int32_t height = 0;
    int channels = 0;
    std::vector<std::uint8_t> pixels;
    // When base is set the pixels are there and not in pixels: grey (1 channel) as three equal
    // levels, RGB (3) as it is; alpha is never held so.
    PictureRows picture;
    Metadata metadata;
    // As the file stores the pixels, 1 to 8: its EXIF's orientation or a TIFF's own tag. Readers
    // give it before they admit the size, and whether or not the metadata is kept.
    int orientation = 1;
    std::vector<std::string> notes;  // what the reader changed, e.g. 16 bits reduced to 8
};

// width x height of channels samples each, every sample at level.
inline Image blankImage(std::int32_t width, std::int32_t height, int channels, std::uint8_t level = 0) {
    Image image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.pixels.assign(static_cast<std::size_t>(width) * height * channels, level);
    return image;
}

inline bool hasAlpha(const Image& image) { return image.channels == 2 || image.channels == 4; }
inline bool isGrey(const Image& image) { return image.channels <= 2; }

// What a reader may spend. The declared size is checked against these before any pixel memory is
// taken; admit, when set, is then asked too (zrvscale reserves the job's memory there), with the
// bytes of metadata the reader will hand over: nothing of it is held before that.
struct ReadLimits {
    std::uint64_t maxPixels = 268435456;  // 16384 x 16384
    std::int32_t maxSide = 32767;         // the largest side a picture can hold
    bool keepMetadata = true;             // false: none is read (--strip)
    std::function<bool(std::int32_t width, std::int32_t height, int channels, std::uint64_t metadataBytes,
                       std::string& error)>
        admit;
    // When set, asked after admit for an image without alpha: the reader decodes into the rows it
    // gives (Image::picture) instead of Image::pixels. False, with the reason, fails the read.
    std::function<bool(std::int32_t width, std::int32_t height, PictureRows& rows, std::string& error)> pictureRows;
};

// The checks every reader makes once the header is read; false with the reason in error.
bool admitDeclaredSize(std::int64_t width, std::int64_t height, int channels, std::uint64_t metadataBytes,
                       const ReadLimits& limits, std::string& error);

// For a reader that has admitted an image of channels without alpha: true, with image.picture set,
// when limits.pictureRows gave rows to decode into; true with it unset when the image is to be
// decoded into image.pixels; false with the reason when the rows could not be had.
bool placeInPicture(const ReadLimits& limits, Image& image, std::string& error);

// One row between packed samples (1 or 3 channels) and a picture's row of width pixels.
void packedRowToPicture(const std::uint8_t* packed, int channels, std::int32_t width, std::uint8_t* pictureRow);
void pictureRowToPacked(const std::uint8_t* pictureRow, std::int32_t width, int channels, std::uint8_t* packed);

// Row y of the image as packed samples of its channels: its own pixels, or the picture's row
// converted into scratch.
const std::uint8_t* packedRow(const Image& image, std::int32_t y, std::vector<std::uint8_t>& scratch);

}  // namespace zrvscale
