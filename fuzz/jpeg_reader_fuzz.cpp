// Fuzz target: zrvscale's JPEG reader on any bytes, with the tool's limits in force; under
// libFuzzer the inputs are mutated segment by segment.
#include <cstddef>
#include <cstdint>

#include "fuzz/reader_harness.h"
#include "fuzz/structure_mutators.h"
#include "tools/zrvscale/jpeg_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zrv::reliability::checkReader("JPEG", &zrvscale::decodeJpeg, data, size, {1, 3});
    return 0;
}

#if defined(ZRV_LIBFUZZER)
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned seed) {
    return zrv::reliability::mutateJpeg(data, size, maxSize, seed);
}
#endif
