#pragma once
// The implementation of "ScalingZRV(mode as integer, width as integer, height as integer) as
// picture", called by the host through the method record.
#include <cstdint>

#include "abi/host_interface.h"
#include "resample/filters.h"

namespace zrv {

// The filter of mode 1 to 7, or null for any other mode.
const FilterSpec* filterForMode(std::int32_t mode);

// A new picture of width x height resampled from self, or null. Refuses a null self, a side of 0
// or less or above 32767, and an unknown mode, before any host call.
HostObject scalePictureMethod(HostObject self, std::int32_t mode, std::int32_t width, std::int32_t height);

}  // namespace zrv
