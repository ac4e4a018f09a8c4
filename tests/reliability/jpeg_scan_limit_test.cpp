// A progressive JPEG may hold a couple of thousand scans, each a pass over the whole image: a small
// file of a large picture could then cost minutes of decoding. The reader refuses files with more
// scans than any encoder writes, and still reads the usual progressive ones.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "tools/zrvscale/jpeg_io.h"

namespace zrv::reliability {
namespace {

// A grey gradient encoded with the given scan script, or with the library's usual progression
// when the script is empty.
std::vector<std::uint8_t> progressiveJpeg(int width, int height, const std::vector<jpeg_scan_info>& script) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    if (script.empty()) {
        jpeg_simple_progression(&info);
    } else {
        info.scan_info = script.data();
        info.num_scans = static_cast<int>(script.size());
    }
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) row[x] = static_cast<JSAMPLE>(x * 255 / (width > 1 ? width - 1 : 1));
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

// Every coefficient in its own band, each refined bit by bit: the most scans the format allows
// for one component (704).
std::vector<jpeg_scan_info> mostScansAllowed() {
    constexpr int firstBit = 10;  // the largest point transform libjpeg accepts
    std::vector<jpeg_scan_info> script;
    for (int coefficient = 0; coefficient < 64; ++coefficient) {
        script.push_back(jpeg_scan_info{1, {0}, coefficient, coefficient, 0, firstBit});
        for (int bit = firstBit - 1; bit >= 0; --bit) {
            script.push_back(jpeg_scan_info{1, {0}, coefficient, coefficient, bit + 1, bit});
        }
    }
    return script;
}

TEST(JpegScanLimit, TheUsualProgressionIsRead) {
    const std::vector<std::uint8_t> file = progressiveJpeg(40, 24, {});
    zrvscale::Image image;
    std::string error;
    ASSERT_TRUE(zrvscale::decodeJpeg(file.data(), file.size(), zrvscale::ReadLimits{}, image, error)) << error;
    EXPECT_EQ(image.width, 40);
    EXPECT_EQ(image.height, 24);
}

TEST(JpegScanLimit, AFileWithHundredsOfScansIsRefused) {
    const std::vector<jpeg_scan_info> script = mostScansAllowed();
    ASSERT_GT(script.size(), 500u);
    const std::vector<std::uint8_t> file = progressiveJpeg(40, 24, script);
    zrvscale::Image image;
    std::string error;
    EXPECT_FALSE(zrvscale::decodeJpeg(file.data(), file.size(), zrvscale::ReadLimits{}, image, error));
    EXPECT_NE(error.find("more than 500 scans"), std::string::npos) << error;
}

}  // namespace
}  // namespace zrv::reliability
