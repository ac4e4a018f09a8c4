/*
 * Walks the chunks of a PNG held in memory, computes their CRCs and inflates zlib streams into a
 * buffer of fixed size. The walk checks structure only and hands out views into the caller's
 * bytes, so those must outlive any use of a chunk. A visitor that cares about damage compares
 * pngChunkCrc with storedCrc itself. No state is kept between calls.
 */
#include "png_chunks.h"

#include <zlib.h>

#include <cstring>

namespace zrvscale {
namespace {

std::uint32_t bigEndian32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

}  // namespace

bool forEachPngChunk(const std::uint8_t* data, std::size_t size, const std::function<bool(const PngChunk&)>& visit) {
    if (size < sizeof pngSignature || std::memcmp(data, pngSignature, sizeof pngSignature) != 0) return false;
    std::size_t offset = sizeof pngSignature;
    // Length, type and CRC take 12 bytes, so an empty chunk still fits; offset never passes size,
    // which keeps the subtraction from wrapping.
    while (size - offset >= 12) {
        PngChunk chunk;
        chunk.length = bigEndian32(data + offset);
        chunk.type = bigEndian32(data + offset + 4);
        if (chunk.length > 0x7FFFFFFFu || chunk.length > size - offset - 12) return false;
        chunk.data = data + offset + 8;
        chunk.storedCrc = bigEndian32(chunk.data + chunk.length);
        // A pHYs chunk with 9 bytes of data moves the offset by 21.
        offset += 12 + std::size_t{chunk.length};
        if (!visit(chunk)) return false;
        if (chunk.type == pngChunkType("IEND")) return true;
    }
    return false;
}

std::uint32_t pngChunkCrc(std::uint32_t type, const std::uint8_t* data, std::uint32_t length) {
    const std::uint8_t name[4] = {static_cast<std::uint8_t>(type >> 24), static_cast<std::uint8_t>(type >> 16),
                                  static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type)};
    // With no data the name stands in as a non-null pointer, since zlib's crc32 given null returns
    // its initial value and would lose the type's CRC.
    uLong crc = ::crc32(0L, name, 4);
    // zlib takes at most a uInt at a time; a chunk is below 2^31 bytes.
    return static_cast<std::uint32_t>(::crc32(crc, length ? data : name, length));
}

InflateResult inflateBounded(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out, std::size_t outLength) {
    InflateResult result;
    z_stream stream{};
    if (::inflateInit(&stream) != Z_OK) return result;
    stream.next_in = const_cast<Bytef*>(in);
    stream.next_out = out;
    // In steps a uInt can count, as zlib takes them. A call that can make no progress (the output
    // full, the input used up) answers Z_BUF_ERROR and ends the loop.
    constexpr std::size_t step = std::size_t{1} << 30;
    std::size_t inLeft = inLength, outLeft = outLength;
    int status = Z_OK;
    while (status == Z_OK) {
        if (stream.avail_in == 0 && inLeft > 0) {
            stream.avail_in = static_cast<uInt>(inLeft < step ? inLeft : step);
            inLeft -= stream.avail_in;
        }
        // Only the count is refilled: inflate has already moved next_out on.
        if (stream.avail_out == 0 && outLeft > 0) {
            stream.avail_out = static_cast<uInt>(outLeft < step ? outLeft : step);
            outLeft -= stream.avail_out;
        }
        status = ::inflate(&stream, Z_NO_FLUSH);
    }
    // Takes off the room never offered and the room offered but unused: asked for 4 bytes of a
    // longer stream, it gives 4 - 0 - 0 = 4, with ended false.
    result.produced = outLength - outLeft - stream.avail_out;
    result.ended = status == Z_STREAM_END;
    ::inflateEnd(&stream);
    return result;
}

}  // namespace zrvscale
