/*
 * Gives one engine call a newly made 32-bit graphics world to write into, locked in create, handed
 * back by finish and given up by release.
 */
#include "bench/fresh_target.h"

namespace zrv::bench {

bool FreshTarget::create(void* context, int32_t width, int32_t height, PixelView* view) {
    auto* self = static_cast<FreshTarget*>(context);
    const Rect bounds{0, 0, static_cast<short>(height), static_cast<short>(width)};
    if (NewGWorld(&self->world, 32, &bounds, nullptr, nullptr, 0) != 0) return false;
    PixMapHandle pixMap = GetGWorldPixMap(self->world);
    if (pixMap == nullptr || !LockPixels(pixMap)) return false;
    // Set only once the lock has succeeded, so after a failed create release() disposes of any
    // world without unlocking pixels that were never locked.
    self->pixMap = pixMap;
    *view = PixelView{static_cast<int32_t>(GetPixRowBytes(pixMap)), reinterpret_cast<uint8_t*>(GetPixBaseAddr(pixMap)),
                      width, height, 4};
    return view->baseAddress != nullptr;
}

void* FreshTarget::finish(void* context) { return static_cast<FreshTarget*>(context)->world; }

void FreshTarget::release() {
    if (pixMap != nullptr) UnlockPixels(pixMap);
    if (world != nullptr) DisposeGWorld(world);
    pixMap = nullptr;
    world = nullptr;
}

}  // namespace zrv::bench
