// Fuzz target: zrvscale's WebP reader on any bytes, with the tool's limits in force.
#include <cstddef>
#include <cstdint>

#include "fuzz/reader_harness.h"
#include "tools/zrvscale/webp_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zrv::reliability::checkReader("WebP", &zrvscale::decodeWebp, data, size, {3, 4});
    return 0;
}
