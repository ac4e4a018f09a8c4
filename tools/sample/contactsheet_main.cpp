// zrv-contactsheet OUTPUT SOURCE LABEL=REDUCED,ENLARGED...: one PNG comparing the filters' results.
#include <cstdio>
#include <string>
#include <vector>

#include "contact_sheet.h"
#include "tools/zrvscale/image_files.h"

namespace {

// Prints its own message on failure, so main only has to turn false into exit status 1.
bool readImage(const std::string& path, zrvscale::Image& image) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    zrvscale::ReadLimits limits;
    // The file may be at most 2^31 bytes. If reading fails, the || skips decoding, and error holds
    // the message of the step that failed.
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
    if (argc < 4) {
        std::fprintf(stderr, "usage: zrv-contactsheet OUTPUT SOURCE LABEL=REDUCED,ENLARGED...\n");
        return 2;
    }
    Image source;
    if (!readImage(argv[2], source)) return 1;
    std::vector<SheetRow> rows;
    for (int i = 3; i < argc; ++i) {
        const std::string argument = argv[i];
        // The comma is sought after the equals sign, so a label may contain commas. For
        // "A=b.png,c.png" equals is 1 and comma is 7, which makes the reduced path the 7 - 1 - 1 =
        // 5 characters "b.png".
        const std::size_t equals = argument.find('='), comma = argument.find(',', equals);
        if (equals == std::string::npos || comma == std::string::npos) {
            std::fprintf(stderr, "zrv-contactsheet: expected LABEL=REDUCED,ENLARGED, not '%s'\n", argument.c_str());
            return 2;
        }
        SheetRow row;
        row.label = argument.substr(0, equals);
        if (!readImage(argument.substr(equals + 1, comma - equals - 1), row.reduced) ||
            !readImage(argument.substr(comma + 1), row.enlarged)) {
            return 1;
        }
        rows.push_back(std::move(row));
    }
    std::vector<std::uint8_t> encoded;
    std::string error;
    // The output is touched only after every input has been decoded and the sheet encoded, so an
    // earlier failure leaves an existing file as it was.
    if (!encodeImage(makeContactSheet(source, rows), FileFormat::png, 90, encoded, error) ||
        !writeFileReplacing(argv[1], encoded, error)) {
        std::fprintf(stderr, "zrv-contactsheet: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    return 0;
}
