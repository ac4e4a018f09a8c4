/*
 * Changes PNG and JPEG inputs at the level of their chunks or segments and writes them back with
 * correct framing. The two entry points hand mutateByParts four functions for their format: one
 * copies the buffer into a list of parts plus trailing bytes, one changes the list, one measures
 * it, and one writes it out with fresh lengths and, for PNG, CRCs. The choices made here draw on
 * one generator seeded by the caller and passed along by reference, so an added or removed draw
 * shifts the later ones. The caller's buffer is overwritten only once the result is known to fit;
 * until then LLVMFuzzerMutate can still be given the input as it was.
 */
#include "fuzz/structure_mutators.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "tools/zrvscale/jpeg_markers.h"
#include "tools/zrvscale/png_chunks.h"

// libFuzzer's own mutation of a buffer, which custom mutators may call.
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace zrv::reliability {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Random = std::minstd_rand;

// Gives 0 to count - 1. A count of 0 gives 0 instead of dividing by zero, so a caller that uses
// the result as an index must itself know that the list is not empty.
std::size_t below(Random& random, std::size_t count) { return count == 0 ? 0 : random() % count; }
// True about once in `count` draws: oneIn(random, 4) holds when the draw is a multiple of 4.
bool oneIn(Random& random, std::size_t count) { return below(random, count) == 0; }

// libFuzzer's mutations of bytes, which may grow them by up to `room`.
void mutateBytes(Bytes& bytes, std::size_t room) {
    // An empty piece gets one zero byte, so that the mutation has a buffer and something to work
    // on.
    if (bytes.empty()) bytes.push_back(0);
    const std::size_t size = bytes.size();
    // The buffer must grow before the call, since the mutation writes in place up to the size it
    // is told. With 10 bytes and a room of 64 it works in 74, and the second resize cuts the
    // buffer to the length it returns.
    bytes.resize(size + room);
    bytes.resize(LLVMFuzzerMutate(bytes.data(), size, bytes.size()));
}

// The cast keeps the low eight bits of each draw.
Bytes randomBytes(Random& random, std::size_t length) {
    Bytes bytes(length);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// Lengths that matter to decoders: none, one, small, a marker segment's most, and sizes around
// the readers' caps and just under and over libpng's own limit on a chunk (zeros compress to
// almost nothing).
std::size_t interestingLength(Random& random) {
    static constexpr std::size_t lengths[] = {
        0, 1, 4, 13, 132, 255, 4096, 65533, 65536, 1 << 20, (1 << 20) + 1, 4 << 20, 7990000, 8000000, (8 << 20) + 1};
    // Half the draws give 0 to 63, the rest one of the table's lengths. Results reach 8388609
    // bytes, so callers that store the bytes uncompressed either reduce the length with a modulo
    // or rely on the size checks in mutateByParts.
    return oneIn(random, 2) ? below(random, 64) : lengths[below(random, std::size(lengths))];
}

Bytes compressed(const Bytes& data) {
    // compressBound gives the worst case for this input, so the buffer suffices. compress2 then
    // replaces `length` with the bytes really written, and the buffer is cut to that. A failure
    // gives an empty result.
    uLongf length = ::compressBound(data.size());
    Bytes out(length);
    if (::compress2(out.data(), &length, data.data(), data.size(), 6) != Z_OK) return {};
    out.resize(length);
    return out;
}

// The stream inflated, as far as it goes, to at most `limit` bytes.
Bytes inflated(const std::uint8_t* data, std::size_t size, std::size_t limit) {
    // The first guess at the output size is also the final one: 100 bytes of stream get a buffer
    // of 5696, and whatever would inflate beyond it is dropped. This keeps a small, highly
    // compressed stream from costing the full `limit`.
    Bytes out(std::min(limit, size * 16 + 4096));
    out.resize(zrvscale::inflateBounded(data, size, out.data(), out.size()).produced);
    return out;
}

// One draw in three gives an ordinary side of 1 to 64, which keeps some pictures small enough to
// decode; the others come from the table, which includes 0 and values beyond the signed 32-bit
// range.
std::uint32_t interestingSide(Random& random) {
    static constexpr std::uint32_t sides[] = {0,     1,     2,     7,     8,          9,          15,
                                              16,    17,    255,   256,   1023,       1024,       1025,
                                              32767, 32768, 65535, 65536, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    return oneIn(random, 3) ? 1 + below(random, 64) : sides[below(random, std::size(sides))];
}

// Writes the low `width` bytes of the value, highest first, and drops the rest. With a width of 2,
// 260 becomes 01 04, and 65536 becomes 00 00. The caller must have `width` bytes at `at`.
void putBigEndian(std::uint8_t* at, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
}

// PNG: a file as its chunks, and whatever follows where the structure breaks.

struct PngPart {
    // The type as a big-endian number, as typeOf builds it. Length and CRC are not kept, because
    // assemblePng derives both from the data.
    std::uint32_t type;
    Bytes data;
};

// Each name must have four characters, since typeOf reads exactly that many.
constexpr const char* pngChunkNames[] = {"IHDR", "PLTE", "IDAT", "IEND", "tRNS", "cHRM", "gAMA", "iCCP", "sBIT",
                                         "sRGB", "tEXt", "zTXt", "iTXt", "bKGD", "hIST", "pHYs", "sPLT", "tIME",
                                         "eXIf", "oFFs", "pCAL", "sCAL", "acTL", "fcTL", "fdAT", "cICP"};

// The first letter lands in the highest byte, so "IHDR" gives 0x49484452 and putBigEndian writes
// the letters back in order. The casts through unsigned char stop a negative char from spreading
// its sign over the other bytes.
std::uint32_t typeOf(const char* name) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 8 | static_cast<unsigned char>(name[3]);
}

// Four letters, each of either case (the case bits say critical, private, safe to copy).
std::uint32_t randomChunkType(Random& random) {
    std::uint32_t type = 0;
    for (int i = 0; i < 4; ++i)
        type = type << 8 | static_cast<std::uint32_t>((oneIn(random, 2) ? 'a' : 'A') + below(random, 26));
    return type;
}

// Copies each chunk's data, so that parts can grow, move or vanish without touching the caller's
// buffer. False means that no chunk was found, and the caller then falls back to plain byte
// mutation.
bool parsePng(const std::uint8_t* data, std::size_t size, std::vector<PngPart>& parts, Bytes& trailing) {
    std::size_t end = sizeof zrvscale::pngSignature;
    zrvscale::forEachPngChunk(data, size, [&](const zrvscale::PngChunk& chunk) {
        parts.push_back({chunk.type, Bytes(chunk.data, chunk.data + chunk.length)});
        // Just past the chunk's four CRC bytes. For a leading IHDR the data starts at offset 16
        // and is 13 long, so `end` becomes 33. After the last chunk reported, what lies from here
        // on is the trailing part, which relies on `end` not passing `size`.
        end = static_cast<std::size_t>(chunk.data - data) + chunk.length + 4;
        return true;
    });
    if (parts.empty()) return false;
    trailing.assign(data + end, data + size);
    return true;
}

// Writes the signature afresh and frames every part as length, type, data and CRC. A chunk whose
// data was resized or mutated therefore still passes a reader's framing checks.
Bytes assemblePng(const std::vector<PngPart>& parts, const Bytes& trailing) {
    Bytes out(std::begin(zrvscale::pngSignature), std::end(zrvscale::pngSignature));
    for (const PngPart& part : parts) {
        std::uint8_t header[8];
        putBigEndian(header, static_cast<std::uint32_t>(part.data.size()), 4);
        putBigEndian(header + 4, part.type, 4);
        out.insert(out.end(), header, header + 8);
        out.insert(out.end(), part.data.begin(), part.data.end());
        std::uint8_t crc[4];
        // The CRC covers the type and the data but not the length field, as PNG defines it.
        putBigEndian(
            crc, zrvscale::pngChunkCrc(part.type, part.data.data(), static_cast<std::uint32_t>(part.data.size())), 4);
        out.insert(out.end(), crc, crc + 4);
    }
    out.insert(out.end(), trailing.begin(), trailing.end());
    return out;
}

// Where the zlib stream of a compressed chunk's data starts, or its size when it has none.
std::size_t streamOffset(const PngPart& part) {
    const Bytes& d = part.data;
    const auto nul = std::find(d.begin(), d.end(), std::uint8_t{0});
    const std::size_t keywordEnd = static_cast<std::size_t>(nul - d.begin());
    // Past the keyword's NUL and the compression method byte: with the keyword "icc" the NUL is at
    // 3 and the stream starts at 5. Without a NUL, keywordEnd is the data's size and min keeps the
    // result there, which the caller takes as no stream.
    if (part.type == typeOf("zTXt") || part.type == typeOf("iCCP")) return std::min(d.size(), keywordEnd + 2);
    if (part.type == typeOf("iTXt")) {
        std::size_t at = keywordEnd + 3;  // past the keyword's NUL, the flag and the method
        // Skips the language tag and the translated keyword, each ended by a NUL. The index may
        // step past the end when a NUL is missing, hence the min on return.
        for (int field = 0; field < 2 && at < d.size(); ++field) {
            while (at < d.size() && d[at] != 0) ++at;
            ++at;
        }
        return std::min(d.size(), at);
    }
    return d.size();
}

// Makes data for a chunk of the given type, either copied from a chunk already in the file or
// built to get past the first checks on that type. `parts` is only read, so the caller can insert
// the result into the same list afterwards.
Bytes newPngData(Random& random, std::uint32_t type, const std::vector<PngPart>& parts) {
    if (oneIn(random, 3) && !parts.empty()) {
        // Four random picks rather than a search: if none has the wanted type, fresh data is built
        // below.
        for (int tries = 0; tries < 4; ++tries) {
            const PngPart& other = parts[below(random, parts.size())];
            if (other.type == type) return other.data;
        }
    }
    if (type == typeOf("IHDR")) {
        // The vector starts as zeros, so bytes 10 and 11, the compression and filter methods, keep
        // the one value that PNG defines. Depth and colour type are drawn separately, which also
        // yields pairs the format forbids, such as 1-bit RGB.
        Bytes header(13);
        putBigEndian(header.data(), interestingSide(random), 4);
        putBigEndian(header.data() + 4, interestingSide(random), 4);
        static constexpr std::uint8_t depths[] = {1, 2, 4, 8, 16};
        static constexpr std::uint8_t colours[] = {0, 2, 3, 4, 6};
        header[8] = depths[below(random, 5)];
        header[9] = colours[below(random, 5)];
        header[12] = static_cast<std::uint8_t>(below(random, 2));
        return header;
    }
    const bool text = type == typeOf("tEXt") || type == typeOf("zTXt") || type == typeOf("iTXt");
    if (text || type == typeOf("iCCP")) {
        static constexpr const char* keywords[] = {"Comment", "XML:com.adobe.xmp", "Raw profile type exif", "icc",
                                                   "Title"};
        const char* keyword = keywords[below(random, std::size(keywords))];
        Bytes data(keyword, keyword + std::strlen(keyword));
        data.push_back(0);
        // The compression flag, the method, and two NULs for an empty language tag and an empty
        // translated keyword. The choice of body below reads the flag back as the fourth byte from
        // the end, so nothing may be appended to `data` in between for this type.
        if (type == typeOf("iTXt")) data.insert(data.end(), {static_cast<std::uint8_t>(below(random, 2)), 0, 0, 0});
        // The compression method byte that stands between the keyword's NUL and the stream.
        if (type == typeOf("zTXt") || type == typeOf("iCCP")) data.push_back(0);
        // One byte repeated compresses to almost nothing; not 0, which would end a text there.
        Bytes payload = oneIn(random, 2)
                            ? Bytes(interestingLength(random), static_cast<std::uint8_t>(1 + below(random, 255)))
                            : randomBytes(random, below(random, 256));
        // An ICC profile begins with its own size as four big-endian bytes. Half the time it
        // matches the payload, so that the profile gets past a size check; otherwise it disagrees.
        if (type == typeOf("iCCP") && payload.size() >= 4) {
            putBigEndian(payload.data(),
                         oneIn(random, 2) ? static_cast<std::uint32_t>(payload.size()) : interestingSide(random), 4);
        }
        // tEXt, and iTXt with its flag at 0, hold plain text; the other types that come here need
        // a zlib stream.
        const Bytes body = type == typeOf("tEXt") || (type == typeOf("iTXt") && data[data.size() - 4] == 0)
                               ? payload
                               : compressed(payload);
        data.insert(data.end(), body.begin(), body.end());
        return data;
    }
    if (type == typeOf("eXIf")) {
        // The start of a big-endian TIFF header, which is how Exif data begins. The zeros that may
        // follow are stored uncompressed and can outgrow maxSize, which mutateByParts checks after
        // the step.
        Bytes exif = {'M', 'M', 0, 42};
        const Bytes rest =
            oneIn(random, 4) ? Bytes(interestingLength(random), 0) : randomBytes(random, below(random, 64));
        exif.insert(exif.end(), rest.begin(), rest.end());
        return exif;
    }
    // A well-formed stream of up to 511 bytes, whose length has no relation to the picture size in
    // the header.
    if (type == typeOf("IDAT")) return compressed(randomBytes(random, below(random, 512)));
    return randomBytes(random, oneIn(random, 4) ? interestingLength(random) % 4096 : below(random, 32));
}

// Must agree with assemblePng, without the trailing bytes: each chunk costs its data plus 12 for
// length, type and CRC. A file of IHDR and an empty IEND measures 8 + 25 + 12 = 45.
std::size_t pngSize(const std::vector<PngPart>& parts) {
    std::size_t size = sizeof zrvscale::pngSignature;
    for (const PngPart& part : parts) size += 12 + part.data.size();
    return size;
}

// How many copies of a piece of `pieceSize` bytes fit beside `size` bytes within maxSize, up to a few
// hundred: the mutator itself must stay within the fuzzer's memory limits.
std::size_t copiesThatFit(Random& random, std::size_t size, std::size_t pieceSize, std::size_t maxSize) {
    // Usually one copy, and one time in four up to 300. With 1000 bytes used of 4096 and pieces of
    // 100, the room is 30, so a wish for 200 gives 30. The result is 0 when nothing fits, and
    // pieceSize must not be 0; callers add the framing bytes, which ensures that.
    const std::size_t wanted = oneIn(random, 4) ? 1 + below(random, 300) : 1;
    const std::size_t room = maxSize > size ? (maxSize - size) / pieceSize : 0;
    return std::min(wanted, room);
}

// Applies one random change to the list, which must not be empty on entry but may be on return,
// after its last chunk was erased. Sizes may exceed maxSize afterwards; mutateByParts checks that.
void mutatePngParts(Random& random, std::vector<PngPart>& parts, std::size_t maxSize) {
    const std::size_t index = below(random, parts.size());
    switch (below(random, 8)) {
        case 0:  // a chunk's bytes
            mutateBytes(parts[index].data, 64);
            break;
        case 1: {  // a new chunk
            const std::uint32_t type = oneIn(random, 8)
                                           ? randomChunkType(random)
                                           : typeOf(pngChunkNames[below(random, std::size(pngChunkNames))]);
            // The new chunk may land anywhere, even before IHDR or after IEND, hence the + 1 on
            // the count of positions.
            parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(below(random, parts.size() + 1)),
                         PngPart{type, newPngData(random, type, parts)});
            break;
        }
        case 2:
            parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(index));
            break;
        case 3: {  // a chunk repeated, now and then many times
            const PngPart copy = parts[index];
            const std::size_t times = copiesThatFit(random, pngSize(parts), copy.data.size() + 12, maxSize);
            const std::size_t at = below(random, parts.size() + 1);
            parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(at), times, copy);
            break;
        }
        case 4:  // a chunk resized
            // Either cut to between 0 and its present size, or extended with zeros by up to 65535
            // bytes. The modulo keeps the growth small: 7990000 becomes 60144.
            parts[index].data.resize(oneIn(random, 2) ? below(random, parts[index].data.size() + 1)
                                                      : parts[index].data.size() + interestingLength(random) % 65536);
            break;
        case 5:
            std::swap(parts[index], parts[below(random, parts.size())]);
            break;
        case 6: {  // the inflated bytes of a compressed chunk, or of all the image data
            PngPart& part = parts[index];
            if (part.type == typeOf("IDAT")) {
                // PNG's image data is one zlib stream that may be split between IDAT chunks at any
                // byte, so it has to be joined before it can be inflated.
                Bytes stream;
                std::vector<std::size_t> imageData;
                for (std::size_t i = 0; i < parts.size(); ++i) {
                    if (parts[i].type != typeOf("IDAT")) continue;
                    imageData.push_back(i);
                    stream.insert(stream.end(), parts[i].data.begin(), parts[i].data.end());
                }
                Bytes raw = inflated(stream.data(), stream.size(), 4 << 20);
                mutateBytes(raw, 256);
                // The whole new stream goes into the first IDAT and the others are erased.
                // `imageData` cannot be empty, since the chosen chunk is itself an IDAT.
                parts[imageData.front()].data = compressed(raw);
                // From the back, so that the positions still to be erased stay valid, and stopping
                // before entry 0, which holds the new stream.
                for (std::size_t i = imageData.size(); i-- > 1;)
                    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(imageData[i]));
            } else {
                const std::size_t offset = streamOffset(part);
                // No compressed stream in this chunk, so this step changes nothing.
                if (offset >= part.data.size()) break;
                Bytes text = inflated(part.data.data() + offset, part.data.size() - offset, 1 << 20);
                mutateBytes(text, 256);
                const Bytes stream = compressed(text);
                // Keeps the keyword and the fields before the stream, and replaces what follows
                // them.
                part.data.resize(offset);
                part.data.insert(part.data.end(), stream.begin(), stream.end());
            }
            break;
        }
        default: {  // the header's fields
            for (PngPart& part : parts) {
                if (part.type != typeOf("IHDR") || part.data.size() < 13) continue;
                // Fields 0 and 1 are width and height at offsets 0 and 4; 2, 3 and 4 map to bytes
                // 8, 9 and 10: depth, colour type and compression method. Only the first IHDR of
                // at least 13 bytes is changed.
                const std::size_t field = below(random, 5);
                if (field < 2) {
                    putBigEndian(part.data.data() + 4 * field, interestingSide(random), 4);
                } else {
                    part.data[6 + field] = static_cast<std::uint8_t>(oneIn(random, 2) ? below(random, 17) : random());
                }
                break;
            }
            break;
        }
    }
}

// JPEG: a file as its segments, and whatever follows where the structure breaks.

struct JpegPart {
    // The payload excludes the two length bytes, which assembleJpeg derives. `entropy` is the
    // coded data that follows a segment, written after the payload without a length of its own.
    std::uint8_t marker;
    Bytes payload;
    Bytes entropy;
};

// As parsePng does, copies the pieces out and keeps what lies beyond the last segment as trailing
// bytes. Segments without payload or coded data come with null pointers and leave those vectors
// empty.
bool parseJpeg(const std::uint8_t* data, std::size_t size, std::vector<JpegPart>& parts, Bytes& trailing) {
    std::size_t end = 0;
    zrvscale::forEachJpegSegment(data, size, [&](const zrvscale::JpegSegment& segment) {
        JpegPart part{segment.marker, {}, {}};
        if (segment.payload) part.payload.assign(segment.payload, segment.payload + segment.payloadLength);
        if (segment.entropyData) part.entropy.assign(segment.entropyData, segment.entropyData + segment.entropyLength);
        parts.push_back(std::move(part));
        end = segment.end;
        return true;
    });
    if (parts.empty()) return false;
    trailing.assign(data + end, data + size);
    return true;
}

Bytes assembleJpeg(const std::vector<JpegPart>& parts, const Bytes& trailing) {
    Bytes out;
    for (const JpegPart& part : parts) {
        out.insert(out.end(), {0xFF, part.marker});
        // A standalone marker is two bytes with no length, so a payload that a mutation gave it is
        // left out here.
        if (!zrvscale::isStandaloneJpegMarker(part.marker)) {
            // The 16-bit length field counts its own two bytes, so 65533 is the longest payload it
            // can describe; a longer one is cut rather than letting the length wrap. A payload of
            // 258 is written with length 260, as 01 04.
            const std::size_t length = std::min<std::size_t>(part.payload.size(), 65533);
            out.insert(out.end(),
                       {static_cast<std::uint8_t>((length + 2) >> 8), static_cast<std::uint8_t>(length + 2)});
            out.insert(out.end(), part.payload.begin(), part.payload.begin() + static_cast<std::ptrdiff_t>(length));
        }
        out.insert(out.end(), part.entropy.begin(), part.entropy.end());
    }
    out.insert(out.end(), trailing.begin(), trailing.end());
    return out;
}

constexpr std::uint8_t jpegMarkers[] = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC9, 0xCA, 0xCB, 0xCC, 0xDA, 0xDB, 0xDC,
                                        0xDD, 0xDF, 0xE0, 0xE1, 0xE2, 0xEE, 0xFE, 0xD0, 0xD8, 0xD9, 0x01};

// The JPEG counterpart of newPngData: half the time it tries to copy a segment with the same
// marker, coded data included, and otherwise builds one with a plausible start.
JpegPart newJpegPart(Random& random, std::uint8_t marker, const std::vector<JpegPart>& parts) {
    if (oneIn(random, 2)) {
        for (int tries = 0; tries < 6 && !parts.empty(); ++tries) {
            const JpegPart& other = parts[below(random, parts.size())];
            if (other.marker == marker) return other;
        }
    }
    JpegPart part{marker, {}, {}};
    if (zrvscale::isStandaloneJpegMarker(marker)) return part;
    if (marker == 0xE1) {
        const char* exif = "Exif\0\0MM\0*";
        // The length is given because the text contains NULs: "Exif", two NULs, then a big-endian
        // TIFF header, 10 bytes in all.
        part.payload.assign(exif, exif + 10);
    } else if (marker == 0xE2) {
        const char* icc = "ICC_PROFILE";
        // Twelve bytes take in the string's closing NUL, which belongs to the ICC signature. The
        // chunk number and the chunk count follow, each 0 to 3 and drawn separately, so the number
        // may be 0 or exceed the count.
        part.payload.assign(icc, icc + 12);
        part.payload.push_back(static_cast<std::uint8_t>(below(random, 4)));
        part.payload.push_back(static_cast<std::uint8_t>(below(random, 4)));
    } else if (marker == 0xDA) {
        // A scan header: the component count, an id and a table byte for each, then the band's
        // start and end and the approximation bits. Three components give 1 + 6 + 3 = 10 bytes. It
        // returns early, since random bytes added at the end would spoil that layout.
        const std::size_t count = 1 + below(random, 4);
        part.payload.push_back(static_cast<std::uint8_t>(count));
        for (std::size_t i = 0; i < count; ++i)
            part.payload.insert(part.payload.end(), {static_cast<std::uint8_t>(1 + below(random, 3)), 0});
        part.payload.insert(part.payload.end(),
                            {static_cast<std::uint8_t>(below(random, 64)), static_cast<std::uint8_t>(below(random, 64)),
                             static_cast<std::uint8_t>(random())});
        part.entropy = randomBytes(random, below(random, 16));
        // A 0xFF in coded data could begin a marker and end the scan early.
        for (std::uint8_t& byte : part.entropy) byte = byte == 0xFF ? 0 : byte;
        return part;
    } else if (marker == 0xDD) {
        // The restart interval as two bytes, 0 to 3; 0 means no restarts.
        part.payload = {0, static_cast<std::uint8_t>(below(random, 4))};
        return part;
    }
    // Fills the body of the remaining kinds, after the Exif or ICC prefix where there is one.
    // Prefix and rest together may pass 65533 bytes, and assembleJpeg then cuts the end.
    const Bytes rest = randomBytes(random, oneIn(random, 8) ? interestingLength(random) % 65534 : below(random, 32));
    part.payload.insert(part.payload.end(), rest.begin(), rest.end());
    return part;
}

// An upper bound on what assembleJpeg writes before the trailing bytes: a standalone marker counts
// as 4 bytes though it takes 2, and payloads count in full even where they will be cut.
std::size_t jpegSize(const std::vector<JpegPart>& parts) {
    std::size_t size = 0;
    for (const JpegPart& part : parts) size += 4 + part.payload.size() + part.entropy.size();
    return size;
}

void mutateJpegParts(Random& random, std::vector<JpegPart>& parts, std::size_t maxSize) {
    const std::size_t index = below(random, parts.size());
    // A reference into the vector: once a case has inserted or erased, it may no longer be used.
    JpegPart& chosen = parts[index];
    switch (below(random, 9)) {
        case 0:
            mutateBytes(chosen.payload, 64);
            break;
        case 1:  // coded data (bytes that make a marker end it there)
            mutateBytes(chosen.entropy, 64);
            break;
        case 2: {
            // The OR sets the top two bits, so the rare random marker lies between 0xC0 and 0xFF.
            const std::uint8_t marker = oneIn(random, 16) ? static_cast<std::uint8_t>(0xC0 | random())
                                                          : jpegMarkers[below(random, std::size(jpegMarkers))];
            parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(below(random, parts.size() + 1)),
                         newJpegPart(random, marker, parts));
            break;
        }
        case 3:
            parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(index));
            break;
        case 4: {  // a segment repeated: a scan many times makes a progression long
            const JpegPart copy = chosen;
            const std::size_t times =
                copiesThatFit(random, jpegSize(parts), 4 + copy.payload.size() + copy.entropy.size(), maxSize);
            // The copies go right beside the original, so a repeated scan stays in its place among
            // the tables it needs.
            parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(index), times, copy);
            break;
        }
        case 5:
            chosen.payload.resize(oneIn(random, 2) ? below(random, chosen.payload.size() + 1)
                                                   : chosen.payload.size() + interestingLength(random) % 4096);
            break;
        case 6:
            std::swap(chosen, parts[below(random, parts.size())]);
            break;
        case 7: {  // a frame's size or sampling, or a scan's band and bits
            for (JpegPart& part : parts) {
                // The coin toss lets a later frame or scan have its turn; if all of them fail, the
                // step changes nothing. The first segment that wins ends the step.
                if (zrvscale::isJpegFrameMarker(part.marker) && part.payload.size() >= 6 && oneIn(random, 2)) {
                    const std::size_t field = below(random, 3);
                    if (field < 2) {
                        // Height is at offset 1 and width at 3, after the precision byte. Two
                        // bytes are written, so a side of 65536 is stored as 0.
                        putBigEndian(part.payload.data() + 1 + 2 * field, interestingSide(random), 2);
                    } else if (part.payload.size() >= 9) {
                        // Each component takes three bytes from offset 6, the middle one holding
                        // its sampling factors. A payload of 15 has (15 - 6) / 3 = 3 components,
                        // with factors at 7, 10 or 13. Both halves of the byte get 1 to 4.
                        part.payload[7 + 3 * below(random, (part.payload.size() - 6) / 3)] =
                            static_cast<std::uint8_t>((1 + below(random, 4)) << 4 | (1 + below(random, 4)));
                    }
                    return;
                }
                if (part.marker == 0xDA && part.payload.size() >= 4 && oneIn(random, 3)) {
                    // One of the last three bytes: band start, band end, or the two approximation
                    // halves. The value is either a coefficient index of 0 to 63 or two halves of
                    // 0 to 13, whichever byte it lands in.
                    part.payload[part.payload.size() - 1 - below(random, 3)] = static_cast<std::uint8_t>(
                        oneIn(random, 2) ? below(random, 64) : (below(random, 14) << 4 | below(random, 14)));
                    return;
                }
            }
            break;
        }
        default:
            break;  // left to the whole file's byte mutation below
    }
}

// The file taken apart, changed a piece at a time in one to three steps, and put together within
// maxSize; else libFuzzer's own mutation of the input as it stands.
template <class Part>
std::size_t mutateByParts(std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned seed,
                          bool (*parse)(const std::uint8_t*, std::size_t, std::vector<Part>&, Bytes&),
                          void (*mutate)(Random&, std::vector<Part>&, std::size_t),
                          std::size_t (*measure)(const std::vector<Part>&),
                          Bytes (*assemble)(const std::vector<Part>&, const Bytes&)) {
    Random random(seed);
    std::vector<Part> parts;
    Bytes trailing;
    if (!parse(data, size, parts, trailing) || oneIn(random, 16)) return LLVMFuzzerMutate(data, size, maxSize);
    const std::size_t steps = 1 + below(random, 3);
    // Checked before each step, because a mutator needs a part to pick and one step may already
    // have outgrown maxSize.
    for (std::size_t step = 0; step < steps && !parts.empty() && measure(parts) <= maxSize; ++step) {
        mutate(random, parts, maxSize);
    }
    // `data` still holds the original input here, since the steps worked on copies, so the
    // fallback starts from an unchanged file.
    if (parts.empty() || measure(parts) + trailing.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
    const Bytes out = assemble(parts, trailing);
    if (out.empty() || out.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
    // The caller's buffer must have room for maxSize bytes, not just `size`, because the result
    // may be longer than the input.
    std::memcpy(data, out.data(), out.size());
    // Now and then bytes change after the CRCs and lengths were put right.
    if (oneIn(random, 16)) return LLVMFuzzerMutate(data, out.size(), maxSize);
    return out.size();
}

}  // namespace

// Returns the new size of the input in `data`. The same seed and input repeat the choices made
// here, though not those inside LLVMFuzzerMutate.
std::size_t mutatePng(std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned seed) {
    return mutateByParts<PngPart>(data, size, maxSize, seed, parsePng, mutatePngParts, pngSize, assemblePng);
}

std::size_t mutateJpeg(std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned seed) {
    return mutateByParts<JpegPart>(data, size, maxSize, seed, parseJpeg, mutateJpegParts, jpegSize, assembleJpeg);
}

}  // namespace zrv::reliability
