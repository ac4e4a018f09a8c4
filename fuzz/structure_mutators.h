#pragma once
// Mutators that know the files' structure, for the reader targets (libFuzzer's custom mutator).
// libpng and libjpeg come from the system, uninstrumented: byte flips alone seldom get past their
// CRC and length checks, and coverage tells the fuzzer nothing of what happens inside them. These
// take a file apart into PNG chunks or JPEG segments and change it a piece at a time (insert,
// delete, duplicate, resize, reorder, mutate one piece's bytes, or the inflated bytes of a
// compressed piece), then put it together with every CRC and length right, so that each input
// reaches the decoders' inner code. Inputs that do not parse get libFuzzer's own mutations.
#include <cstddef>
#include <cstdint>

namespace zrv::reliability {

std::size_t mutatePng(std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned seed);
std::size_t mutateJpeg(std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned seed);

}  // namespace zrv::reliability
