// zrv_jpeg_subsampling: what zrvscale's default chroma subsampling was chosen by.
//
//     zrv_jpeg_subsampling [IMAGE...]
//
// Writes each picture as JPEG at qualities 75, 90 and 95 with 4:2:0, 4:2:2 and 4:4:4, reads it
// back, and prints the file's size and its PSNR over the red, green and blue samples against the
// picture written. Without arguments the pictures are the sample's test chart (hard edges and
// saturated colour, where chroma detail shows) and its photo-like scene (soft colour and grain).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tools/sample/sample_pictures.h"
#include "tools/sample/test_chart.h"
#include "tools/zrvscale/image_files.h"
#include "tools/zrvscale/jpeg_io.h"

namespace {

using zrvscale::ChromaSubsampling;
using zrvscale::Image;

// PSNR in dB over every colour sample; grey pictures count their one channel.
double psnr(const Image& reference, const Image& decoded) {
    double squaredError = 0;
    for (std::size_t i = 0; i < reference.pixels.size(); ++i) {
        const double difference = static_cast<int>(reference.pixels[i]) - static_cast<int>(decoded.pixels[i]);
        squaredError += difference * difference;
    }
    const double meanSquaredError = squaredError / static_cast<double>(reference.pixels.size());
    return meanSquaredError == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / meanSquaredError);
}

bool readPicture(const char* path, Image& image) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!zrvscale::readFileBytes(path, UINT64_MAX, bytes, error) ||
        !zrvscale::decodeImage(bytes.data(), bytes.size(), {}, image, error)) {
        std::fprintf(stderr, "zrv_jpeg_subsampling: %s: %s\n", path, error.c_str());
        return false;
    }
    if (zrvscale::hasAlpha(image)) {
        std::fprintf(stderr, "zrv_jpeg_subsampling: %s: has alpha, which JPEG does not hold\n", path);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<std::string, Image>> pictures;
    if (argc < 2) {
        pictures.emplace_back("test chart 1024", zrvscale::drawTestChart(1024));
        pictures.emplace_back("photo-like 1536x1024", zrvscale::drawPhotoLike(1536, 1024));
    }
    for (int i = 1; i < argc; ++i) {
        Image image;
        if (!readPicture(argv[i], image)) return 1;
        pictures.emplace_back(argv[i], std::move(image));
    }

    constexpr std::pair<ChromaSubsampling, const char*> subsamplings[] = {
        {ChromaSubsampling::s420, "4:2:0"}, {ChromaSubsampling::s422, "4:2:2"}, {ChromaSubsampling::s444, "4:4:4"}};
    std::printf("| picture | quality | subsampling | bytes | PSNR (dB) | bytes / 4:2:0 | PSNR - 4:2:0 |\n");
    std::printf("|---|---:|---|---:|---:|---:|---:|\n");
    for (const auto& [name, picture] : pictures) {
        for (int quality : {75, 90, 95}) {
            double baseBytes = 0;
            double basePsnr = 0;
            for (const auto& [subsampling, label] : subsamplings) {
                zrvscale::EncodeSettings settings;
                settings.quality = quality;
                settings.subsampling = subsampling;
                std::vector<std::uint8_t> encoded;
                Image decoded;
                std::string error;
                if (!zrvscale::encodeJpeg(picture, settings, encoded, error) ||
                    !zrvscale::decodeJpeg(encoded.data(), encoded.size(), {}, decoded, error)) {
                    std::fprintf(stderr, "zrv_jpeg_subsampling: %s: %s\n", name.c_str(), error.c_str());
                    return 1;
                }
                const double bytes = static_cast<double>(encoded.size());
                const double psnrDb = psnr(picture, decoded);
                if (subsampling == ChromaSubsampling::s420) {
                    baseBytes = bytes;
                    basePsnr = psnrDb;
                }
                std::printf("| %s | %d | %s | %.0f | %.2f | %.2f | %+.2f |\n", name.c_str(), quality, label, bytes,
                            psnrDb, bytes / baseBytes, psnrDb - basePsnr);
            }
        }
    }
    return 0;
}
