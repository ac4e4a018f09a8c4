// Fuzz target: zrvscale's TIFF reader on any bytes, with the tool's limits in force.
#include <cstddef>
#include <cstdint>

#include "fuzz/reader_harness.h"
#include "tools/zrvscale/tiff_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zrv::reliability::checkReader("TIFF", &zrvscale::decodeTiff, data, size, {1, 2, 3, 4});
    return 0;
}
