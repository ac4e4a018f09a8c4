#include "platform/host/drawing.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "platform/host/host_state.h"
#include "platform/host/picture_pixels.h"

namespace zrv::host {

namespace {

struct Sample {
    std::int32_t target;
    std::int32_t source;
};

// The destination positions of one axis inside the target picture, each with the source position
// whose pixel it takes (the one under its centre), kept only where that lies inside the source.
// In 64 bits: (2 * (d - start) + 1) * sourceSize stays below 2^63 for any 32-bit sizes.
std::vector<Sample> sampleAxis(std::int32_t start, std::int32_t size, std::int32_t targetExtent,
                               std::int32_t sourceStart, std::int32_t sourceSize, std::int32_t sourceExtent) {
    std::vector<Sample> samples;
    const std::int64_t first = std::max<std::int64_t>(start, 0);
    const std::int64_t end = std::min<std::int64_t>(static_cast<std::int64_t>(start) + size, targetExtent);
    for (std::int64_t d = first; d < end; ++d) {
        const std::int64_t offset = (2 * (d - start) + 1) * sourceSize / (2 * static_cast<std::int64_t>(size));
        const std::int64_t s = sourceStart + offset;
        if (s >= 0 && s < sourceExtent) {
            samples.push_back(Sample{static_cast<std::int32_t>(d), static_cast<std::int32_t>(s)});
        }
    }
    return samples;
}

// Reads every source pixel first and writes afterwards, so a picture drawn into itself reads its
// pixels as they were.
void copySamples(HostObject source, HostObject target, const std::vector<Sample>& columns,
                 const std::vector<Sample>& rows) {
    std::vector<std::uint8_t> taken(columns.size() * rows.size() * 3);
    HeldPixels held;
    if (!holdPixels(source, held, PixelRoute::systemCalls)) {
        return;
    }
    std::uint8_t* out = taken.data();
    for (const Sample& row : rows) {
        for (const Sample& column : columns) {
            readPixel(held, column.source, row.source, out);
            out += 3;
        }
    }
    letGoPixels(held);

    if (!holdPixels(target, held, PixelRoute::systemCalls)) {
        return;
    }
    const std::uint8_t* in = taken.data();
    for (const Sample& row : rows) {
        for (const Sample& column : columns) {
            writePixel(held, column.target, row.target, in);
            in += 3;
        }
    }
    letGoPixels(held);
}

}  // namespace

void drawPicture(HostObject graphics, HostObject picture, std::int32_t x, std::int32_t y, std::int32_t dw,
                 std::int32_t dh, std::int32_t sx, std::int32_t sy, std::int32_t sw, std::int32_t sh) {
    recordCall("DrawPicture");
    if (callFails("DrawPicture")) {
        return;
    }
    if (!isGraphics(graphics) || !isPicture(picture)) {
        countMisuse("DrawPicture on an object that is not a live graphics object or picture");
        return;
    }
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) {
        return;
    }
    HostObject target = graphics->target;
    try {
        const std::vector<Sample> columns = sampleAxis(x, dw, target->width, sx, sw, picture->width);
        const std::vector<Sample> rows = sampleAxis(y, dh, target->height, sy, sh, picture->height);
        if (!columns.empty() && !rows.empty()) {
            copySamples(picture, target, columns, rows);
        }
    } catch (const std::exception&) {
        // Out of memory for the samples: nothing is drawn, as when the host can't draw.
    }
}

}  // namespace zrv::host
