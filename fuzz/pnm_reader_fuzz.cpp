// Fuzz target: zrvscale's PGM and PPM reader on any bytes, with the tool's limits in force.
#include <cstddef>
#include <cstdint>

#include "fuzz/reader_harness.h"
#include "tools/zrvscale/pnm_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zrv::reliability::checkReader("PGM and PPM", &zrvscale::decodePnm, data, size, {1, 3});
    return 0;
}
