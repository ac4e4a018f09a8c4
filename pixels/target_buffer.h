#pragma once
// The result's pixels: a new 32-bit graphics world, locked while the second pass writes into it,
// then handed to the host, which builds the result picture from it without a copy.
#include <cstdint>

#include "abi/host_interface.h"
#include "resample/pixel_view.h"
#include "resample/resampler.h"

namespace zrv {

struct TargetBuffer {
    PixelView pixels;
    GWorldPtr gworld;     // until it is handed to the host
    PixMapHandle pixMap;  // locked from create to finish
};

// A world's bounds are 16-bit signed coordinates, so no side can be longer than this.
inline constexpr std::int32_t maxTargetSide = 32767;

// True when buffer holds locked pixels of width x height. On failure nothing is held and the
// buffer is all zeros.
bool createTargetBuffer(TargetBuffer& buffer, std::int32_t width, std::int32_t height);
// Unlocks the pixels and has the host build the picture, which takes the world over. Null when the
// host builds none; the world is not disposed of then, since the host was handed it.
HostObject finishTargetBuffer(TargetBuffer& buffer);

// The engine's TargetProvider, creating and finishing buffer.
TargetProvider targetBufferProvider(TargetBuffer& buffer);

}  // namespace zrv
