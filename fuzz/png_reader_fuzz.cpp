// Fuzz target: zrvscale's PNG reader on any bytes, with the tool's limits in force.
#include <cstddef>
#include <cstdint>

#include "fuzz/reader_harness.h"
#include "tools/zrvscale/png_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zrv::reliability::checkReader("PNG", &zrvscale::decodePng, data, size, {1, 2, 3, 4});
    return 0;
}
