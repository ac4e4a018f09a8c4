#include "png_io.h"

#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// libpng reports errors by longjmp. The functions that call setjmp below hold no object with a
// destructor, so a jump never skips one; everything that owns memory lives in their callers.

namespace zrvscale {
namespace {

struct PngSession {
    png_structp png = nullptr;
    png_infop info = nullptr;
    bool writing = false;
    const std::uint8_t* data = nullptr;  // reading: the file in memory
    std::size_t size = 0;
    std::size_t offset = 0;
    std::vector<std::uint8_t>* out = nullptr;  // writing: the encoded bytes
    bool outOfMemory = false;
    char message[256] = {};
    char warning[256] = {};         // the first of libpng's warnings
    char profileWarning[256] = {};  // reading: the first about the iCCP chunk, which libpng then drops

    ~PngSession() {
        if (!png) return;
        if (writing) {
            png_destroy_write_struct(&png, &info);
        } else {
            png_destroy_read_struct(&png, &info, nullptr);
        }
    }
};

PngSession& sessionOf(png_structp png) { return *static_cast<PngSession*>(png_get_error_ptr(png)); }

void onPngError(png_structp png, png_const_charp message) {
    PngSession& session = sessionOf(png);
    if (session.message[0] == 0) std::snprintf(session.message, sizeof session.message, "%s", message);
    png_longjmp(png, 1);
}

void onPngWarning(png_structp png, png_const_charp message) {
    PngSession& session = sessionOf(png);
    if (session.warning[0] == 0) std::snprintf(session.warning, sizeof session.warning, "%s", message);
    // A chunk's warnings start with its name.
    if (session.profileWarning[0] == 0 && std::strncmp(message, "iCCP", 4) == 0)
        std::snprintf(session.profileWarning, sizeof session.profileWarning, "%s", message);
}

void readFromMemory(png_structp png, png_bytep target, png_size_t length) {
    PngSession& session = sessionOf(png);
    if (length > session.size - session.offset) {
        std::snprintf(session.message, sizeof session.message, "the file is truncated");
        png_error(png, session.message);
    }
    std::memcpy(target, session.data + session.offset, length);
    session.offset += length;
}

void appendToMemory(png_structp png, png_bytep source, png_size_t length) {
    PngSession& session = sessionOf(png);
    try {
        session.out->insert(session.out->end(), source, source + length);
    } catch (const std::bad_alloc&) {
        session.outOfMemory = true;
    }
    if (session.outOfMemory) png_error(png, "not enough memory for the encoded file");
}

void flushMemory(png_structp) {}

// libpng takes an embedded ICC profile's memory at the size the profile's own header declares,
// before anything of ours can look at it. Every other chunk it already holds to 8 MB, and its rows
// are far smaller; a larger block fails, and the profile is dropped or the read fails.
constexpr png_alloc_size_t largestLibpngBlock = png_alloc_size_t{8} << 20;

png_voidp allocateForLibpng(png_structp, png_alloc_size_t size) {
    return size > largestLibpngBlock ? nullptr : std::malloc(size);
}

void freeForLibpng(png_structp, png_voidp block) { std::free(block); }

// Reads header, pixels and trailing chunks. Returns false after a libpng error or a refused size.
bool readPng(PngSession& session, const ReadLimits& limits, Image& image, std::vector<png_bytep>& rows,
             std::string& error) {
    if (setjmp(png_jmpbuf(session.png))) return false;
    png_set_read_fn(session.png, &session, readFromMemory);
    png_read_info(session.png, session.info);

    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0;
    png_get_IHDR(session.png, session.info, &width, &height, &bitDepth, &colourType, nullptr, nullptr, nullptr);

    if (bitDepth == 16) {
        png_set_scale_16(session.png);
        image.notes.push_back("16-bit PNG reduced to 8 bits per sample");
    }
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(session.png);
    if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(session.png);
    const bool transparent = png_get_valid(session.png, session.info, PNG_INFO_tRNS);
    if (transparent) png_set_tRNS_to_alpha(session.png);
    png_set_interlace_handling(session.png);
    // The channels the reader gives: grey or colour, with alpha where the file has it in any form.
    const int channels = ((colourType & PNG_COLOR_MASK_COLOR) ? 3 : 1) +
                         ((colourType & PNG_COLOR_MASK_ALPHA) || transparent ? 1 : 0);
    if (!admitDeclaredSize(width, height, channels, limits, error)) return false;
    image.width = static_cast<std::int32_t>(width);
    image.height = static_cast<std::int32_t>(height);
    image.channels = channels;
    if (!placeInPicture(limits, image, error)) return false;
    const bool intoPicture = image.picture.base != nullptr;
    if (intoPicture) {
        // libpng itself lays the rows out as the picture holds them: grey repeated, a zero first.
        if (channels == 1) png_set_gray_to_rgb(session.png);
        png_set_filler(session.png, 0, PNG_FILLER_BEFORE);
    }
    png_read_update_info(session.png, session.info);
    const std::size_t rowBytes = png_get_rowbytes(session.png, session.info);
    if (rowBytes != static_cast<std::size_t>(width) * (intoPicture ? 4 : channels)) {
        error = "unexpected PNG row layout";
        return false;
    }
    rows.resize(height);
    if (intoPicture) {
        for (png_uint_32 y = 0; y < height; ++y) rows[y] = image.picture.base + image.picture.rowBytes * y;
    } else {
        image.pixels.resize(rowBytes * height);
        for (png_uint_32 y = 0; y < height; ++y) rows[y] = image.pixels.data() + rowBytes * y;
    }
    png_read_image(session.png, rows.data());
    png_read_end(session.png, session.info);

    png_charp profileName = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    if (png_get_iCCP(session.png, session.info, &profileName, &compression, &profile, &profileLength) &&
        profile && profileLength > 0) {
        image.metadata.iccProfile.assign(profile, profile + profileLength);
    } else if (session.profileWarning[0] != 0) {
        image.notes.push_back(std::string("the ICC profile is left out: libpng refused it (") + session.profileWarning + ")");
    }
    png_bytep exif = nullptr;
    png_uint_32 exifLength = 0;
    if (png_get_eXIf_1(session.png, session.info, &exifLength, &exif) && exif && exifLength > 0) {
        image.metadata.exif.assign(exif, exif + exifLength);
    }
    return true;
}

// Row filters for a zlib level: none when storing, Paeth alone where zlib itself is quick, libpng's
// per-row choice among all five where the caller asked for small files over speed.
int filtersForLevel(int compression) {
    if (compression <= 0) return PNG_FILTER_NONE;
    return compression <= 3 ? PNG_FILTER_PAETH : PNG_ALL_FILTERS;
}

bool writePng(PngSession& session, const Image& image, std::vector<std::uint8_t>& scratch, int compression,
              bool& profileRefused) {
    if (setjmp(png_jmpbuf(session.png))) return false;
    png_set_write_fn(session.png, &session, appendToMemory, flushMemory);
    png_set_compression_level(session.png, compression);
    // libpng's own choice for filtered rows, Z_FILTERED, gives up most of zlib's matches on
    // drawings and charts for a fraction of a per cent on photos.
    png_set_compression_strategy(session.png, Z_DEFAULT_STRATEGY);
    png_set_filter(session.png, PNG_FILTER_TYPE_BASE, filtersForLevel(compression));
    // A profile libpng finds questionable is left out instead of failing the whole file.
    png_set_benign_errors(session.png, 1);
    static constexpr int colourTypes[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                          PNG_COLOR_TYPE_RGB_ALPHA};
    png_set_IHDR(session.png, session.info, image.width, image.height, 8, colourTypes[image.channels],
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!image.metadata.iccProfile.empty()) {
        png_set_iCCP(session.png, session.info, "ICC profile", PNG_COMPRESSION_TYPE_BASE,
                     image.metadata.iccProfile.data(), static_cast<png_uint_32>(image.metadata.iccProfile.size()));
        profileRefused = !png_get_valid(session.png, session.info, PNG_INFO_iCCP);
    }
    if (!image.metadata.exif.empty()) {
        png_set_eXIf_1(session.png, session.info, static_cast<png_uint_32>(image.metadata.exif.size()),
                       const_cast<png_bytep>(image.metadata.exif.data()));
    }
    png_write_info(session.png, session.info);
    for (std::int32_t y = 0; y < image.height; ++y) {
        png_write_row(session.png, const_cast<png_bytep>(packedRow(image, y, scratch)));
    }
    // Everything went out before the pixels; passing the info again would repeat eXIf.
    png_write_end(session.png, nullptr);
    return true;
}

}  // namespace

bool decodePng(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, Image& image,
               std::string& error) {
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0) {
        error = size < 8 && size > 0 && png_sig_cmp(data, 0, size) == 0 ? "the file is truncated" : "not a PNG file";
        return false;
    }
    PngSession session;
    session.data = data;
    session.size = size;
    session.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &session, onPngError, onPngWarning, nullptr,
                                           allocateForLibpng, freeForLibpng);
    if (session.png) session.info = png_create_info_struct(session.png);
    if (!session.png || !session.info) {
        error = "not enough memory to read the PNG";
        return false;
    }
    std::vector<png_bytep> rows;
    try {
        if (readPng(session, limits, image, rows, error)) return true;
    } catch (const std::bad_alloc&) {
        error = "not enough memory for the image";
        return false;
    }
    if (error.empty()) error = std::string("corrupt PNG: ") + session.message;
    if (std::strcmp(session.message, "the file is truncated") == 0) error = session.message;
    return false;
}

bool encodePng(const Image& image, std::vector<std::uint8_t>& out, std::string& error,
               std::vector<std::string>* notes, int compression) {
    if (image.channels < 1 || image.channels > 4) {
        error = "no pixels to write";
        return false;
    }
    if (compression < 0 || compression > 9) {
        error = "the PNG compression level must be 0 to 9";
        return false;
    }
    out.clear();
    try {
        // Room for the raw samples, which deflate never outgrows by more than a little: the file
        // then grows in place, never through copies twice its size. Pages not written stay unused.
        const std::size_t rawBytes = (static_cast<std::size_t>(image.width) * image.channels + 1) * image.height;
        out.reserve(rawBytes + rawBytes / 64 + 65536 + image.metadata.iccProfile.size() + image.metadata.exif.size());
    } catch (const std::bad_alloc&) {
        // Grown as it goes, then.
    }
    PngSession session;
    session.writing = true;
    session.out = &out;
    session.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &session, onPngError, onPngWarning);
    if (session.png) session.info = png_create_info_struct(session.png);
    if (!session.png || !session.info) {
        error = "not enough memory to write the PNG";
        return false;
    }
    std::vector<std::uint8_t> scratch;  // a row converted from a picture's
    bool profileRefused = false;
    if (writePng(session, image, scratch, compression, profileRefused)) {
        if (profileRefused && notes) {
            notes->push_back(std::string("the ICC profile is left out: libpng refused it (") +
                             (session.warning[0] ? session.warning : "no reason given") + ")");
        }
        return true;
    }
    error = std::string("could not encode the PNG: ") + session.message;
    return false;
}

}  // namespace zrvscale
