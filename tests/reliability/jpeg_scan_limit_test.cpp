// A progressive JPEG may hold a couple of thousand scans, each a pass over the whole image: a small
// file of a large picture could then cost minutes of decoding. The reader refuses a file whose
// scans would go over the image more times than a budget allows, or that holds more scans than
// any encoder writes, and still reads the usual progressive ones.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "tests/support/hostile_files.h"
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

std::string decodeError(const std::vector<std::uint8_t>& file) {
    zrvscale::Image image;
    std::string error;
    EXPECT_FALSE(zrvscale::decodeJpeg(file.data(), file.size(), zrvscale::ReadLimits{}, image, error));
    EXPECT_TRUE(image.pixels.empty());
    return error;
}

// Refused from the segments alone, before decoding: the encoder's most scans a grey image may have,
// and the 9 KB file that declares 16384x16384 and 495 scans (under the scan count), which took 37 s.
TEST(JpegScanLimit, ScansPastTheBudgetAreRefusedBeforeDecoding) {
    const std::vector<jpeg_scan_info> script = mostScansAllowed();
    EXPECT_NE(decodeError(progressiveJpeg(40, 24, script)).find("decode the image 704 times over, more than the 32"),
              std::string::npos);
    const std::vector<std::uint8_t> bomb =
        zrv::testing::arithmeticProgressiveJpeg(16384, 16384, {{}, {}, {}}, zrv::testing::manyScanProgression(495));
    EXPECT_LT(bomb.size(), 10000u);
    EXPECT_NE(decodeError(bomb).find("decode the image 174 times over"), std::string::npos);
    // At the budget a file is read: the DC scans and a few refinements.
    zrvscale::Image image;
    std::string error;
    const std::vector<std::uint8_t> withinBudget =
        zrv::testing::arithmeticProgressiveJpeg(64, 64, {{}, {}, {}}, zrv::testing::manyScanProgression(14 + 54));
    EXPECT_TRUE(zrvscale::decodeJpeg(withinBudget.data(), withinBudget.size(), zrvscale::ReadLimits{}, image, error))
        << error;
}

// Scans of a small component cost little each: a luma sampled 4x4 makes each chroma block a
// sixteenth of a luma's, and 501 chroma scans stay within the budget; the count refuses them.
TEST(JpegScanLimit, MoreThan500ScansAreRefusedWhateverTheyCost) {
    std::vector<zrv::testing::JpegScan> script = {{{1}, 0, 0, 0, 0}, {{2}, 0, 0, 0, 0}, {{3}, 0, 0, 0, 0}};
    for (int bit = 10; script.size() < 501; --bit) {
        for (int k = 1; k <= 63 && script.size() < 501; ++k) {
            script.push_back({{2}, k, k, bit == 10 ? 0 : bit + 1, bit});
        }
    }
    const std::vector<std::uint8_t> file = zrv::testing::arithmeticProgressiveJpeg(64, 64, {{4, 4}, {}, {}}, script);
    EXPECT_NE(decodeError(file).find("more than 500 scans"), std::string::npos);
}

}  // namespace
}  // namespace zrv::reliability
