#pragma once
// One input through one of zrvscale's readers, with the tool's limits in force (a pixel cap, the
// largest side, and an admission that resolves the output size and refuses a job whose memory
// estimate exceeds a cap, as --max-memory does). It must end in an image within the limits, of the
// size admitted, or in an error that says why; the same input must decode to the same pixels twice;
// the reader must not read past the data (it sits right before an unreadable page) and, where the
// sanitizer's allocator can be watched, must not hold more heap than the admitted size warrants.
// Any broken promise aborts, which the fuzzer reports as a crash.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "tools/zrvscale/image.h"

namespace zrv::reliability {

using ReaderFunction = bool (*)(const std::uint8_t* data, std::size_t size, const zrvscale::ReadLimits& limits,
                                zrvscale::Image& image, std::string& error);

// The limits the fuzzed reader works within: a quarter of a 2048 x 2048 picture...
inline constexpr std::uint64_t readerPixelLimit = std::uint64_t{1} << 20;
// ...and a memory cap that refuses some of the sizes the pixel cap admits.
inline constexpr std::uint64_t readerMemoryLimit = std::uint64_t{32} << 20;

// The whole check for one input; `channels` lists the channel counts the reader may give.
void checkReader(const char* readerName, ReaderFunction reader, const std::uint8_t* data, std::size_t size,
                 std::initializer_list<int> channels);

}  // namespace zrv::reliability
