// zrv-testchart [--photo | --soft-edge] OUTPUT [SIZE]: writes one of the sample's pictures. By
// default the test chart, SIZE x SIZE (256); --photo the photo-like picture, SIZE x 2/3 SIZE (576);
// --soft-edge the soft transparent edge, SIZE x SIZE (64), as PNG since it has alpha.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sample_pictures.h"
#include "test_chart.h"
#include "tools/zrvscale/image_files.h"

int main(int argc, char** argv) {
    using namespace zrvscale;
    enum class Kind { chart, photo, softEdge } kind = Kind::chart;
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "--photo") == 0) kind = Kind::photo, first = 2;
    if (argc > 1 && std::strcmp(argv[1], "--soft-edge") == 0) kind = Kind::softEdge, first = 2;
    if (argc - first < 1 || argc - first > 2) {
        std::fprintf(stderr, "usage: zrv-testchart [--photo | --soft-edge] OUTPUT [SIZE]\n");
        return 2;
    }
    const char* output = argv[first];
    const int defaultSize = kind == Kind::chart ? 256 : kind == Kind::photo ? 576 : 64;
    const int size = argc - first == 2 ? std::atoi(argv[first + 1]) : defaultSize;
    const std::optional<FileFormat> format = formatFromPath(output);
    const bool sizeFits = size >= 16 && size <= 8192 && size % (kind == Kind::photo ? 6 : 2) == 0;
    if (!sizeFits || !format || (kind == Kind::softEdge && *format != FileFormat::png)) {
        std::fprintf(stderr,
                     "zrv-testchart: SIZE is an even number from 16 to 8192 (a multiple of 6 for --photo); OUTPUT ends "
                     "in .png, .jpg or .ppm (.png for --soft-edge)\n");
        return 2;
    }
    const Image image = kind == Kind::chart   ? drawTestChart(size)
                        : kind == Kind::photo ? drawPhotoLike(size, size * 2 / 3)
                                              : drawSoftEdge(size);
    std::vector<std::uint8_t> encoded;
    std::string error;
    if (!encodeImage(image, *format, 95, encoded, error) || !writeFileReplacing(output, encoded, error)) {
        std::fprintf(stderr, "zrv-testchart: %s: %s\n", output, error.c_str());
        return 1;
    }
    return 0;
}
