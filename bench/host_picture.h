#pragma once
// A photo-like source as a 32-bit host picture of the stand-in, read in place by the method.
#include "bench/photo_source.h"
#include "platform/host/host_runtime.h"

namespace zrv::bench {

// Null when the picture cannot be made.
HostObject hostPictureOf(const PhotoPixels& pixels);

}  // namespace zrv::bench
