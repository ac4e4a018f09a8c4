#pragma once
// A target for the engine alone: a fresh graphics world of the stand-in, taken as the method's
// target buffer takes it and given back after the call, so the engine alone and the whole method
// pay the same memory and the same page faults.
#include <cstdint>

#include "abi/gworld.h"
#include "resample/resampler.h"

namespace zrv::bench {

struct FreshTarget {
    GWorldPtr world = nullptr;
    PixMapHandle pixMap = nullptr;

    TargetProvider provider() { return TargetProvider{this, &FreshTarget::create, &FreshTarget::finish}; }
    static bool create(void* context, int32_t width, int32_t height, PixelView* view);
    static void* finish(void* context);
    void release();
};

}  // namespace zrv::bench
