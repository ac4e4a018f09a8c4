// Fuzz target: zrvscale's JPEG reader on any bytes, with the tool's limits in force.
#include <cstddef>
#include <cstdint>

#include "fuzz/reader_harness.h"
#include "tools/zrvscale/jpeg_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zrv::reliability::checkReader("JPEG", &zrvscale::decodeJpeg, data, size, {1, 3});
    return 0;
}
