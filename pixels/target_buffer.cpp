#include "pixels/target_buffer.h"

#include <cstring>

#include "hostcall/host_entry_table.h"

namespace zrv {

namespace {

constexpr short targetDepth = 32;

// A failed create leaves nothing behind: a finish by mistake then calls nothing.
bool refuse(TargetBuffer& buffer) {
    std::memset(&buffer, 0, sizeof buffer);
    return false;
}

bool createForProvider(void* context, std::int32_t width, std::int32_t height, PixelView* target) {
    auto& buffer = *static_cast<TargetBuffer*>(context);
    if (!createTargetBuffer(buffer, width, height)) {
        return false;
    }
    *target = buffer.pixels;
    return true;
}

void* finishForProvider(void* context) { return finishTargetBuffer(*static_cast<TargetBuffer*>(context)); }

}  // namespace

bool createTargetBuffer(TargetBuffer& buffer, std::int32_t width, std::int32_t height) {
    std::memset(&buffer, 0, sizeof buffer);
    if (width <= 0 || height <= 0 || width > maxTargetSide || height > maxTargetSide) {
        return false;
    }

    const Rect bounds{0, 0, static_cast<short>(height), static_cast<short>(width)};
    GWorldPtr gworld = nullptr;
    if (NewGWorld(&gworld, targetDepth, &bounds, nullptr, nullptr, 0) != 0) {
        return refuse(buffer);
    }
    buffer.pixMap = GetGWorldPixMap(gworld);
    if (buffer.pixMap == nullptr) {
        DisposeGWorld(gworld);
        return refuse(buffer);
    }
    if (!LockPixels(buffer.pixMap)) {
        DisposeGWorld(gworld);
        return refuse(buffer);
    }
    buffer.pixels.rowBytes = static_cast<std::int32_t>(GetPixRowBytes(buffer.pixMap));
    buffer.pixels.baseAddress = reinterpret_cast<std::uint8_t*>(GetPixBaseAddr(buffer.pixMap));
    if (buffer.pixels.baseAddress == nullptr) {
        UnlockPixels(buffer.pixMap);
        DisposeGWorld(gworld);
        return refuse(buffer);
    }
    buffer.pixels.bytesPerPixel = 4;
    buffer.pixels.width = width;
    buffer.pixels.height = height;
    buffer.gworld = gworld;
    return true;
}

HostObject finishTargetBuffer(TargetBuffer& buffer) {
    if (buffer.pixMap != nullptr) {
        UnlockPixels(buffer.pixMap);
    }
    HostObject picture = nullptr;
    if (buffer.gworld != nullptr) {
        picture = hostcall::REALBuildPictureFromGWorld(buffer.gworld, true);
        // A host that lacks the entry point was handed nothing, so the world is still ours.
        if (hostEntryTable.REALBuildPictureFromGWorld == nullptr) {
            DisposeGWorld(buffer.gworld);
        }
    }
    // The world is the host's now, whether or not it built a picture: forget it and its PixMap,
    // so that nothing here can unlock or dispose of it again.
    buffer.gworld = nullptr;
    buffer.pixMap = nullptr;
    buffer.pixels.baseAddress = nullptr;
    return picture;
}

TargetProvider targetBufferProvider(TargetBuffer& buffer) {
    return TargetProvider{&buffer, &createForProvider, &finishForProvider};
}

}  // namespace zrv
