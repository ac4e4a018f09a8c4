#pragma once
// The chunks of a PNG file in memory, walked without libpng: the reader finds the metadata it
// carries itself, so that libpng can skip every ancillary chunk unread, and the fuzzer's mutator
// takes files apart by the same rules.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace zrvscale {

inline constexpr std::uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// A chunk's type as its four letters read big-endian: pngChunkType("IDAT").
constexpr std::uint32_t pngChunkType(const char (&name)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[3]));
}

struct PngChunk {
    std::uint32_t type = 0;
    const std::uint8_t* data = nullptr;  // inside the file's bytes
    std::uint32_t length = 0;
    std::uint32_t storedCrc = 0;
};

// Calls visit with each chunk after the signature, in order, up to and including IEND. Stops early
// when visit returns false or where the structure breaks (no signature, a length past the end or
// above 2^31 - 1, as libpng refuses); returns whether it reached IEND.
bool forEachPngChunk(const std::uint8_t* data, std::size_t size, const std::function<bool(const PngChunk&)>& visit);

// The CRC of type and data, as the file should store it.
std::uint32_t pngChunkCrc(std::uint32_t type, const std::uint8_t* data, std::uint32_t length);

// A zlib stream (a compressed chunk's data) inflated into out, never past outLength bytes: how
// many bytes it gave, and whether the stream ended cleanly within them.
struct InflateResult {
    std::size_t produced = 0;
    bool ended = false;
};
InflateResult inflateBounded(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out, std::size_t outLength);

}  // namespace zrvscale
