// The readers and writers on memory buffers: exact round trips, what the readers expand, and their
// limits: a declared size is refused before any pixel memory is taken, and a cut file is an error.
#include <png.h>

#include <gtest/gtest.h>

#include "tool_fixtures.h"
#include "tools/zrvscale/jpeg_io.h"
#include "tools/zrvscale/png_io.h"
#include "tools/zrvscale/pnm_io.h"

namespace zrvscale::testing {
namespace {

// Checks the image encoders and decoders by sending small generated pictures, or files built byte
// by byte, through them in memory and comparing pixels, metadata, notes and error text.
// Parameterised tests take a format or a prepared file as their case, and the encoding helpers
// turn a picture into bytes for later tests. Files the project's writer does not make come from a
// description that is written through libpng and then decoded. The tests of read limits pass
// callbacks that supply row memory or turn a picture down, and look at what the reader did before
// and after asking.
struct RoundTripCase {
    FileFormat format;
    int channels;
    EncodeSettings settings = {};
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RoundTripCase. The setting is printed only for the formats where the cases vary it.
void PrintTo(const RoundTripCase& c, std::ostream* out) {
    *out << formatName(c.format) << " with " << c.channels << " channels";
    if (c.format == FileFormat::tiff) *out << ", TIFF method " << static_cast<int>(c.settings.tiffCompression);
    if (c.format == FileFormat::png) *out << ", zlib level " << c.settings.pngCompression;
}

EncodeSettings losslessWebp() {
    EncodeSettings settings;
    settings.lossless = true;
    return settings;
}

EncodeSettings tiffCompressed(TiffCompression method) {
    EncodeSettings settings;
    settings.tiffCompression = method;
    return settings;
}

EncodeSettings pngLevel(int level) {
    EncodeSettings settings;
    settings.pngCompression = level;
    return settings;
}

// Uses EXPECT because ASSERT needs a function that returns void. After a failed write the caller
// still gets whatever is in the vector, so a later check may fail as well.
std::vector<std::uint8_t> encoded(const Image& image, FileFormat format, int quality) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(encodeImage(image, format, quality, bytes, error)) << error;
    return bytes;
}

class ExactRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// The odd width matters: a 13-pixel row of three channels is 39 bytes, no multiple of four, so a
// reader or writer that pads rows without allowing for it would shift the pixels.
TEST_P(ExactRoundTrip, GivesBackTheSamePixels) {
    const Image original = makeNoise(13, 7, GetParam().channels);
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(encodeImage(original, GetParam().format, GetParam().settings, bytes, error)) << error;
    Image decoded;
    ASSERT_TRUE(decodeImage(bytes.data(), bytes.size(), ReadLimits{}, decoded, error)) << error;
    EXPECT_EQ(decoded.width, 13);
    EXPECT_EQ(decoded.height, 7);
    EXPECT_EQ(decoded.channels, GetParam().channels);
    EXPECT_EQ(decoded.pixels, original.pixels);
}

// Only lossless combinations belong here, since the pixels are compared for equality. JPEG is
// therefore absent and WebP appears only with its lossless setting. PGM holds one channel and PPM
// three, so each has a single case.
INSTANTIATE_TEST_SUITE_P(Formats, ExactRoundTrip,
                         ::testing::Values(RoundTripCase{FileFormat::png, 1}, RoundTripCase{FileFormat::png, 2},
                                           RoundTripCase{FileFormat::png, 3}, RoundTripCase{FileFormat::png, 4},
                                           RoundTripCase{FileFormat::png, 3, pngLevel(0)},
                                           RoundTripCase{FileFormat::png, 4, pngLevel(9)},
                                           RoundTripCase{FileFormat::webp, 3, losslessWebp()},
                                           RoundTripCase{FileFormat::webp, 4, losslessWebp()},
                                           RoundTripCase{FileFormat::tiff, 1}, RoundTripCase{FileFormat::tiff, 2},
                                           RoundTripCase{FileFormat::tiff, 3, tiffCompressed(TiffCompression::deflate)},
                                           RoundTripCase{FileFormat::tiff, 4, tiffCompressed(TiffCompression::lzw)},
                                           RoundTripCase{FileFormat::pgm, 1}, RoundTripCase{FileFormat::ppm, 3}));

// Metadata each format holds comes back from it as it went in; a PNG with pHYs and XMP, a JPEG with
// comments and density, and the same through WebP and TIFF where they hold them.
TEST(Metadata, EachFormatGivesBackWhatItHolds) {
    Metadata metadata;
    // A minimal EXIF body of 14 bytes: a little-endian TIFF header pointing to offset 8, and there
    // a directory with no entries and no successor.
    metadata.exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    metadata.xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>zrv</x:xmpmeta>";
    // The two escapes are one accented letter in UTF-8, so a format that stores its text in
    // another encoding must convert it back on reading.
    metadata.comments = {"made by hand, caf\xc3\xa9"};
    for (FileFormat format : {FileFormat::png, FileFormat::jpeg, FileFormat::webp, FileFormat::tiff}) {
        // The axes differ on purpose, so swapping x and y fails. The second density has no unit
        // and gives only the pixel's shape, 2 to 1.
        const PixelDensity densities[] = {{PixelDensity::Unit::inch, 300, 150}, {PixelDensity::Unit::none, 2, 1}};
        for (const PixelDensity& density : densities) {
            Image image = makeNoise(12, 8, 3);
            image.metadata = metadata;
            image.metadata.density = density;
            // Kinds the format cannot hold are dropped before the write. The checks below
            // therefore compare with image.metadata, not with the full set above.
            keepMetadataKinds(image.metadata, formatInfo(format).metadata);
            std::vector<std::uint8_t> bytes;
            std::string error;
            ASSERT_TRUE(encodeImage(image, format, 90, bytes, error)) << error;
            Image back;
            ASSERT_TRUE(decodeImage(bytes.data(), bytes.size(), ReadLimits{}, back, error)) << error;
            const std::string where = formatName(format);
            EXPECT_EQ(back.metadata.exif, image.metadata.exif) << where;
            EXPECT_EQ(back.metadata.xmp, image.metadata.xmp) << where;
            EXPECT_EQ(back.metadata.comments, image.metadata.comments) << where;
            if (!formatHolds(format, densityKind)) continue;
            // A density may come back per metre, as PNG stores it, in whole numbers. 300 per inch
            // is 11811.02 per metre, stored as 11811, and 11811 * 0.0254 gives 299.9994, well
            // inside the tolerance of 0.05.
            const double inPlace = back.metadata.density.unit == PixelDensity::Unit::metre ? 0.0254 : 1.0;
            EXPECT_NEAR(back.metadata.density.x * inPlace, density.x, 0.05) << where;
            EXPECT_NEAR(back.metadata.density.y * inPlace, density.y, 0.05) << where;
            // Inch and metre count as equal here, because the scale was already allowed for. What
            // must survive is whether there is a unit at all.
            EXPECT_EQ(back.metadata.density.unit == PixelDensity::Unit::none, density.unit == PixelDensity::Unit::none)
                << where;
        }
    }
}

// JPEG's chroma subsampling and progressive scans are the ones asked for.
TEST(JpegWriter, TakesTheSubsamplingAndProgressionAskedFor) {
    const Image image = makeNoise(32, 32, 3);
    std::vector<std::uint8_t> sizes;
    std::string error;
    std::vector<std::vector<std::uint8_t>> files;
    // From first to last the samples per pixel fall from 3 to 2 to 1.5, so the size comparisons
    // below depend on this order.
    for (ChromaSubsampling subsampling : {ChromaSubsampling::s444, ChromaSubsampling::s422, ChromaSubsampling::s420}) {
        EncodeSettings settings;
        settings.subsampling = subsampling;
        files.emplace_back();
        ASSERT_TRUE(encodeImage(image, FileFormat::jpeg, settings, files.back(), error)) << error;
    }
    // Less chroma, fewer bytes for noise.
    EXPECT_GT(files[0].size(), files[1].size());
    EXPECT_GT(files[1].size(), files[2].size());
    // Byte equality also needs the default quality to match the 90 given here, not just the
    // default subsampling.
    EXPECT_EQ(files[2], encoded(image, FileFormat::jpeg, 90)) << "4:2:0 is the default";
    EncodeSettings progressive;
    progressive.progressive = true;
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(encodeImage(image, FileFormat::jpeg, progressive, bytes, error)) << error;
    // Searches for the byte pair without walking the segments. In coded scan data JPEG puts a zero
    // after every 0xFF data byte, so pixels cannot imitate the marker. The bound i + 1 keeps the
    // second byte inside the file and makes an empty one return false.
    const auto hasMarker = [](const std::vector<std::uint8_t>& file, std::uint8_t marker) {
        for (std::size_t i = 0; i + 1 < file.size(); ++i)
            if (file[i] == 0xFF && file[i + 1] == marker) return true;
        return false;
    };
    EXPECT_TRUE(hasMarker(bytes, 0xC2)) << "a progressive frame";
    // This file was written without asking for progression, so the check also pins the default to
    // off.
    EXPECT_FALSE(hasMarker(files[2], 0xC2));
    Image back;
    EXPECT_TRUE(decodeImage(bytes.data(), bytes.size(), ReadLimits{}, back, error)) << error;
}

TEST(PnmReader, TakesCommentsAndKeepsTheSamplesByteForByte) {
    // Comments stand in two places: after the magic number on the same line, and on a line of
    // their own between the size and the maximum value. Samples begin right after the single
    // newline that follows 255.
    const std::string header = "P6 # made by hand\n2 1\n# maxval next\n255\n";
    std::vector<std::uint8_t> file(header.begin(), header.end());
    file.insert(file.end(), {10, 20, 30, 40, 50, 60});
    Image image;
    std::string error;
    ASSERT_TRUE(decodePnm(file.data(), file.size(), ReadLimits{}, image, error)) << error;
    EXPECT_EQ(image.pixels, (std::vector<std::uint8_t>{10, 20, 30, 40, 50, 60}));

    const std::string deep = "P5\n2 1\n65535\n";
    std::vector<std::uint8_t> sixteen(deep.begin(), deep.end());
    // Two grey samples of two bytes each make this file complete, so the refusal can only be about
    // the maximum value and not about missing data.
    sixteen.insert(sixteen.end(), 4, 0);
    EXPECT_FALSE(decodePnm(sixteen.data(), sixteen.size(), ReadLimits{}, image, error));
    EXPECT_NE(error.find("maxval 65535"), std::string::npos) << error;
}

// A one-row PNG written with libpng directly, in formats our own writer never makes.
struct RawPng {
    std::uint32_t width;
    int bitDepth;
    int colourType;
    std::vector<std::uint8_t> row;  // packed as the format stores it
    // An empty vector here or in the fields below means that its chunk is not written. The tests
    // fill this struct by position, so a new field belongs at the end, with a default, or every
    // initialiser shifts.
    std::vector<png_color> palette;
    std::vector<png_byte> paletteAlpha;
    std::vector<std::uint8_t> iccpChunk;  // written as it stands, before the pixels
    std::vector<png_color_16> keyColour;  // one colour (or grey level) that stands for transparent
    int interlace = PNG_INTERLACE_NONE;
};

// An iCCP chunk's data: a name, the compression method, and the profile as a zlib stream of one
// stored (uncompressed) block.
std::vector<std::uint8_t> iccpChunkHolding(const std::vector<std::uint8_t>& profile) {
    std::vector<std::uint8_t> chunk = {'x', 0, 0, 0x78, 0x01, 0x01};
    // A stored block keeps its length in 16 bits, so a profile may have at most 65535 bytes.
    const auto length = static_cast<std::uint16_t>(profile.size());
    // The length goes in low byte first, then its complement, which zlib checks. For 132 bytes
    // this writes 84 00 7B FF in hexadecimal.
    chunk.insert(chunk.end(), {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                               static_cast<std::uint8_t>(~length), static_cast<std::uint8_t>(~length >> 8)});
    chunk.insert(chunk.end(), profile.begin(), profile.end());
    // The low sum starts at 1 and the high sum adds up its successive values. For 132 bytes that
    // are zero except for 0x90 at index 1, low ends at 145 and high at 18996, giving 0x4A340091.
    std::uint32_t low = 1, high = 0;  // Adler-32
    for (std::uint8_t byte : profile) {
        low = (low + byte) % 65521;
        high = (high + low) % 65521;
    }
    const std::uint32_t adler = high << 16 | low;
    // Unlike the block length, zlib's checksum is stored with its high byte first.
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<std::uint8_t>(adler >> shift));
    return chunk;
}

// The order of calls follows libpng: size, palette and transparency are set on the info struct
// before png_write_info sends them, and extra chunks go between that and the first row. The row
// must hold the full packed width, since libpng reads that many bytes from it.
std::vector<std::uint8_t> writeRawPng(const RawPng& raw) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            // The lambda captures nothing, so that it converts to the plain function pointer
            // libpng takes. The output vector reaches it through the I/O pointer instead.
            auto* bytes = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
            bytes->insert(bytes->end(), data, data + length);
        },
        nullptr);
    png_set_IHDR(png, info, raw.width, 1, raw.bitDepth, raw.colourType, raw.interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!raw.palette.empty()) png_set_PLTE(png, info, raw.palette.data(), static_cast<int>(raw.palette.size()));
    if (!raw.paletteAlpha.empty()) {
        // The alpha list runs parallel to the palette and may be shorter; PNG treats the remaining
        // entries as opaque.
        png_set_tRNS(png, info, raw.paletteAlpha.data(), static_cast<int>(raw.paletteAlpha.size()), nullptr);
    }
    if (!raw.keyColour.empty()) png_set_tRNS(png, info, nullptr, 0, raw.keyColour.data());
    png_write_info(png, info);
    if (!raw.iccpChunk.empty()) {
        // Written as a generic chunk, this gets its length and CRC from libpng but no check of the
        // profile itself, so a header with a false size can reach the reader.
        png_write_chunk(png, reinterpret_cast<png_const_bytep>("iCCP"), raw.iccpChunk.data(), raw.iccpChunk.size());
    }
    std::vector<std::uint8_t> row = raw.row;
    // Adam7 takes seven passes. The same full row is handed over in each one, and libpng picks the
    // pixels that belong to the pass.
    const int passes = raw.interlace == PNG_INTERLACE_NONE ? 1 : png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass) png_write_row(png, row.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

Image decodeRawPng(const RawPng& raw) {
    const std::vector<std::uint8_t> file = writeRawPng(raw);
    Image image;
    std::string error;
    EXPECT_TRUE(decodePng(file.data(), file.size(), ReadLimits{}, image, error)) << error;
    return image;
}

TEST(PngReader, ExpandsPaletteAndLowBitGrey) {
    const Image palette =
        decodeRawPng({3, 8, PNG_COLOR_TYPE_PALETTE, {2, 0, 1}, {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}}, {}, {}, {}});
    EXPECT_EQ(palette.channels, 3);
    // Index 2 comes first in the row, so the third palette entry leads. Without transparency the
    // result stays at three channels.
    EXPECT_EQ(palette.pixels, (std::vector<std::uint8_t>{70, 80, 90, 10, 20, 30, 40, 50, 60}));

    const Image clear = decodeRawPng({2, 8, PNG_COLOR_TYPE_PALETTE, {1, 0}, {{1, 2, 3}, {4, 5, 6}}, {0, 128}, {}, {}});
    EXPECT_EQ(clear.channels, 4);
    // Index 1 takes alpha 128 and index 0 takes alpha 0, and the clear pixel keeps its colour 1,
    // 2, 3.
    EXPECT_EQ(clear.pixels, (std::vector<std::uint8_t>{4, 5, 6, 128, 1, 2, 3, 0}));

    const Image grey = decodeRawPng({4, 2, PNG_COLOR_TYPE_GRAY, {0b00011011}, {}, {}, {}, {}});  // levels 0, 1, 2, 3
    EXPECT_EQ(grey.channels, 1);
    // Two bits give four levels, stretched to the full range by 255 / 3 = 85 per step.
    EXPECT_EQ(grey.pixels, (std::vector<std::uint8_t>{0, 85, 170, 255}));
}

// A colour or grey PNG may name one value that stands for transparent: those pixels come with
// alpha 0, the others opaque.
TEST(PngReader, KeyColourBecomesAlpha) {
    png_color_16 key{};
    key.red = 4, key.green = 5, key.blue = 6;
    const Image colour = decodeRawPng({2, 8, PNG_COLOR_TYPE_RGB, {1, 2, 3, 4, 5, 6}, {}, {}, {}, {key}});
    EXPECT_EQ(colour.channels, 4);
    // Only the second pixel matches the key in all three channels. It keeps its colour and gets
    // alpha 0.
    EXPECT_EQ(colour.pixels, (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 0}));

    png_color_16 greyKey{};
    greyKey.gray = 7;
    const Image grey = decodeRawPng({2, 8, PNG_COLOR_TYPE_GRAY, {7, 9}, {}, {}, {}, {greyKey}});
    // Grey with a key gains just an alpha channel and is not widened to RGB.
    EXPECT_EQ(grey.channels, 2);
    EXPECT_EQ(grey.pixels, (std::vector<std::uint8_t>{7, 0, 9, 255}));
}

TEST(PngReader, ReducesSixteenBitsWithANote) {
    const Image image = decodeRawPng({2,
                                      16,
                                      PNG_COLOR_TYPE_RGB,
                                      {0, 0, 0x80, 0x80, 0xFF, 0xFF, 0x12, 0x34, 0xFF, 0x00, 0x00, 0xFF},
                                      {},
                                      {},
                                      {},
                                      {}});
    // The last two samples tell rounding from cutting off the low byte. 0xFF00 / 257 is about
    // 254.01 and gives 0xFE, where the high byte alone would be 0xFF; 0x00FF / 257 is about 0.99
    // and gives 1, not 0.
    EXPECT_EQ(image.pixels, (std::vector<std::uint8_t>{0, 0x80, 0xFF, 0x12, 0xFE, 0x01}));
    // One note for the whole picture, however many samples were reduced.
    ASSERT_EQ(image.notes.size(), 1u);
    EXPECT_NE(image.notes[0].find("16-bit"), std::string::npos);
}

// A profile whose header declares 9 MiB, past what the reader lets libpng take, is left out with
// a note; the pixels are read all the same.
TEST(PngReader, LeavesOutAProfileItRefusesWithANote) {
    // 132 bytes are the 128-byte ICC header and the tag count after it. The chunk itself is tiny,
    // so it is the declared size that is judged.
    std::vector<std::uint8_t> header(132, 0);
    header[1] = 0x90;  // 9 MiB, big-endian
    const Image image =
        decodeRawPng({2, 8, PNG_COLOR_TYPE_RGB, {1, 2, 3, 4, 5, 6}, {}, {}, iccpChunkHolding(header), {}});
    EXPECT_EQ(image.pixels, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(image.metadata.iccProfile.empty());
    ASSERT_EQ(image.notes.size(), 1u);
    EXPECT_NE(image.notes[0].find("ICC profile is left out"), std::string::npos) << image.notes[0];
}

TEST(JpegReader, GreyStaysOneChannel) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(encodeJpeg(makeNoise(9, 9, 1), EncodeSettings{}, bytes, error)) << error;
    Image image;
    ASSERT_TRUE(decodeJpeg(bytes.data(), bytes.size(), ReadLimits{}, image, error)) << error;
    // JPEG is lossy, so the test looks at the channel count and leaves the pixel values alone.
    EXPECT_EQ(image.channels, 1);
}

// Reading into a picture's rows, and writing from them, gives what the packed pixels give: the
// picture's rows hold a zero and the three levels (grey repeated), its padding is left alone, and
// the writers' bytes are the same. Images with alpha never ask for picture rows.
struct PictureRowsCase {
    const char* name;
    std::vector<std::uint8_t> file;
    // Both decoded copies are written in this format for the final byte comparison, so it has to
    // accept the case's channels: PGM for grey, PPM for colour. Cases with alpha return before it
    // is used.
    FileFormat output;
};

// Without this, a failing case would be printed from its contents, file bytes included, and not by
// its short name.
void PrintTo(const PictureRowsCase& c, std::ostream* out) { *out << c.name; }

std::vector<std::uint8_t> encoded(const Image& image, FileFormat format) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(encodeImage(image, format, 90, bytes, error)) << error;
    return bytes;
}

// The set mixes direct reads with conversions, because each has to end in the same row layout. The
// 16-bit case brings a note to compare, the interlaced one fills its row over several passes, and
// the RGBA and key colour cases take the alpha branch of the test.
std::vector<PictureRowsCase> pictureRowsCases() {
    png_color_16 key{};
    key.gray = 7;
    return {
        {"PNG RGB", encoded(makeNoise(21, 9, 3), FileFormat::png), FileFormat::png},
        {"PNG grey", encoded(makeNoise(21, 9, 1), FileFormat::png), FileFormat::png},
        {"PNG palette",
         writeRawPng({3, 8, PNG_COLOR_TYPE_PALETTE, {2, 0, 1}, {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}}, {}, {}, {}}),
         FileFormat::png},
        {"PNG 2-bit grey", writeRawPng({4, 2, PNG_COLOR_TYPE_GRAY, {0b00011011}, {}, {}, {}, {}}), FileFormat::pgm},
        {"PNG 16-bit",
         writeRawPng({2,
                      16,
                      PNG_COLOR_TYPE_RGB,
                      {0, 0, 0x80, 0x80, 0xFF, 0xFF, 0x12, 0x34, 0xFF, 0x00, 0x00, 0xFF},
                      {},
                      {},
                      {},
                      {}}),
         FileFormat::jpeg},
        {"PNG interlaced",
         writeRawPng({9, 8, PNG_COLOR_TYPE_RGB, makeNoise(9, 1, 3).pixels, {}, {}, {}, {}, PNG_INTERLACE_ADAM7}),
         FileFormat::ppm},
        {"PNG grey with a key colour", writeRawPng({2, 8, PNG_COLOR_TYPE_GRAY, {7, 9}, {}, {}, {}, {key}}),
         FileFormat::png},
        {"PNG RGBA", encoded(makeNoise(5, 4, 4), FileFormat::png), FileFormat::png},
        {"JPEG RGB", encoded(makeNoise(19, 11, 3), FileFormat::jpeg), FileFormat::jpeg},
        {"JPEG grey", encoded(makeNoise(19, 11, 1), FileFormat::jpeg), FileFormat::png},
        {"PPM", encoded(makeNoise(6, 5, 3), FileFormat::ppm), FileFormat::ppm},
        {"PGM", encoded(makeNoise(6, 5, 1), FileFormat::pgm), FileFormat::pgm},
    };
}

class PictureRowsRoad : public ::testing::TestWithParam<PictureRowsCase> {};

TEST_P(PictureRowsRoad, GivesWhatPackedPixelsGive) {
    const std::vector<std::uint8_t>& file = GetParam().file;
    std::string error;
    Image packed;
    ASSERT_TRUE(decodeImage(file.data(), file.size(), ReadLimits{}, packed, error)) << error;

    constexpr std::uint8_t untouched = 0xA5;
    std::vector<std::uint8_t> rows;
    std::size_t rowBytes = 0;
    ReadLimits limits;
    limits.pictureRows = [&](std::int32_t width, std::int32_t height, PictureRows& given, std::string&) {
        // Rows are 12 bytes wider than their pixels, so code that assumes packed rows goes wrong
        // from the second row on. For a width of 21 that is 84 bytes of pixels in a row of 96.
        rowBytes = static_cast<std::size_t>(width) * 4 + 12;
        // The vector gets its memory only when the reader asks, so its being empty later proves
        // that the callback never ran. It belongs to the test and must outlive inPicture, which
        // points into it.
        rows.assign(rowBytes * static_cast<std::size_t>(height), untouched);
        given = {rows.data(), rowBytes};
        return true;
    };
    Image inPicture;
    ASSERT_TRUE(decodeImage(file.data(), file.size(), limits, inPicture, error)) << error;
    EXPECT_EQ(inPicture.channels, packed.channels);
    EXPECT_EQ(inPicture.notes, packed.notes);
    if (hasAlpha(packed)) {
        EXPECT_TRUE(rows.empty()) << "an image with alpha asked for picture rows";
        EXPECT_EQ(inPicture.pixels, packed.pixels);
        return;
    }
    // The image must refer to the memory it was given and keep no second copy of the pixels.
    // ASSERT stops here because the loops below index into rows.
    ASSERT_EQ(inPicture.picture.base, rows.data());
    EXPECT_TRUE(inPicture.pixels.empty());
    for (std::int32_t y = 0; y < packed.height; ++y) {
        const std::uint8_t* row = rows.data() + rowBytes * y;
        for (std::int32_t x = 0; x < packed.width; ++x) {
            // Offset of the pixel in the packed copy, which has no padding. At x 2, y 1 in a
            // picture 21 wide with three channels it is (21 + 2) * 3 = 69.
            const std::size_t at = (static_cast<std::size_t>(y) * packed.width + x) * packed.channels;
            for (int c = 0; c < 3; ++c) {
                // Each picture pixel is a zero byte followed by red, green and blue. A grey source
                // has one sample, so all three levels are compared with that one.
                ASSERT_EQ(row[4 * x + 1 + c], packed.pixels[at + (packed.channels == 1 ? 0 : c)]) << x << "," << y;
            }
            ASSERT_EQ(row[4 * x], 0) << x << "," << y;
        }
        for (std::size_t padding = static_cast<std::size_t>(packed.width) * 4; padding < rowBytes; ++padding) {
            ASSERT_EQ(row[padding], untouched) << "row " << y;
        }
    }
    // The writer now reads from padded four-byte rows in one case and packed pixels in the other.
    // A grey picture must still be written as grey, or the bytes would differ.
    EXPECT_EQ(encoded(inPicture, GetParam().output), encoded(packed, GetParam().output));
}

INSTANTIATE_TEST_SUITE_P(Readers, PictureRowsRoad, ::testing::ValuesIn(pictureRowsCases()));

// The parameterised tests run under the prefix Readers, so this plain test can share their suite
// name.
TEST(PictureRowsRoad, ARefusedPictureFailsTheReadWithItsReason) {
    // Three channels matter here: an image with alpha would not ask for rows, and the refusal
    // would never happen.
    const std::vector<std::uint8_t> file = encoded(makeNoise(4, 4, 3), FileFormat::png);
    ReadLimits limits;
    limits.pictureRows = [](std::int32_t, std::int32_t, PictureRows&, std::string& why) {
        why = "no picture today";
        return false;
    };
    Image image;
    std::string error;
    EXPECT_FALSE(decodeImage(file.data(), file.size(), limits, image, error));
    // The callback's reason must arrive as it was given, with nothing put before or after it.
    EXPECT_EQ(error, "no picture today");
}

class DeclaredSizeLimits : public ::testing::TestWithParam<FileFormat> {};

TEST_P(DeclaredSizeLimits, AreCheckedBeforeThePixels) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    // PGM takes one channel only; the other formats get three.
    ASSERT_TRUE(encodeImage(makeNoise(40, 30, GetParam() == FileFormat::pgm ? 1 : 3), GetParam(), 90, bytes, error));
    ReadLimits limits;
    // One pixel short of the 1200 in the picture, so this is the nearest size that must be
    // refused.
    limits.maxPixels = 40 * 30 - 1;
    bool admitAsked = false;
    // The assignment is also the return value: the callback records that it was asked and admits
    // the picture. It should stay unasked, because the pixel limit comes first.
    limits.admit = [&](std::int32_t, std::int32_t, int, std::uint64_t, std::string&) { return admitAsked = true; };
    Image image;
    EXPECT_FALSE(decodeImage(bytes.data(), bytes.size(), limits, image, error));
    EXPECT_NE(error.find("40x30"), std::string::npos) << error;
    EXPECT_FALSE(admitAsked);
    EXPECT_TRUE(image.pixels.empty());

    // Exactly 1200 pixels pass, so the limit is inclusive and the reader goes on to ask admit,
    // which now refuses.
    limits.maxPixels = 40 * 30;
    limits.admit = [](std::int32_t width, std::int32_t height, int, std::uint64_t, std::string& why) {
        why = "no room for " + std::to_string(width) + "x" + std::to_string(height);
        return false;
    };
    EXPECT_FALSE(decodeImage(bytes.data(), bytes.size(), limits, image, error));
    // The string still held the message of the first refusal, so equality shows that the reader
    // replaces old text and does not append to it.
    EXPECT_EQ(error, "no room for 40x30");
    EXPECT_TRUE(image.pixels.empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, DeclaredSizeLimits,
                         ::testing::Values(FileFormat::png, FileFormat::jpeg, FileFormat::webp, FileFormat::tiff,
                                           FileFormat::pgm, FileFormat::ppm));

// Every cut of a valid file fails cleanly; each cut is a fresh heap copy, so a read past its end
// shows under AddressSanitizer.
class TruncatedFile : public ::testing::TestWithParam<FileFormat> {};

TEST_P(TruncatedFile, IsAnErrorAtEveryLength) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(encodeImage(makeNoise(24, 16, 3), GetParam(), 90, bytes, error));
    // Lengths 0 to 16 are all tried, then the step grows: 2 from length 16, 3 from 32, and so on.
    // Headers are cut densely while long files stay quick to test. The full length is never used,
    // as that file would be valid.
    for (std::size_t length = 0; length < bytes.size(); length += 1 + length / 16) {
        // At length 0 the vector is empty and its data() may be null, so the readers must check
        // the size before touching the pointer.
        std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + length);
        Image image;
        // Cleared each time, so that a message from the previous cut cannot pass for one from this
        // read.
        error.clear();
        EXPECT_FALSE(decodeImage(cut.data(), cut.size(), ReadLimits{}, image, error)) << "length " << length;
        EXPECT_FALSE(error.empty()) << "length " << length;
    }
}

// PGM is left out because the test encodes three channels, which that format does not hold.
INSTANTIATE_TEST_SUITE_P(Formats, TruncatedFile,
                         ::testing::Values(FileFormat::png, FileFormat::jpeg, FileFormat::webp, FileFormat::tiff,
                                           FileFormat::ppm));

}  // namespace
}  // namespace zrvscale::testing
