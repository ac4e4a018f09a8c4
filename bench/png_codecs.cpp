// zrv_png_codecs: what the PNG reader and writer were chosen by.
//
//     zrv_png_codecs read FILE.png...     libpng (as zrvscale's reader uses it, alone, and alone
//                                         without its Adler-32 check) against libspng on each
//                                         file: time, and whether every sample is the same
//     zrv_png_codecs write IMAGE...       each zlib level, filter and strategy on each image (any
//                                         format zrvscale reads): time and size
//
// Each time is the best of several runs in this one process, the file already in memory.
#include <png.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tools/zrvscale/image_files.h"

namespace {

using zrvscale::Image;

constexpr int bestOf = 5;

// Takes the minimum because interruptions can only lengthen a run. The action is run bestOf times,
// so it must be repeatable; whatever it stores outside itself is left from the last run.
double bestMilliseconds(const std::function<void()>& action) {
    double best = 1e30;
    for (int run = 0; run < bestOf; ++run) {
        const auto start = std::chrono::steady_clock::now();
        action();
        best =
            std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

bool load(const char* path, std::vector<std::uint8_t>& file, Image& image) {
    std::string error;
    // Decoding is tried only after the read succeeded, so error holds the message of the step that
    // failed. The encoded bytes stay in file for callers that decode them again under the clock.
    if (!zrvscale::readFileBytes(path, UINT64_MAX, file, error) ||
        !zrvscale::decodeImage(file.data(), file.size(), zrvscale::ReadLimits{}, image, error)) {
        std::fprintf(stderr, "zrv_png_codecs: %s: %s\n", path, error.c_str());
        return false;
    }
    return true;
}

// libpng alone, to rows of the file's own channels (8 bits), with or without its check of the
// zlib stream's Adler-32; false on any error.
bool libpngDecode(const std::vector<std::uint8_t>& file, bool checkAdler, std::vector<std::uint8_t>& pixels) {
    struct Source {
        const std::vector<std::uint8_t>* file;
        std::size_t offset;
    } source{&file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    // libpng reports errors by jumping back here, including those raised by the read callback
    // below, so this one branch does the cleanup for every later step.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &source, [](png_structp p, png_bytep target, png_size_t length) {
        auto* from = static_cast<Source*>(png_get_io_ptr(p));
        // offset never passes the file's size, so the subtraction cannot wrap. png_error does not
        // return, which keeps the copy within the buffer.
        if (length > from->file->size() - from->offset) png_error(p, "truncated");
        std::memcpy(target, from->file->data() + from->offset, length);
        from->offset += length;
    });
    // Set before anything is read, so that it is in force when the image data is inflated.
    if (!checkAdler) png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    png_read_info(png, info);
    // Brings every file to 8-bit samples: 16-bit ones are scaled down, palettes become RGB,
    // low-depth grey is widened and a tRNS chunk becomes an alpha channel.
    png_set_scale_16(png);
    png_set_expand(png);
    png_set_interlace_handling(png);
    // Must follow the transformations and precede the row size query, which otherwise describes
    // the file's own rows: a 16-bit RGB row of 100 pixels is 600 bytes in the file but 300 after
    // scaling.
    png_read_update_info(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    // When the caller passes the same vector again for the same file, this changes nothing, so
    // only the first run pays for the allocation.
    pixels.resize(rowBytes * height);
    rows.resize(height);
    // The pointers are taken only after pixels has its final size, since a resize may move its
    // storage.
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.data() + rowBytes * y;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// libspng's RGB8 or RGBA8, as our reader gives them, from the file in memory; empty on failure.
std::vector<std::uint8_t> spngDecode(const std::vector<std::uint8_t>& file, bool alpha) {
    spng_ctx* context = spng_ctx_new(0);
    std::vector<std::uint8_t> out;
    const int format = alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
    std::size_t bytes = 0;
    // libspng returns 0 on success. The size query needs the buffer set first, and the short
    // circuit keeps that order and leaves out empty when either call fails.
    if (spng_set_png_buffer(context, file.data(), file.size()) == 0 &&
        spng_decoded_image_size(context, format, &bytes) == 0) {
        out.resize(bytes);
        // SPNG_DECODE_TRNS applies a tRNS chunk to the alpha channel; without it such files would
        // come out opaque and differ from our reader's samples.
        if (spng_decode_image(context, out.data(), bytes, format, SPNG_DECODE_TRNS) != 0) out.clear();
    }
    spng_ctx_free(context);
    return out;
}

// Prints one table row per file and stops with 1 at the first file that zrvscale's own reader
// cannot load, as there would be nothing to compare with.
int compareReaders(int count, char** paths) {
    std::printf(
        "| File | channels | zrvscale's reader ms | libpng ms | libpng without Adler-32 ms | libspng ms | "
        "samples that differ |\n|---|---:|---:|---:|---:|---:|---:|\n");
    for (int i = 0; i < count; ++i) {
        std::vector<std::uint8_t> file;
        Image ours;
        if (!load(paths[i], file, ours)) return 1;
        const bool alpha = zrvscale::hasAlpha(ours);
        // Despite its name, this is the time of zrvscale's whole reader, printed in the first time
        // column; the two calls to libpngDecode below time libpng alone.
        const double libpngTime = bestMilliseconds([&] {
            Image again;
            std::string error;
            zrvscale::decodeImage(file.data(), file.size(), zrvscale::ReadLimits{}, again, error);
        });
        // Serves only as the target of the timed decodes; its samples are not compared.
        std::vector<std::uint8_t> rows;
        const double checkedTime = bestMilliseconds([&] { libpngDecode(file, true, rows); });
        const double uncheckedTime = bestMilliseconds([&] { libpngDecode(file, false, rows); });
        std::vector<std::uint8_t> theirs;
        const double spngTime = bestMilliseconds([&] { theirs = spngDecode(file, alpha); });
        // libspng gives grey as RGB: each of ours is compared with every channel it stands for.
        const int channels = alpha ? 4 : 3;
        const std::size_t pixels = static_cast<std::size_t>(ours.width) * static_cast<std::size_t>(ours.height);
        std::size_t differ = 0;
        // A failed libspng decode gives an empty vector and lands here too, so every sample counts
        // as different: a 10x10 RGB file shows 300 of 300. It also keeps the loop below from
        // reading past the end.
        if (theirs.size() != pixels * channels) {
            differ = pixels * channels;
        } else {
            for (std::size_t p = 0; p < pixels; ++p) {
                for (int c = 0; c < channels; ++c) {
                    // For grey with alpha, pixel 5 of ours is samples 10 and 11: sample 10 is
                    // checked against libspng's 20, 21 and 22, and sample 11 against its alpha at
                    // 23.
                    const int from = zrvscale::isGrey(ours) ? (c < 3 ? 0 : 1) : c;
                    differ += ours.pixels[p * ours.channels + from] != theirs[p * channels + c];
                }
            }
        }
        std::printf("| %s | %d | %.1f | %.1f | %.1f | %.1f | %zu of %zu |\n", paths[i], ours.channels, libpngTime,
                    checkedTime, uncheckedTime, spngTime, differ, pixels * channels);
    }
    return 0;
}

// Encodes into memory and returns only the size, so no disk time is measured. A libpng error
// returns 0, which the table then shows as the byte count.
std::size_t encodeWith(const Image& image, int level, int filters, int strategy) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 0;
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            auto* bytes = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
            bytes->insert(bytes->end(), data, data + length);
        },
        nullptr);
    // Indexed by the channel count, 1 to 4; entry 0 is only a filler.
    static constexpr int colourTypes[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                          PNG_COLOR_TYPE_RGB_ALPHA};
    png_set_IHDR(png, info, image.width, image.height, 8, colourTypes[image.channels], PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The level, filters and strategy have to be set before the first row is written, because the
    // compressor is started with them.
    png_set_compression_level(png, level);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    // Z_DEFAULT_STRATEGY is itself 0, so a negative value is what stands for leaving libpng's own
    // choice alone.
    if (strategy >= 0) png_set_compression_strategy(png, strategy);
    png_write_info(png, info);
    // Rows of an Image are taken as packed, with no padding between them.
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * image.channels;
    for (std::int32_t y = 0; y < image.height; ++y) {
        png_write_row(png, const_cast<png_bytep>(image.pixels.data() + rowBytes * y));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out.size();
}

// Each image gives 105 table rows: ten levels by five filters by two strategies, plus five for
// Z_RLE, which is tried at level 1 only. With bestOf runs each, that is 525 encodes per image.
int compareWriters(int count, char** paths) {
    struct Named {
        const char* name;
        int value;
    };
    const Named filters[] = {{"none", PNG_FILTER_NONE},
                             {"sub", PNG_FILTER_SUB},
                             {"up", PNG_FILTER_UP},
                             {"paeth", PNG_FILTER_PAETH},
                             {"each row's best", PNG_ALL_FILTERS}};
    const Named strategies[] = {{"libpng's (filtered)", -1}, {"default", Z_DEFAULT_STRATEGY}, {"rle", Z_RLE}};
    std::printf("| Image | level | filter | strategy | ms | bytes |\n|---|---:|---|---|---:|---:|\n");
    for (int i = 0; i < count; ++i) {
        std::vector<std::uint8_t> file;
        Image image;
        if (!load(paths[i], file, image)) return 1;
        for (int level = 0; level <= 9; ++level) {
            for (const Named& filter : filters) {
                for (const Named& strategy : strategies) {
                    if (strategy.value == Z_RLE && level != 1) continue;  // Z_RLE does not look at the level
                    std::size_t bytes = 0;
                    const double time =
                        bestMilliseconds([&] { bytes = encodeWith(image, level, filter.value, strategy.value); });
                    std::printf("| %s | %d | %s | %s | %.1f | %zu |\n", paths[i], level, filter.name, strategy.name,
                                time, bytes);
                }
            }
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // At least one file must follow the mode; argv + 2 skips the program's name and the mode. The
    // exit code is 2 for wrong usage and 1 for a file that could not be loaded.
    if (argc >= 3 && std::strcmp(argv[1], "read") == 0) return compareReaders(argc - 2, argv + 2);
    if (argc >= 3 && std::strcmp(argv[1], "write") == 0) return compareWriters(argc - 2, argv + 2);
    std::fprintf(stderr, "usage: zrv_png_codecs read FILE.png... | write IMAGE...\n");
    return 2;
}
