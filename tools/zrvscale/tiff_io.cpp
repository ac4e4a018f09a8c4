/*
 * Reads and writes TIFF through libtiff, with the whole file in memory behind a set of client
 * procedures. decodeTiff checks the header's claims, takes orientation and metadata, has the size
 * admitted and only then allocates the pixels. Plain 8- and 16-bit grey or RGB then goes through
 * convertRow, and other files through libtiff's RGBA interface; both ways end in 8-bit samples
 * with the alpha not multiplied in. encodeTiff sets the tags, writes the rows and closes the
 * handle before it reports success. One TiffMemory carries the position and the first error
 * message through a whole read or write.
 */
#include "tiff_io.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace zrvscale {
namespace {

// libtiff's own allocations for one strip, tile or tag: the direct reader reads a strip a row at a
// time and so needs far less; the RGBA interface holds a strip or tile whole, which limits the
// files it reads to strips of 64 MiB decoded.
constexpr tmsize_t largestLibtiffBlock = tmsize_t{64} << 20;

// The file in memory for libtiff's client procedures: read from data, or written into out.
struct TiffMemory {
    // data and size serve reading, out serves writing; whether out is set tells the procedures
    // which of the two is going on. The bytes and the vector belong to the caller.
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::vector<std::uint8_t>* out = nullptr;
    // Shared by reads, writes and seeks; after a seek it may lie past the end.
    std::size_t offset = 0;
    // An empty first byte means that no error has been reported yet.
    char message[256] = {};
};

TiffMemory& memoryOf(thandle_t handle) { return *static_cast<TiffMemory*>(handle); }

tmsize_t readMemory(thandle_t handle, void* buffer, tmsize_t length) {
    TiffMemory& memory = memoryOf(handle);
    if (memory.out || length < 0) return -1;
    // Past the end is the end of the file: libtiff takes a failed read's -1 as a count of bytes.
    if (memory.offset >= memory.size) return 0;
    // A read near the end gives what is left: 10 bytes asked for at offset 95 of 100 give 5. The
    // test above also keeps this subtraction from wrapping when a seek has gone past the end.
    const std::size_t count = std::min(static_cast<std::size_t>(length), memory.size - memory.offset);
    std::memcpy(buffer, memory.data + memory.offset, count);
    memory.offset += count;
    return static_cast<tmsize_t>(count);
}

// libtiff goes back to fill in offsets it has already written, so this overwrites in place and
// grows the vector only when the end is passed. After a seek past the end, resize fills the gap
// with zeros.
tmsize_t writeMemory(thandle_t handle, void* buffer, tmsize_t length) {
    TiffMemory& memory = memoryOf(handle);
    if (!memory.out || length < 0) return -1;
    const std::size_t count = static_cast<std::size_t>(length);
    try {
        if (memory.out->size() < memory.offset + count) memory.out->resize(memory.offset + count);
    } catch (const std::bad_alloc&) {
        // libtiff is C code, which an exception must not pass through, so running out of memory
        // becomes a failed write.
        return -1;
    }
    std::memcpy(memory.out->data() + memory.offset, buffer, count);
    memory.offset += count;
    return length;
}

// toff_t is unsigned, so a negative distance arrives as a huge number and is refused along with
// the truly large ones. The position is not held to the file's size: reading past the end gives 0
// bytes, and writing there extends the file.
toff_t seekMemory(thandle_t handle, toff_t offset, int whence) {
    TiffMemory& memory = memoryOf(handle);
    const std::size_t size = memory.out ? memory.out->size() : memory.size;
    const std::size_t base = whence == SEEK_CUR ? memory.offset : whence == SEEK_END ? size : 0;
    if (offset > (std::uint64_t{1} << 40)) return static_cast<toff_t>(-1);  // beyond any file of ours
    memory.offset = base + static_cast<std::size_t>(offset);
    return memory.offset;
}

// The bytes and the vector outlive the handle, so there is nothing to release.
int closeMemory(thandle_t) { return 0; }
toff_t sizeOfMemory(thandle_t handle) {
    TiffMemory& memory = memoryOf(handle);
    return memory.out ? memory.out->size() : memory.size;
}
// Returning 0 says that the file cannot be mapped, which leaves libtiff with the read procedure.
int mapNothing(thandle_t, void**, toff_t*) { return 0; }
void unmapNothing(thandle_t, void*, toff_t) {}

// libtiff's messages go to the file's record instead of standard error; the first error is kept.
int onTiffError(TIFF*, void* handle, const char* module, const char* format, va_list arguments) {
    TiffMemory& memory = memoryOf(handle);
    if (memory.message[0] == 0) {
        // Shorter than message, to leave room for the module's name; both calls below cut what
        // does not fit and still end it with a zero.
        char text[200];
        std::vsnprintf(text, sizeof text, format, arguments);
        std::snprintf(memory.message, sizeof memory.message, "%s%s%s", module ? module : "", module ? ": " : "", text);
    }
    // Nonzero tells libtiff that the message has been dealt with, so its global handler is not
    // called as well. onTiffWarning uses the same answer to drop warnings.
    return 1;
}
int onTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// libtiff keeps the address of memory for its callbacks, those made while closing included, so
// memory must be declared before the handle and stay where it is. A null handle means failure,
// with the reason in memory.message when libtiff gave one.
TiffHandle openTiff(const char* mode, TiffMemory& memory) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, largestLibtiffBlock);
    TIFFOpenOptionsSetErrorHandlerExtR(options, onTiffError, &memory);
    TIFFOpenOptionsSetWarningHandlerExtR(options, onTiffWarning, &memory);
    TIFF* tiff = TIFFClientOpenExt("memory", mode, &memory, readMemory, writeMemory, seekMemory, closeMemory,
                                   sizeOfMemory, mapNothing, unmapNothing, options);
    // The open has taken over the settings, so the options can go whether or not it succeeded.
    TIFFOpenOptionsFree(options);
    return TiffHandle(tiff);
}

std::string failure(const TiffMemory& memory, const char* fallback) {
    return memory.message[0] ? std::string(fallback) + ": " + memory.message : std::string(fallback);
}

std::string leftOut(const char* item, std::size_t length, std::size_t cap) {
    return std::string("the ") + item + " is left out: " + std::to_string(length) + " bytes, more than the " +
           describeCap(cap) + " carried";
}

// The ICC profile, XMP and description within their caps (libtiff has read them with the
// directory, within its own limit for one block).
void takeMetadata(TIFF* tiff, Image& image) {
    Metadata& metadata = image.metadata;
    std::uint32_t length = 0;
    void* bytes = nullptr;
    // The pointer leads into libtiff's own storage, which goes with the handle, so the bytes are
    // copied. An item over its cap is dropped with a note and does not fail the read.
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &length, &bytes) && bytes && length > 0) {
        if (length <= largestIccProfile) {
            metadata.iccProfile.assign(static_cast<std::uint8_t*>(bytes), static_cast<std::uint8_t*>(bytes) + length);
        } else {
            image.notes.push_back(leftOut("ICC profile", length, largestIccProfile));
        }
    }
    if (TIFFGetField(tiff, TIFFTAG_XMLPACKET, &length, &bytes) && bytes && length > 0) {
        if (length <= largestXmp) {
            metadata.xmp.assign(static_cast<char*>(bytes), length);
        } else {
            image.notes.push_back(leftOut("XMP", length, largestXmp));
        }
    }
    char* description = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_IMAGEDESCRIPTION, &description) && description && description[0]) {
        // The tag is one zero-terminated string, so it comes back as a single comment even where
        // encodeTiff joined several.
        const std::size_t descriptionLength = std::strlen(description);
        if (descriptionLength <= largestComments) {
            metadata.comments.emplace_back(description, descriptionLength);
        } else {
            image.notes.push_back(leftOut("comment", descriptionLength, largestComments));
        }
    }
}

// The resolution and orientation, read whether or not the rest is kept.
void takeLayout(TIFF* tiff, Image& image) {
    Metadata& metadata = image.metadata;
    // Both resolutions must be present and above 0, or the density stays as it was. A file that
    // gives them without a unit counts as inches.
    float x = 0, y = 0;
    std::uint16_t unit = RESUNIT_INCH;
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) && TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y) && x > 0 && y > 0) {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
        metadata.density = {unit == RESUNIT_CENTIMETER ? PixelDensity::Unit::centimetre
                            : unit == RESUNIT_NONE     ? PixelDensity::Unit::none
                                                       : PixelDensity::Unit::inch,
                            x, y};
    }
    // A missing orientation and a value outside 1 to 8 both end as 1, the top-left one, so later
    // code can rely on the range.
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    image.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
}

constexpr std::uint16_t largestSampleCount = 8;

// How the direct reader takes a file's samples: which are colour, which alpha.
struct SampleLayout {
    int colour = 0;        // 1 or 3
    int alphaSample = -1;  // the alpha's index among a pixel's samples, or -1
    bool premultiplied = false;
    bool whiteIsZero = false;
    // Counts the extra samples that nobody uses too, since it sets the distance from one pixel to
    // the next.
    int samples = 0;  // per pixel in the file
    int bytesPerSample = 1;
};

// The layout when the file is plain 8- or 16-bit grey or RGB, interleaved; false otherwise.
bool directLayout(TIFF* tiff, SampleLayout& layout) {
    // A file that leaves out its bit depth gets libtiff's default of 1 and so fails the test on
    // bits below. The photometric tag is asked for without a default, and its absence also ends
    // the direct way.
    std::uint16_t bits = 1, samples = 1, planar = PLANARCONFIG_CONTIG, photometric = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    std::uint16_t format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
    // False is no error here: separate planes, other depths and other colour models go to
    // readThroughRgba. layout may then be half filled, and decodeTiff does not use it.
    if ((bits != 8 && bits != 16) || planar != PLANARCONFIG_CONTIG || format != SAMPLEFORMAT_UINT) return false;
    if (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) {
        layout.colour = 1;
    } else if (photometric == PHOTOMETRIC_RGB) {
        layout.colour = 3;
    } else {
        return false;
    }
    if (samples < layout.colour) return false;
    layout.samples = samples;
    layout.bytesPerSample = bits / 8;
    layout.whiteIsZero = photometric == PHOTOMETRIC_MINISWHITE;
    std::uint16_t extraCount = 0;
    std::uint16_t* extras = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extras);
    // The first extra sample is the alpha, whatever its kind says: writers that give none mean it.
    if (samples > layout.colour) {
        // The alpha's index follows the colour samples: 1 for grey, 3 for RGB. Extras after it are
        // stepped over.
        layout.alphaSample = layout.colour;
        layout.premultiplied = extraCount > 0 && extras && extras[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    return true;
}

// Divides 16-bit values by 257 with rounding, as 65535 / 257 = 255. A value of 128 gives 65535 >>
// 16 = 0, 129 gives 65790 >> 16 = 1, and 65535 gives 255. The copy avoids reading through a
// pointer that may not be aligned.
std::uint8_t toEightBits(const std::uint8_t* sample, int bytes) {
    if (bytes == 1) return *sample;
    std::uint16_t value;
    std::memcpy(&value, sample, 2);  // libtiff gives samples in the machine's byte order
    return static_cast<std::uint8_t>((value * 255u + 32895u) >> 16);
}

// One row of the file's samples into the image's row.
void convertRow(const std::uint8_t* from, std::uint8_t* to, std::int32_t width, const SampleLayout& layout,
                int channels) {
    const std::size_t step = static_cast<std::size_t>(layout.samples) * layout.bytesPerSample;
    for (std::int32_t x = 0; x < width; ++x, from += step, to += channels) {
        for (int c = 0; c < layout.colour; ++c)
            to[c] = toEightBits(from + c * layout.bytesPerSample, layout.bytesPerSample);
        // From here on 0 is black, whichever way round the file stores its grey.
        if (layout.whiteIsZero) to[0] = static_cast<std::uint8_t>(255 - to[0]);
        if (layout.alphaSample < 0) continue;
        const std::uint8_t alpha =
            toEightBits(from + layout.alphaSample * layout.bytesPerSample, layout.bytesPerSample);
        to[layout.colour] = alpha;
        if (!layout.premultiplied) continue;
        for (int c = 0; c < layout.colour; ++c) {
            // Undoes the multiplication with rounding: 64 at alpha 128 gives (16320 + 64) / 128 =
            // 128. A colour above its alpha, such as 200 at alpha 100, would give 510 and is held
            // at 255. At alpha 0 the colour cannot be recovered, and the test avoids a division by
            // zero.
            to[c] = alpha == 0 ? 0 : static_cast<std::uint8_t>(std::min(255, (to[c] * 255 + alpha / 2) / alpha));
        }
    }
}

// image must already have its size, channels and pixels. After a failure the rows converted so far
// remain in it.
bool readDirect(TIFF* tiff, const SampleLayout& layout, Image& image, TiffMemory& memory, std::string& error) {
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * image.channels;
    if (!TIFFIsTiled(tiff)) {
        std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(tiff)));
        const std::size_t needed = static_cast<std::size_t>(image.width) * layout.samples * layout.bytesPerSample;
        // convertRow reads this many bytes with no check of its own, so a shorter line has to stop
        // here.
        if (line.size() < needed) {
            error = "corrupt TIFF: rows shorter than the image";
            return false;
        }
        // Rows are asked for from top to bottom, because a compressed strip can only be decoded
        // from its start.
        for (std::int32_t y = 0; y < image.height; ++y) {
            if (TIFFReadScanline(tiff, line.data(), static_cast<std::uint32_t>(y), 0) < 0) {
                error = failure(memory, "corrupt or truncated TIFF");
                return false;
            }
            convertRow(line.data(), image.pixels.data() + rowBytes * y, image.width, layout, image.channels);
        }
        return true;
    }
    std::uint32_t tileWidth = 0, tileHeight = 0;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
    const std::size_t pixelBytes = static_cast<std::size_t>(layout.samples) * layout.bytesPerSample;
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tiff)));
    // A zero tile side would keep the loops below from ever moving on, and a short buffer would
    // let convertRow read past its end.
    if (tileWidth == 0 || tileHeight == 0 || tile.size() < pixelBytes * tileWidth * tileHeight) {
        error = "corrupt TIFF: tiles smaller than they say";
        return false;
    }
    for (std::uint32_t top = 0; top < static_cast<std::uint32_t>(image.height); top += tileHeight) {
        for (std::uint32_t left = 0; left < static_cast<std::uint32_t>(image.width); left += tileWidth) {
            if (TIFFReadTile(tiff, tile.data(), left, top, 0, 0) < 0) {
                error = failure(memory, "corrupt or truncated TIFF");
                return false;
            }
            // Tiles at the right and bottom edges are stored whole but used in part: at width 1000
            // with 256-pixel tiles, the last one starts at 768 and gives 232 pixels. The step
            // between a tile's rows remains tileWidth.
            const std::uint32_t across = std::min(tileWidth, static_cast<std::uint32_t>(image.width) - left);
            const std::uint32_t down = std::min(tileHeight, static_cast<std::uint32_t>(image.height) - top);
            for (std::uint32_t row = 0; row < down; ++row) {
                convertRow(
                    tile.data() + row * tileWidth * pixelBytes,
                    image.pixels.data() + rowBytes * (top + row) + static_cast<std::size_t>(left) * image.channels,
                    static_cast<std::int32_t>(across), layout, image.channels);
            }
        }
    }
    return true;
}

// Through libtiff's RGBA interface, which gives the pixels as a viewer shows them, alpha
// premultiplied when the file has any.
bool readThroughRgba(TIFF* tiff, Image& image, bool alpha, TiffMemory& memory, std::string& error) {
    // Holds the whole image at four bytes a pixel, beside image.pixels. The final 1 in the call
    // below makes libtiff stop at the first error, so a damaged file fails instead of giving part
    // of a picture.
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(image.width) * image.height);
    if (!TIFFReadRGBAImageOriented(tiff, static_cast<std::uint32_t>(image.width),
                                   static_cast<std::uint32_t>(image.height), raster.data(), ORIENTATION_TOPLEFT, 1)) {
        error = failure(memory, "corrupt or unsupported TIFF");
        return false;
    }
    for (std::size_t i = 0; i < raster.size(); ++i) {
        const std::uint32_t pixel = raster[i];
        std::uint8_t* to = &image.pixels[i * image.channels];
        const std::uint8_t a = static_cast<std::uint8_t>(TIFFGetA(pixel));
        const std::uint8_t rgb[3] = {static_cast<std::uint8_t>(TIFFGetR(pixel)),
                                     static_cast<std::uint8_t>(TIFFGetG(pixel)),
                                     static_cast<std::uint8_t>(TIFFGetB(pixel))};
        for (int c = 0; c < 3; ++c) {
            // The same rounded division as in convertRow: 51 at alpha 51 gives 13030 / 51 = 255.
            // Without alpha the colours are taken as they come and the raster's own alpha is
            // ignored.
            to[c] = !alpha ? rgb[c] : a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255, (rgb[c] * 255 + a / 2) / a));
        }
        if (alpha) to[3] = a;
    }
    image.orientation = 1;  // the interface has applied it
    return true;
}

// A tile never needs to reach past the image by more than the 16 pixels tiles are counted in, and
// small images get tiles of a usual size: a larger one is a damaged header, whose tile buffers
// would be far larger than the image.
bool tilesFit(TIFF* tiff, std::uint32_t width, std::uint32_t height) {
    if (!TIFFIsTiled(tiff)) return true;
    std::uint32_t tileWidth = 0, tileHeight = 0;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
    // A side of 100 pixels allows tiles up to 1024, one of 5000 allows up to 5015.
    auto fits = [](std::uint32_t tile, std::uint32_t side) { return tile <= std::max<std::uint32_t>(side + 15, 1024); };
    return fits(tileWidth, width) && fits(tileHeight, height);
}

}  // namespace

// Looks at just the byte order mark and the version, 42 for classic TIFF or 43 for BigTIFF, stored
// in the order the mark announces. A match promises nothing about the rest of the file.
bool isTiff(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return false;
    const bool little = data[0] == 'I' && data[1] == 'I' && data[3] == 0 && (data[2] == 42 || data[2] == 43);
    const bool big = data[0] == 'M' && data[1] == 'M' && data[2] == 0 && (data[3] == 42 || data[3] == 43);
    return little || big;
}

bool decodeTiff(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, Image& image,
                std::string& error) {
    TiffMemory memory;
    memory.data = data;
    memory.size = size;
    // The m in the mode turns memory mapping off. Opening also reads the first directory, from
    // which all the fields below come.
    const TiffHandle tiff = openTiff("rm", memory);
    if (!tiff) {
        error = failure(memory, "corrupt TIFF");
        return false;
    }
    std::uint32_t width = 0, height = 0;
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height)) {
        error = "corrupt TIFF: no image size";
        return false;
    }
    // Has to come before readDirect, which allocates a tile buffer of the size the header states.
    if (!tilesFit(tiff.get(), width, height)) {
        error = "corrupt TIFF: tiles larger than the image";
        return false;
    }
    // Colour and a few extra samples at most: a row of more would be far larger than the image
    // the tool holds.
    std::uint16_t samples = 1;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    if (samples > largestSampleCount) {
        error = "TIFF with " + std::to_string(samples) + " samples a pixel is not supported (at most " +
                std::to_string(largestSampleCount) + ")";
        return false;
    }
    SampleLayout layout;
    const bool direct = directLayout(tiff.get(), layout);
    std::uint16_t extraCount = 0;
    std::uint16_t* extras = nullptr;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extras);
    // The channel count follows the way the pixels will be read: the direct reader keeps grey as
    // one channel, while the RGBA interface gives three colours even for a file whose pixels are
    // all grey.
    const bool alpha = direct ? layout.alphaSample >= 0 : extraCount > 0;
    const int channels = (direct ? layout.colour : 3) + (alpha ? 1 : 0);
    // Before the size is admitted: the orientation decides which side is which.
    takeLayout(tiff.get(), image);
    if (!direct) image.orientation = 1;  // the RGBA interface applies it
    // Taken before the size is admitted, so that metadataBytes can count what is carried.
    if (limits.keepMetadata) takeMetadata(tiff.get(), image);
    if (!admitDeclaredSize(width, height, channels, metadataBytes(image.metadata), limits, error)) return false;
    image.width = static_cast<std::int32_t>(width);
    image.height = static_cast<std::int32_t>(height);
    image.channels = channels;
    // Both readers write into pixels by position, so it gets its full size first, and only after
    // admitDeclaredSize has accepted the header's numbers.
    image.pixels.resize(static_cast<std::size_t>(width) * height * channels);
    if (direct && layout.bytesPerSample == 2) image.notes.push_back("16-bit TIFF reduced to 8 bits per sample");
    if (TIFFNumberOfDirectories(tiff.get()) > 1) image.notes.push_back("only the TIFF's first image is read");
    return direct ? readDirect(tiff.get(), layout, image, memory, error)
                  : readThroughRgba(tiff.get(), image, alpha, memory, error);
}

// Writes 8-bit samples in strips: tags first, as they fix the layout, then rows, then the
// directory. out is emptied once the channel count has passed and may hold part of a file after a
// later failure. The unnamed last parameter is ignored.
bool encodeTiff(const Image& image, TiffCompression compression, std::vector<std::uint8_t>& out, std::string& error,
                std::vector<std::string>*) {
    if (image.channels < 1 || image.channels > 4) {
        error = "no pixels to write";
        return false;
    }
    out.clear();
    TiffMemory memory;
    memory.out = &out;
    TiffHandle tiff = openTiff("w", memory);
    if (!tiff) {
        error = failure(memory, "could not start the TIFF");
        return false;
    }
    TIFF* file = tiff.get();
    const bool alpha = hasAlpha(image);
    const int colour = isGrey(image) ? 1 : 3;
    // TIFFSetField takes variable arguments, which the language does not convert to what the tag
    // expects, so the casts here and below must match each tag's type.
    TIFFSetField(file, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
    TIFFSetField(file, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height));
    TIFFSetField(file, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(image.channels));
    TIFFSetField(file, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(8));
    TIFFSetField(file, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(file, TIFFTAG_PHOTOMETRIC, colour == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    if (alpha) {
        // Declares colours that are not multiplied by the alpha, which is how decodeTiff leaves
        // them in an image.
        const std::uint16_t kind = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(file, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(1), &kind);
    }
    // Indexed by the value of compression, so the order must follow TiffCompression's enumerators.
    static constexpr std::uint16_t methods[] = {COMPRESSION_NONE, COMPRESSION_ADOBE_DEFLATE, COMPRESSION_LZW};
    // Has to be set before the predictor, a tag that libtiff knows only once the coder is chosen.
    TIFFSetField(file, TIFFTAG_COMPRESSION, methods[static_cast<int>(compression)]);
    // Differences along the row compress photographs far better under either coder.
    if (compression != TiffCompression::none) TIFFSetField(file, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    // With 0 libtiff picks the number of rows itself from the length of a row, so the width,
    // samples and bits must already be set.
    TIFFSetField(file, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(file, 0));
    const Metadata& metadata = image.metadata;
    if (!metadata.iccProfile.empty()) {
        TIFFSetField(file, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(metadata.iccProfile.size()),
                     metadata.iccProfile.data());
    }
    if (!metadata.xmp.empty()) {
        TIFFSetField(file, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(metadata.xmp.size()), metadata.xmp.data());
    }
    std::string description;
    // TIFF has one description, so the comments are joined by line breaks: "a" and "b" become
    // "a\nb". Empty ones at the start add no break.
    for (const std::string& comment : metadata.comments) description += (description.empty() ? "" : "\n") + comment;
    if (!description.empty()) TIFFSetField(file, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
    const PixelDensity& density = metadata.density;
    if (density.x > 0 && density.y > 0) {
        // TIFF has no unit for metres, so these are divided by 100 and written as centimetres:
        // 11811 a metre becomes 118.11 a centimetre.
        const bool metre = density.unit == PixelDensity::Unit::metre;
        TIFFSetField(file, TIFFTAG_XRESOLUTION, static_cast<float>(metre ? density.x / 100 : density.x));
        TIFFSetField(file, TIFFTAG_YRESOLUTION, static_cast<float>(metre ? density.y / 100 : density.y));
        TIFFSetField(file, TIFFTAG_RESOLUTIONUNIT,
                     density.unit == PixelDensity::Unit::none   ? RESUNIT_NONE
                     : density.unit == PixelDensity::Unit::inch ? RESUNIT_INCH
                                                                : RESUNIT_CENTIMETER);
    }
    // 1 is what a reader assumes when the tag is absent, so it is left out.
    if (metadata.orientation != 1)
        TIFFSetField(file, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(metadata.orientation));
    // libtiff's predictor works in the row it is given: each row goes through a copy of its own.
    std::vector<std::uint8_t> scratch, row(static_cast<std::size_t>(image.width) * image.channels);
    for (std::int32_t y = 0; y < image.height; ++y) {
        std::memcpy(row.data(), packedRow(image, y, scratch), row.size());
        if (TIFFWriteScanline(file, row.data(), static_cast<std::uint32_t>(y), 0) < 0) {
            error = failure(memory, "could not encode the TIFF");
            return false;
        }
    }
    if (!TIFFWriteDirectory(file)) {
        error = failure(memory, "could not encode the TIFF");
        return false;
    }
    // Closing may still write, and TIFFClose returns nothing, so a failure there shows only in
    // memory.message. The handle is therefore closed before the message is tested.
    tiff.reset();
    if (memory.message[0]) {
        error = failure(memory, "could not encode the TIFF");
        return false;
    }
    return true;
}

}  // namespace zrvscale
