// zrv-contactsheet OUTPUT DIR: one PNG comparing the filters, from the sources in DIR (chart.png,
// photo.png, edge.png) and each filter's results there (NAME-chart-down.png, NAME-chart-up.png,
// NAME-photo.png, NAME-edge.png). zrv-contactsheet --filters prints the filters' names, one a line.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "contact_sheet.h"
#include "tools/zrvscale/image_files.h"

namespace {

// Reads and decodes one picture and reports a failure itself, with its path, so callers only have
// to stop.
bool readImage(const std::string& path, zrvscale::Image& image) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    zrvscale::ReadLimits limits;
    // The 2 GiB limit is built from a 64-bit one, since shifting an int by 31 would not fit its
    // positive range. Decoding runs only after a successful read.
    if (!zrvscale::readFileBytes(path, std::uint64_t{1} << 31, bytes, error) ||
        !zrvscale::decodeImage(bytes.data(), bytes.size(), limits, image, error)) {
        std::fprintf(stderr, "zrv-contactsheet: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zrvscale;
    // This has to come before the argument count check, which would reject a single argument.
    if (argc == 2 && std::strcmp(argv[1], "--filters") == 0) {
        for (const zrv::FilterEntry& filter : zrv::filterTable) std::printf("%s\n", filter.name);
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: zrv-contactsheet OUTPUT DIR\n       zrv-contactsheet --filters\n");
        return 2;
    }
    const std::string dir = std::string(argv[2]) + "/";
    SheetSources sources;
    // The checks stop at the first picture that fails, so one message appears.
    if (!readImage(dir + "chart.png", sources.chart) || !readImage(dir + "photo.png", sources.photo) ||
        !readImage(dir + "edge.png", sources.edge)) {
        return 1;
    }
    std::vector<SheetRow> rows;
    for (const zrv::FilterEntry& filter : zrv::filterTable) {
        // The row keeps a pointer into filterTable, so the loop variable must remain a reference;
        // the address of a copy would dangle after the iteration.
        SheetRow row{&filter, {}, {}, {}, {}};
        const std::string name = dir + filter.name;
        if (!readImage(name + "-chart-down.png", row.chartReduced) ||
            !readImage(name + "-chart-up.png", row.chartEnlarged) ||
            !readImage(name + "-photo.png", row.photoReduced) || !readImage(name + "-edge.png", row.edgeEnlarged)) {
            return 1;
        }
        // Moving hands over the pixels of four pictures instead of copying them.
        rows.push_back(std::move(row));
    }
    std::vector<std::uint8_t> encoded;
    std::string error;
    EncodeSettings smallest;  // written once and shown in the documentation
    smallest.pngCompression = 9;
    // The file is written only once encoding has succeeded, and either step leaves its message in
    // error.
    if (!encodeImage(makeContactSheet(sources, rows), FileFormat::png, smallest, encoded, error) ||
        !writeFileReplacing(argv[1], encoded, error)) {
        std::fprintf(stderr, "zrv-contactsheet: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    return 0;
}
