#include "png_io.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "exif.h"
#include "png_chunks.h"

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
    std::size_t finalRowDataLimit = 0;         // reading the last row: what its compressed data may take
    std::size_t finalRowData = 0;
    bool outOfMemory = false;
    char message[256] = {};
    char warning[256] = {};  // the first of libpng's warnings

    // Runs on every way out of decodePng and encodePng, including an exception. If only the info
    // struct could not be created, info is still null and the main struct is freed all the same.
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
    // The first message is kept, since it is closest to the cause.
    if (session.message[0] == 0) std::snprintf(session.message, sizeof session.message, "%s", message);
    // libpng requires that its error handler does not return. The jump lands in the setjmp of
    // readPng or writePng.
    png_longjmp(png, 1);
}

void onPngWarning(png_structp png, png_const_charp message) {
    PngSession& session = sessionOf(png);
    if (session.warning[0] == 0) std::snprintf(session.warning, sizeof session.warning, "%s", message);
}

// With the last row libpng inflates whatever image data is left, to see the stream end: a few
// bytes in any file an encoder wrote, and in a hostile one megabytes of compressed zeros inflating
// to gigabytes, minutes of work for nothing. The last row's compressed data may take four times
// its bytes and this much more; past that the file is refused.
constexpr std::size_t imageDataLeftAfterPixels = 64 << 10;

void readFromMemory(png_structp png, png_bytep target, png_size_t length) {
    PngSession& session = sessionOf(png);
    if (length > session.size - session.offset) {
        std::snprintf(session.message, sizeof session.message, "the file is truncated");
        png_error(png, session.message);
    }
    if (session.finalRowDataLimit > 0 && png_get_io_chunk_type(png) == pngChunkType("IDAT") &&
        (png_get_io_state(png) & PNG_IO_CHUNK_DATA) != 0) {
        session.finalRowData += length;
        if (session.finalRowData > session.finalRowDataLimit) {
            png_error(png, "more compressed image data than the pixels need");
        }
    }
    std::memcpy(target, session.data + session.offset, length);
    session.offset += length;
}

void appendToMemory(png_structp png, png_bytep source, png_size_t length) {
    PngSession& session = sessionOf(png);
    // A C++ exception must not travel through libpng's C frames, so it is turned into a flag.
    // png_error is called after the handler has ended, because a longjmp out of a catch block
    // would skip the end of the exception's handling.
    try {
        session.out->insert(session.out->end(), source, source + length);
    } catch (const std::bad_alloc&) {
        session.outOfMemory = true;
    }
    if (session.outOfMemory) png_error(png, "not enough memory for the encoded file");
}

void flushMemory(png_structp) {}

// Reading, libpng skips every ancillary chunk but tRNS unread (see readPng) and takes memory only
// for rows, far smaller, and zlib's state; writing, it copies the metadata given. A larger block
// fails, and the read or write with it.
constexpr png_alloc_size_t largestLibpngBlock = png_alloc_size_t{8} << 20;
static_assert(largestIccProfile <= largestLibpngBlock && largestExif <= largestLibpngBlock);

// The metadata chunks the reader carries, as found in the file: views into its bytes until they
// are admitted, and notes for those left out.
struct PngMetadataChunks {
    const std::uint8_t* profile = nullptr;  // the zlib stream of the first iCCP chunk
    std::size_t profileStreamLength = 0;
    std::size_t profileLength = 0;  // as the profile's header declares it
    const std::uint8_t* exif = nullptr;
    std::size_t exifLength = 0;
    // Text: the XMP packet (iTXt "XML:com.adobe.xmp") and the comments (tEXt, zTXt or iTXt
    // "Comment"), each plain or a zlib stream inflated once admitted.
    struct Text {
        const std::uint8_t* data = nullptr;
        std::size_t length = 0;
        bool compressed = false;
    };
    Text xmp;
    std::vector<Text> comments;
    std::size_t commentCost = 0;  // plain ones' bytes and each one's overhead, as largestComments counts them
    PixelDensity density;
    std::vector<std::string> notes;
};

constexpr char xmpKeyword[] = "XML:com.adobe.xmp";
constexpr char commentKeyword[] = "Comment";

// What the text fields cost once taken: a compressed one as much as its cap allows.
std::uint64_t textBytes(const PngMetadataChunks& found) {
    std::uint64_t bytes = found.xmp.compressed ? largestXmp : found.xmp.length;
    std::uint64_t comments = 0;
    for (const PngMetadataChunks::Text& comment : found.comments) {
        comments += comment.compressed ? largestComments : comment.length + commentOverhead;
    }
    return bytes + std::min<std::uint64_t>(comments, largestComments);
}

std::string leftOut(const char* item, const std::string& why) {
    return std::string("the ") + item + " is left out: " + why;
}

// The profile's length from the first four bytes of its stream: the whole is inflated only once
// the job holds memory for it.
void findProfile(const PngChunk& chunk, PngMetadataChunks& found) {
    const std::uint8_t* end = chunk.data + chunk.length;
    const std::uint8_t* nul = static_cast<const std::uint8_t*>(std::memchr(chunk.data, 0, chunk.length));
    if (nul == nullptr || nul == chunk.data || nul - chunk.data > 79 || end - nul < 2 || nul[1] != 0) {
        found.notes.push_back(leftOut("ICC profile", "its iCCP chunk is malformed"));
        return;
    }
    const std::uint8_t* stream = nul + 2;
    std::uint8_t header[4];
    if (inflateBounded(stream, static_cast<std::size_t>(end - stream), header, 4).produced < 4) {
        found.notes.push_back(leftOut("ICC profile", "its compressed data is damaged"));
        return;
    }
    const std::size_t declared =
        std::size_t{header[0]} << 24 | std::size_t{header[1]} << 16 | std::size_t{header[2]} << 8 | header[3];
    if (declared > largestIccProfile) {
        found.notes.push_back(leftOut("ICC profile", "it declares " + std::to_string(declared) +
                                                         " bytes, more than the " + describeCap(largestIccProfile) +
                                                         " carried"));
        return;
    }
    if (declared < 132) {
        found.notes.push_back(
            leftOut("ICC profile", "it declares " + std::to_string(declared) + " bytes, less than a profile's header"));
        return;
    }
    found.profile = stream;
    found.profileStreamLength = static_cast<std::size_t>(end - stream);
    found.profileLength = declared;
}

void findExif(const PngChunk& chunk, PngMetadataChunks& found) {
    if (chunk.length > largestExif) {
        found.notes.push_back(leftOut(
            "EXIF", std::to_string(chunk.length) + " bytes, more than the " + describeCap(largestExif) + " carried"));
    } else if (chunk.length < 2 || chunk.data[0] != chunk.data[1] || (chunk.data[0] != 'I' && chunk.data[0] != 'M')) {
        found.notes.push_back(leftOut("EXIF", "its eXIf chunk has no TIFF byte order"));
    } else {
        found.exif = chunk.data;
        found.exifLength = chunk.length;
    }
}

// A text chunk's keyword and its text as stored: tEXt keyword\0text, zTXt keyword\0method stream,
// iTXt keyword\0flag method language\0translated\0text. False for one malformed.
bool readTextChunk(const PngChunk& chunk, std::string& keyword, PngMetadataChunks::Text& text) {
    const std::uint8_t* end = chunk.data + chunk.length;
    const std::uint8_t* nul = static_cast<const std::uint8_t*>(std::memchr(chunk.data, 0, chunk.length));
    if (nul == nullptr || nul == chunk.data) return false;
    keyword.assign(chunk.data, nul);
    const std::uint8_t* at = nul + 1;
    if (chunk.type == pngChunkType("tEXt")) {
        text = {at, static_cast<std::size_t>(end - at), false};
        return true;
    }
    if (chunk.type == pngChunkType("zTXt")) {
        if (end - at < 1 || at[0] != 0) return false;
        text = {at + 1, static_cast<std::size_t>(end - at - 1), true};
        return true;
    }
    if (end - at < 2 || at[0] > 1 || (at[0] == 1 && at[1] != 0)) return false;
    const bool compressed = at[0] == 1;
    at += 2;
    for (int field = 0; field < 2; ++field) {  // the language tag and the translated keyword
        const std::uint8_t* fieldEnd =
            static_cast<const std::uint8_t*>(std::memchr(at, 0, static_cast<std::size_t>(end - at)));
        if (fieldEnd == nullptr) return false;
        at = fieldEnd + 1;
    }
    text = {at, static_cast<std::size_t>(end - at), compressed};
    return true;
}

void findText(const PngChunk& chunk, PngMetadataChunks& found) {
    std::string keyword;
    PngMetadataChunks::Text text;
    if (!readTextChunk(chunk, keyword, text)) return;
    if (keyword == xmpKeyword && chunk.type == pngChunkType("iTXt") && found.xmp.data == nullptr) {
        if (!text.compressed && text.length > largestXmp) {
            found.notes.push_back(leftOut(
                "XMP", std::to_string(text.length) + " bytes, more than the " + describeCap(largestXmp) + " carried"));
        } else {
            found.xmp = text;
        }
    } else if (keyword == commentKeyword) {
        // Views are kept only while they fit the cap: past it the comments are left out anyway.
        found.commentCost += (text.compressed ? 0 : text.length) + commentOverhead;
        if (found.commentCost <= largestComments) {
            found.comments.push_back(text);
        } else if (found.commentCost - commentOverhead - (text.compressed ? 0 : text.length) <= largestComments) {
            found.notes.push_back(
                leftOut("comment", "the comments are more than the " + describeCap(largestComments) + " carried"));
        }
    }
}

void findDensity(const PngChunk& chunk, PngMetadataChunks& found) {
    if (chunk.length != 9) return;
    const std::uint8_t* p = chunk.data;
    const std::uint32_t x = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
    const std::uint32_t y = std::uint32_t{p[4]} << 24 | std::uint32_t{p[5]} << 16 | std::uint32_t{p[6]} << 8 | p[7];
    if (x == 0 || y == 0 || p[8] > 1) return;
    found.density = {p[8] == 1 ? PixelDensity::Unit::metre : PixelDensity::Unit::none, static_cast<double>(x),
                     static_cast<double>(y)};
}

// The first iCCP and pHYs before the image data, the first eXIf and the text chunks carried, as
// libpng would take them (a chunk whose CRC does not match is dropped).
PngMetadataChunks findMetadataChunks(const std::uint8_t* data, std::size_t size) {
    PngMetadataChunks found;
    bool profileSeen = false, exifSeen = false, densitySeen = false, imageDataSeen = false;
    forEachPngChunk(data, size, [&](const PngChunk& chunk) {
        const bool text = chunk.type == pngChunkType("tEXt") || chunk.type == pngChunkType("zTXt") ||
                          chunk.type == pngChunkType("iTXt");
        const bool density = chunk.type == pngChunkType("pHYs") && !densitySeen && !imageDataSeen;
        if ((text || density) && pngChunkCrc(chunk.type, chunk.data, chunk.length) == chunk.storedCrc) {
            if (density) {
                densitySeen = true;
                findDensity(chunk, found);
            } else {
                findText(chunk, found);
            }
        }
        const bool profile = chunk.type == pngChunkType("iCCP") && !profileSeen && !imageDataSeen;
        const bool exif = chunk.type == pngChunkType("eXIf") && !exifSeen;
        if (chunk.type == pngChunkType("IDAT")) imageDataSeen = true;
        if (!profile && !exif) return true;
        const char* item = profile ? "ICC profile" : "EXIF";
        (profile ? profileSeen : exifSeen) = true;
        if (pngChunkCrc(chunk.type, chunk.data, chunk.length) != chunk.storedCrc) {
            found.notes.push_back(leftOut(item, "its chunk is damaged (CRC mismatch)"));
        } else if (profile) {
            findProfile(chunk, found);
        } else {
            findExif(chunk, found);
        }
        return true;
    });
    return found;
}

// A text field's bytes: copied, or inflated up to cap through scratch (kept for the next field)
// and then copied at its own length; false when it is damaged or longer.
bool takeText(const PngMetadataChunks::Text& text, std::size_t cap, std::vector<std::uint8_t>& scratch,
              std::string& out) {
    if (!text.compressed) {
        out.assign(text.data, text.data + text.length);
        return true;
    }
    if (scratch.size() < cap + 1) scratch.resize(cap + 1);
    const InflateResult result = inflateBounded(text.data, text.length, scratch.data(), cap + 1);
    if (!result.ended || result.produced > cap) return false;
    out.assign(scratch.data(), scratch.data() + result.produced);
    return true;
}

// Inflates the profile and the text and copies the EXIF, all admitted with the image.
void takeMetadata(const PngMetadataChunks& found, Image& image) {
    if (found.profile) {
        std::vector<std::uint8_t> profile(found.profileLength);
        const InflateResult inflated =
            inflateBounded(found.profile, found.profileStreamLength, profile.data(), profile.size());
        if (inflated.ended && inflated.produced == profile.size()) {
            image.metadata.iccProfile = std::move(profile);
        } else {
            image.notes.push_back(
                leftOut("ICC profile", "its compressed data is damaged or not as long as it declares"));
        }
    }
    if (found.exif) image.metadata.exif.assign(found.exif, found.exif + found.exifLength);
    std::vector<std::uint8_t> scratch;
    if (found.xmp.data && !takeText(found.xmp, largestXmp, scratch, image.metadata.xmp)) {
        image.notes.push_back(
            leftOut("XMP", "its compressed data is damaged or more than the " + describeCap(largestXmp) + " carried"));
    }
    std::size_t commentBytes = 0;
    for (const PngMetadataChunks::Text& comment : found.comments) {
        std::string taken;
        if (!takeText(comment, largestComments - commentBytes, scratch, taken)) {
            image.notes.push_back(
                leftOut("comment", "its compressed data is damaged, or the comments are more than the " +
                                       describeCap(largestComments) + " carried"));
            break;
        }
        commentBytes = std::min(largestComments, commentBytes + taken.size() + commentOverhead);
        image.metadata.comments.push_back(std::move(taken));
    }
}

// Returning null is how libpng learns that a block is refused. The limit is 8 << 20 = 8388608
// bytes; a request of exactly that size still passes.
png_voidp allocateForLibpng(png_structp, png_alloc_size_t size) {
    return size > largestLibpngBlock ? nullptr : std::malloc(size);
}

void freeForLibpng(png_structp, png_voidp block) { std::free(block); }

// Reads header, pixels and trailing chunks. Returns false after a libpng error or a refused size.
bool readPng(PngSession& session, const ReadLimits& limits, std::uint64_t metadataBytes, Image& image,
             std::vector<png_bytep>& rows, std::string& error) {
    if (setjmp(png_jmpbuf(session.png))) return false;
    png_set_read_fn(session.png, &session, readFromMemory);
    // Every ancillary chunk but tRNS is skipped, its CRC checked but its data neither inflated nor
    // kept: text chunks, however many and however large inflated, cost nothing, and the metadata
    // carried comes from findMetadataChunks within its caps.
    png_set_keep_unknown_chunks(session.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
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
    const int passes = png_set_interlace_handling(session.png);
    // The channels the reader gives: grey or colour, with alpha where the file has it in any form.
    const int channels =
        ((colourType & PNG_COLOR_MASK_COLOR) ? 3 : 1) + ((colourType & PNG_COLOR_MASK_ALPHA) || transparent ? 1 : 0);
    if (!admitDeclaredSize(width, height, channels, metadataBytes, limits, error)) return false;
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
    // As png_read_image does, knowing which row is the last.
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            if (pass == passes - 1 && y == height - 1)
                session.finalRowDataLimit = 4 * rowBytes + imageDataLeftAfterPixels;
            png_read_row(session.png, rows[y], nullptr);
        }
    }
    png_read_end(session.png, session.info);
    return true;
}

// Row filters for a zlib level: none when storing, Paeth alone where zlib itself is quick, libpng's
// per-row choice among all five where the caller asked for small files over speed.
int filtersForLevel(int compression) {
    if (compression <= 0) return PNG_FILTER_NONE;
    return compression <= 3 ? PNG_FILTER_PAETH : PNG_ALL_FILTERS;
}

// A density's value in pixels a metre, pHYs's one unit (an aspect ratio is kept as it is).
png_uint_32 pixelsAMetre(const PixelDensity& density, double value) {
    const double scale = density.unit == PixelDensity::Unit::inch         ? 1 / 0.0254
                         : density.unit == PixelDensity::Unit::centimetre ? 100.0
                                                                          : 1.0;
    return static_cast<png_uint_32>(std::clamp(std::lround(value * scale), 1L, 0x7FFFFFFFL));
}

// XMP as iTXt (it is UTF-8), comments as tEXt when ASCII and as iTXt otherwise; the strings stay the
// caller's.
std::vector<png_text> textChunks(const Metadata& metadata) {
    std::vector<png_text> texts;
    auto add = [&](const char* keyword, const std::string& text, bool international) {
        png_text chunk{};
        chunk.compression = international ? PNG_ITXT_COMPRESSION_NONE : PNG_TEXT_COMPRESSION_NONE;
        chunk.key = const_cast<png_charp>(keyword);
        chunk.text = const_cast<png_charp>(text.c_str());
        if (international) {
            chunk.itxt_length = text.size();
            chunk.lang = const_cast<png_charp>("");
            chunk.lang_key = const_cast<png_charp>("");
        } else {
            chunk.text_length = text.size();
        }
        texts.push_back(chunk);
    };
    if (!metadata.xmp.empty()) add(xmpKeyword, metadata.xmp, true);
    for (const std::string& comment : metadata.comments) {
        const bool ascii = std::all_of(comment.begin(), comment.end(), [](char c) { return c > 0 && c < 0x7F; });
        add(commentKeyword, comment, !ascii);
    }
    return texts;
}

bool writePng(PngSession& session, const Image& image, std::vector<std::uint8_t>& scratch,
              const std::vector<png_text>& texts, int compression, bool& profileRefused) {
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
    const PixelDensity& density = image.metadata.density;
    if (density.x > 0 && density.y > 0) {
        const bool perMetre = density.unit != PixelDensity::Unit::none;
        png_set_pHYs(session.png, session.info, pixelsAMetre(density, density.x), pixelsAMetre(density, density.y),
                     perMetre ? PNG_RESOLUTION_METER : PNG_RESOLUTION_UNKNOWN);
    }
    if (!texts.empty()) png_set_text(session.png, session.info, texts.data(), static_cast<int>(texts.size()));
    png_write_info(session.png, session.info);
    for (std::int32_t y = 0; y < image.height; ++y) {
        png_write_row(session.png, const_cast<png_bytep>(packedRow(image, y, scratch)));
    }
    // Everything went out before the pixels; passing the info again would repeat eXIf.
    png_write_end(session.png, nullptr);
    return true;
}

}  // namespace

bool decodePng(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, Image& image, std::string& error) {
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
        PngMetadataChunks found = findMetadataChunks(data, size);
        // Before the size is admitted: the orientation decides which side is which. It and the
        // density are read whether or not the rest is kept.
        image.orientation = found.exif ? exifOrientation(found.exif, found.exifLength) : 1;
        image.metadata.density = found.density;
        if (!limits.keepMetadata) found = PngMetadataChunks{};
        const std::uint64_t metadataBytes = found.profileLength + found.exifLength + textBytes(found);
        if (readPng(session, limits, metadataBytes, image, rows, error)) {
            image.notes.insert(image.notes.end(), found.notes.begin(), found.notes.end());
            takeMetadata(found, image);
            return true;
        }
    } catch (const std::bad_alloc&) {
        error = "not enough memory for the image";
        return false;
    }
    if (error.empty()) error = std::string("corrupt PNG: ") + session.message;
    if (std::strcmp(session.message, "the file is truncated") == 0) error = session.message;
    return false;
}

bool encodePng(const Image& image, std::vector<std::uint8_t>& out, std::string& error, std::vector<std::string>* notes,
               int compression) {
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
        out.reserve(rawBytes + rawBytes / 64 + 65536 + metadataBytes(image.metadata));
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
    const std::vector<png_text> texts = textChunks(image.metadata);
    if (writePng(session, image, scratch, texts, compression, profileRefused)) {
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
