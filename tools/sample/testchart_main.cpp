// zrv-testchart OUTPUT [SIZE]: writes the sample test chart (default 256 x 256).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "test_chart.h"
#include "tools/zrvscale/image_files.h"

int main(int argc, char** argv) {
    using namespace zrvscale;
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: zrv-testchart OUTPUT [SIZE]\n");
        return 2;
    }
    // atoi gives 0 for text that does not start with a number, and the minimum of 16 below then
    // rejects it.
    const int size = argc == 3 ? std::atoi(argv[2]) : 256;
    const std::optional<FileFormat> format = formatFromPath(argv[1]);
    // The format is tested here, before anything is drawn, because it is dereferenced below. The
    // largest size, 8192, already takes 8192 * 8192 * 3 bytes, about 201 million, for the pixels
    // alone.
    if (size < 16 || size > 8192 || size % 2 != 0 || !format) {
        std::fprintf(stderr, "zrv-testchart: SIZE is an even number from 16 to 8192; OUTPUT ends in .png, .jpg or .ppm\n");
        return 2;
    }
    std::vector<std::uint8_t> encoded;
    std::string error;
    if (!encodeImage(drawTestChart(size), *format, 95, encoded, error) || !writeFileReplacing(argv[1], encoded, error)) {
        std::fprintf(stderr, "zrv-testchart: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    return 0;
}
