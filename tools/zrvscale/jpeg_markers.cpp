#include "jpeg_markers.h"

#include <cstring>

namespace zrvscale {
namespace {

constexpr std::uint8_t startOfScan = 0xDA;

// From an 0xFF at offset: past the fill bytes, to the marker byte; size when there is none.
std::size_t markerByteAfter(const std::uint8_t* data, std::size_t size, std::size_t offset) {
    while (offset < size && data[offset] == 0xFF) ++offset;
    return offset;
}

// The end of the coded data that starts at offset: the first 0xFF that begins a marker other than
// a restart (0xFF 0x00 is a coded 0xFF).
std::size_t entropyDataEnd(const std::uint8_t* data, std::size_t size, std::size_t offset) {
    while (offset < size) {
        const void* found = std::memchr(data + offset, 0xFF, size - offset);
        if (found == nullptr) return size;
        offset = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data);
        const std::size_t next = markerByteAfter(data, size, offset);
        if (next < size && data[next] != 0 && !(data[next] >= 0xD0 && data[next] <= 0xD7)) return offset;
        offset = next + 1;
    }
    return size;
}

}  // namespace

bool forEachJpegSegment(const std::uint8_t* data, std::size_t size,
                        const std::function<bool(const JpegSegment&)>& visit) {
    if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) return false;
    std::size_t offset = 0;
    while (offset < size) {
        if (data[offset] != 0xFF) {  // not a marker: passed over
            ++offset;
            continue;
        }
        const std::size_t at = markerByteAfter(data, size, offset);
        if (at >= size) return false;
        JpegSegment segment;
        segment.marker = data[at];
        offset = at + 1;
        if (segment.marker == 0) continue;  // a coded 0xFF where no data belongs: passed over
        if (!isStandaloneJpegMarker(segment.marker)) {
            if (size - offset < 2) return false;
            const std::size_t length = std::size_t{data[offset]} << 8 | data[offset + 1];
            if (length < 2 || length > size - offset) return false;
            segment.payload = data + offset + 2;
            segment.payloadLength = length - 2;
            offset += length;
            if (segment.marker == startOfScan) {
                const std::size_t end = entropyDataEnd(data, size, offset);
                segment.entropyData = data + offset;
                segment.entropyLength = end - offset;
                offset = end;
            }
        }
        segment.end = offset;
        if (!visit(segment)) return false;
        if (segment.marker == 0xD9) return true;
    }
    return false;
}

}  // namespace zrvscale
