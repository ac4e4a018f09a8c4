// The readers find the metadata they carry in the file themselves, by the format's own structure,
// within caps, and say what they leave out; the walkers that take the files apart follow the rules
// the decoders' own readers do.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/hostile_files.h"
#include "tool_fixtures.h"
#include "tools/zrvscale/jpeg_io.h"
#include "tools/zrvscale/jpeg_markers.h"
#include "tools/zrvscale/png_chunks.h"
#include "tools/zrvscale/png_io.h"

namespace zrvscale::testing {
namespace {

using zrv::testing::Bytes;
using zrv::testing::pngChunk;

// A profile of the given length whose header declares it, the rest busy bytes.
Bytes profileOf(std::size_t length) {
    Bytes profile = makeNoise(static_cast<std::int32_t>(length), 1, 1).pixels;
    for (int i = 0; i < 4; ++i) profile[i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    return profile;
}

Bytes iccpChunk(const Bytes& profile) {
    Bytes data = {'i', 'c', 'c', 0, 0};
    const Bytes stream = zrv::testing::zlibCompressed(profile);
    data.insert(data.end(), stream.begin(), stream.end());
    return pngChunk("iCCP", data);
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

struct Read {
    bool ok = false;
    Image image;
    std::string notes;  // joined, one a line
};

Read readPng(const Bytes& file, bool keepMetadata = true) {
    Read read;
    ReadLimits limits;
    limits.keepMetadata = keepMetadata;
    std::string error;
    read.ok = decodePng(file.data(), file.size(), limits, read.image, error);
    EXPECT_TRUE(read.ok) << error;
    for (const std::string& note : read.image.notes) read.notes += note + "\n";
    return read;
}

TEST(PngMetadata, ProfileAndExifAreTakenFromTheirChunks) {
    const Bytes profile = profileOf(3000);
    const Bytes exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 2, 3};
    const Read read = readPng(zrv::testing::pngWithChunks(4, 4, joined({iccpChunk(profile), pngChunk("eXIf", exif)})));
    EXPECT_EQ(read.image.metadata.iccProfile, profile);
    EXPECT_EQ(read.image.metadata.exif, exif);
    EXPECT_EQ(read.notes, "");
    // After the image data eXIf still counts, as libpng takes it; nothing is read at all for --strip.
    const Bytes late = zrv::testing::pngWithChunks(4, 4, {}, pngChunk("eXIf", exif));
    EXPECT_EQ(readPng(late).image.metadata.exif, exif);
    const Read stripped = readPng(zrv::testing::pngWithChunks(4, 4, iccpChunk(profileOf(9 << 20))), false);
    EXPECT_TRUE(stripped.image.metadata.iccProfile.empty());
    EXPECT_EQ(stripped.notes, "");
}

// Each left out with a note saying why; the pixels are read all the same.
TEST(PngMetadata, WhatCannotBeCarriedIsLeftOutWithANote) {
    Bytes damaged = iccpChunk(profileOf(3000));
    damaged[20] ^= 1;
    Bytes shortProfile = profileOf(3000);
    shortProfile[3] = 0xD0;  // declares 3024 bytes
    struct Case {
        const char* what;
        Bytes chunks;
        const char* note;
    };
    const Case cases[] = {
        {"a profile past the cap", iccpChunk(profileOf(9 << 20)),
         "ICC profile is left out: it declares 9437184 bytes, more than the 8 MiB"},
        {"a damaged chunk", damaged, "ICC profile is left out: its chunk is damaged"},
        {"a profile shorter than it declares", iccpChunk(shortProfile), "ICC profile is left out: its compressed data"},
        {"no compression method", pngChunk("iCCP", {'x'}), "ICC profile is left out: its iCCP chunk is malformed"},
        {"EXIF past the cap", pngChunk("eXIf", joined({{'M', 'M', 0, 42}, Bytes(2 << 20)})),
         "EXIF is left out: 2097156 bytes"},
        {"EXIF without a byte order", pngChunk("eXIf", {'X', 'Y', 0, 42}),
         "EXIF is left out: its eXIf chunk has no TIFF byte order"},
    };
    for (const Case& c : cases) {
        const Read read = readPng(zrv::testing::pngWithChunks(4, 4, c.chunks));
        EXPECT_EQ(read.image.pixels.size(), 48u) << c.what;
        EXPECT_TRUE(read.image.metadata.iccProfile.empty() && read.image.metadata.exif.empty()) << c.what;
        EXPECT_NE(read.notes.find(c.note), std::string::npos) << c.what << ": " << read.notes;
    }
}

// A JPEG with the given APP2 ICC_PROFILE chunks after its SOI: (number, count, bytes).
struct ProfileChunk {
    int number, count;
    Bytes data;
};

Bytes jpegWithProfileChunks(const std::vector<ProfileChunk>& chunks) {
    std::vector<std::uint8_t> jpeg;
    std::string error;
    EXPECT_TRUE(encodeJpeg(makeNoise(8, 8, 3), EncodeSettings{}, jpeg, error)) << error;
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    for (const ProfileChunk& chunk : chunks) {
        out.insert(out.end(), {0xFF, 0xE2});
        zrv::testing::appendBigEndian(out, static_cast<std::uint32_t>(chunk.data.size() + 16), 2);
        const char* signature = "ICC_PROFILE";
        out.insert(out.end(), signature, signature + 12);
        out.insert(out.end(), {static_cast<std::uint8_t>(chunk.number), static_cast<std::uint8_t>(chunk.count)});
        out.insert(out.end(), chunk.data.begin(), chunk.data.end());
    }
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// The chunks' numbers give the order, whatever the file's; numbers that repeat, skip or exceed
// the count lose the profile, with a note (libjpeg's own reader said nothing).
TEST(JpegMetadata, ProfileChunksGoTogetherByTheirNumbers) {
    const Bytes a = {1, 2, 3}, b = {4, 5}, c = {6};
    struct Case {
        std::vector<ProfileChunk> chunks;
        Bytes profile;  // empty: left out with a note
    };
    const Case cases[] = {
        {{{2, 3, b}, {1, 3, a}, {3, 3, c}}, {1, 2, 3, 4, 5, 6}},
        {{{1, 3, a}, {1, 3, a}, {3, 3, c}}, {}},
        {{{1, 3, a}, {3, 3, c}}, {}},
        {{{1, 2, a}, {2, 3, b}}, {}},
        {{{0, 1, a}}, {}},
    };
    for (const Case& test : cases) {
        const Bytes file = jpegWithProfileChunks(test.chunks);
        Image image;
        std::string error;
        ASSERT_TRUE(decodeJpeg(file.data(), file.size(), ReadLimits{}, image, error)) << error;
        EXPECT_EQ(image.metadata.iccProfile, test.profile);
        const bool noted = image.notes.size() == 1 && image.notes[0].find(
                                                          "ICC profile is left out: its chunks are missing, "
                                                          "repeated or out of sequence") != std::string::npos;
        EXPECT_EQ(noted, test.profile.empty()) << test.chunks.size() << " chunks";
    }
}

TEST(PngChunks, AreWalkedUpToIendOrABrokenLength) {
    const Bytes file = zrv::testing::pngWithChunks(2, 2, pngChunk("tEXt", {'a', 0, 'b'}));
    std::vector<std::string> types;
    auto walk = [&](const Bytes& bytes) {
        types.clear();
        return forEachPngChunk(bytes.data(), bytes.size(), [&](const PngChunk& chunk) {
            char name[5] = {static_cast<char>(chunk.type >> 24), static_cast<char>(chunk.type >> 16),
                            static_cast<char>(chunk.type >> 8), static_cast<char>(chunk.type), 0};
            types.push_back(name);
            EXPECT_EQ(pngChunkCrc(chunk.type, chunk.data, chunk.length), chunk.storedCrc) << name;
            return true;
        });
    };
    EXPECT_TRUE(walk(file));
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "tEXt", "IDAT", "IEND"}));
    Bytes broken = file;
    broken[33 + 3] = 0xF0;  // the tEXt's length, past the end of the file
    EXPECT_FALSE(walk(broken));
    EXPECT_EQ(types, std::vector<std::string>{"IHDR"});
}

// Bytes between segments that are no marker are passed over, fill bytes before a marker too; in
// coded data a stuffed 0xFF and a restart marker belong to the scan.
TEST(JpegSegments, AreWalkedAsLibjpegReadsThem) {
    const Bytes file = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4,    0xAA, 0xBB, 0x12, 0x34, 0xFF, 0xFF, 0xDB, 0,    3,
                        0xCC, 0xFF, 0xDA, 0,    3, 0x01, 0x11, 0xFF, 0x00, 0x22, 0xFF, 0xD3, 0x33, 0xFF, 0xD9};
    std::vector<std::string> seen;
    EXPECT_TRUE(forEachJpegSegment(file.data(), file.size(), [&](const JpegSegment& segment) {
        char text[64];
        std::snprintf(text, sizeof text, "%02X %zu %zu", segment.marker, segment.payloadLength, segment.entropyLength);
        seen.push_back(text);
        return true;
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{"D8 0 0", "E0 2 0", "DB 1 0", "DA 1 7", "D9 0 0"}));
}

}  // namespace
}  // namespace zrvscale::testing
