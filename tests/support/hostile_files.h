#pragma once
// Hostile image files made in the test, byte by byte: PNGs with chosen chunks (CRCs right) and
// arithmetic-coded progressive JPEGs with a chosen scan script and no coded data at all, which
// libjpeg decodes as blocks of zeros. Small files that ask a decoder for a great deal.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zrv::testing {

using Bytes = std::vector<std::uint8_t>;

inline void appendBigEndian(Bytes& bytes, std::uint32_t value, int width) {
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

inline Bytes zlibCompressed(const Bytes& data) {
    uLongf length = ::compressBound(data.size());
    Bytes out(length);
    ::compress2(out.data(), &length, data.data(), data.size(), 9);
    return Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length));
}

inline Bytes pngChunk(const char* type, const Bytes& data) {
    Bytes chunk;
    appendBigEndian(chunk, static_cast<std::uint32_t>(data.size()), 4);
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    const uLong crc = ::crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
    appendBigEndian(chunk, static_cast<std::uint32_t>(crc), 4);
    return chunk;
}

// An 8-bit RGB PNG declaring width x height, its pixels mid-grey when it has at most 4096 of them
// (a token IDAT otherwise); `before` goes before the IDAT, `after` after it.
inline Bytes pngWithChunks(std::uint32_t width, std::uint32_t height, const Bytes& before, const Bytes& after = {}) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    appendBigEndian(header, width, 4);
    appendBigEndian(header, height, 4);
    header.insert(header.end(), {8, 2, 0, 0, 0});
    const Bytes headerChunk = pngChunk("IHDR", header);
    png.insert(png.end(), headerChunk.begin(), headerChunk.end());
    png.insert(png.end(), before.begin(), before.end());
    Bytes rows;
    if (std::uint64_t{width} * height <= 4096) {
        for (std::uint32_t y = 0; y < height; ++y) {
            rows.push_back(0);  // no filter
            rows.insert(rows.end(), std::size_t{width} * 3, 0x80);
        }
    }
    for (const Bytes& chunk : {pngChunk("IDAT", zlibCompressed(rows)), after, pngChunk("IEND", {})}) {
        png.insert(png.end(), chunk.begin(), chunk.end());
    }
    return png;
}

inline Bytes repeated(const Bytes& bytes, int times) {
    Bytes out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

// One scan of a progressive JPEG: its components (by index from 1), the band Ss..Se, and the
// successive approximation bits Ah, Al.
struct JpegScan {
    std::vector<int> components;
    int spectralStart, spectralEnd, high, low;
};

struct JpegComponent {
    int horizontal = 1, vertical = 1;  // sampling factors
};

// Every scan of the script with no coded data: arithmetic decoding reads zeros when it meets the
// next marker, so each costs a pass over its blocks and a few bytes of file.
inline Bytes arithmeticProgressiveJpeg(std::uint32_t width, std::uint32_t height,
                                       const std::vector<JpegComponent>& components,
                                       const std::vector<JpegScan>& script) {
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
    jpeg.insert(jpeg.end(), 64, 1);         // one quantisation table of ones
    jpeg.insert(jpeg.end(), {0xFF, 0xCA});  // progressive, arithmetic coding
    appendBigEndian(jpeg, 8 + 3 * static_cast<std::uint32_t>(components.size()), 2);
    jpeg.push_back(8);
    appendBigEndian(jpeg, height, 2);
    appendBigEndian(jpeg, width, 2);
    jpeg.push_back(static_cast<std::uint8_t>(components.size()));
    for (std::size_t i = 0; i < components.size(); ++i) {
        jpeg.insert(jpeg.end(), {static_cast<std::uint8_t>(i + 1),
                                 static_cast<std::uint8_t>(components[i].horizontal << 4 | components[i].vertical), 0});
    }
    for (const JpegScan& scan : script) {
        jpeg.insert(jpeg.end(), {0xFF, 0xDA});
        appendBigEndian(jpeg, 6 + 2 * static_cast<std::uint32_t>(scan.components.size()), 2);
        jpeg.push_back(static_cast<std::uint8_t>(scan.components.size()));
        for (int component : scan.components) jpeg.insert(jpeg.end(), {static_cast<std::uint8_t>(component), 0});
        jpeg.insert(jpeg.end(),
                    {static_cast<std::uint8_t>(scan.spectralStart), static_cast<std::uint8_t>(scan.spectralEnd),
                     static_cast<std::uint8_t>(scan.high << 4 | scan.low)});
    }
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    return jpeg;
}

// A valid progression of `count` scans over three full-size components: the DC coefficients, then
// each AC coefficient of each component alone, refined one bit at a time, as many times as the
// count asks.
inline std::vector<JpegScan> manyScanProgression(int count) {
    std::vector<JpegScan> script = {{{1, 2, 3}, 0, 0, 0, 13}};
    for (int bit = 13; bit >= 1 && static_cast<int>(script.size()) < count; --bit)
        script.push_back({{1, 2, 3}, 0, 0, bit, bit - 1});
    for (int pointTransform = 1; static_cast<int>(script.size()) < count; ++pointTransform) {
        for (int component = 1; component <= 3; ++component) {
            for (int k = 1; k <= 63 && static_cast<int>(script.size()) < count; ++k) {
                // Each band is first sent at pointTransform bits short, and later ones refine it.
                if (pointTransform == 1) {
                    script.push_back({{component}, k, k, 0, 10});
                } else if (pointTransform <= 11) {
                    script.push_back({{component}, k, k, 12 - pointTransform, 11 - pointTransform});
                }
            }
        }
        if (pointTransform > 11) break;
    }
    return script;
}

}  // namespace zrv::testing
