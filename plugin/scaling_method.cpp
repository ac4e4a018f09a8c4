#include "plugin/scaling_method.h"

#include "hostcall/host_entry_table.h"
#include "pixels/source_view.h"
#include "pixels/target_buffer.h"
#include "resample/filter_table.h"
#include "resample/resampler.h"

namespace zrv {

const FilterSpec* filterForMode(std::int32_t mode) {
    const FilterEntry* entry = filterOfMode(mode);
    return entry == nullptr ? nullptr : entry->filter;
}

HostObject scalePictureMethod(HostObject self, std::int32_t mode, std::int32_t width, std::int32_t height) {
    if (self == nullptr || height <= 0 || width <= 0) {
        return nullptr;
    }
    const FilterSpec* filter = filterForMode(mode);
    if (filter == nullptr) {
        return nullptr;
    }
    // No graphics world can be that large; refusing here spares the source its conversion.
    if (width > maxTargetSide || height > maxTargetSide) {
        return nullptr;
    }
    // A host that lacks one of the calls giving back what the method holds gets no call at all:
    // the method would otherwise drop a reference it never took (freeing the caller's picture, or
    // the converted copy before it is read) or keep one for ever.
    if (!hostcall::offersBalancedHolding()) {
        return nullptr;
    }

    SourceView source;
    if (!acquireSourceView(source, self, true)) {
        return nullptr;
    }
    TargetBuffer target;
    void* picture = resamplePixels(source.pixels, width, height, *filter, targetBufferProvider(target));
    releaseSourceView(source);
    return static_cast<HostObject>(picture);
}

}  // namespace zrv
