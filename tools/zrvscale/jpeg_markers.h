#pragma once
// The marker segments of a JPEG file in memory, walked without libjpeg by the rules its marker
// reader follows: the reader finds the metadata it carries and sizes up the scans before decoding,
// and the fuzzer's mutator takes files apart the same way.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace zrvscale {

struct JpegSegment {
    std::uint8_t marker = 0;                // the byte after 0xFF
    const std::uint8_t* payload = nullptr;  // after the length field; none for SOI, EOI, RSTn, TEM
    std::size_t payloadLength = 0;
    const std::uint8_t* entropyData = nullptr;  // SOS only: the coded data up to the next marker
    std::size_t entropyLength = 0;
    std::size_t end = 0;  // the offset just past the segment and its coded data
};

// The markers that stand alone, with no length field.
constexpr bool isStandaloneJpegMarker(std::uint8_t marker) {
    return marker == 0xD8 || marker == 0xD9 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

// The start-of-frame markers SOF0 to SOF15, which are 0xC0 to 0xCF less DHT, JPG and DAC.
constexpr bool isJpegFrameMarker(std::uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}
constexpr bool isProgressiveJpegFrame(std::uint8_t marker) {
    return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
}

// Calls visit with each segment from SOI on, in order, up to and including EOI. Bytes between
// segments that are no marker are passed over, as libjpeg does; a restart marker inside coded
// data belongs to it. Stops early when visit returns false or a length runs past the end; returns
// whether it reached EOI.
bool forEachJpegSegment(const std::uint8_t* data, std::size_t size,
                        const std::function<bool(const JpegSegment&)>& visit);

}  // namespace zrvscale
