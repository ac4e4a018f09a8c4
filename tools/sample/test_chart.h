#pragma once
// The bundled sample: a test chart the project draws itself. Its four quadrants show each filter's
// character: a zone plate (aliasing), hard edges (ringing), thin lines (blur) and colour gradients.
#include <cstdint>

#include "tools/zrvscale/image.h"

namespace zrvscale {

// An RGB chart of size x size pixels (size a multiple of 2, at least 16).
Image drawTestChart(std::int32_t size);

}  // namespace zrvscale
