#pragma once
// The two clamps of the passes, shared by the scalar reference and the scalar tails of the vector
// paths. Kept TU-local (anonymous namespace) so that no copy built with -mavx2 can stand in for the
// baseline one at link time.
#include <cstdint>

namespace zrv {
namespace {

// First pass clamp: NaN passes both tests and stays NaN, so an empty column list reaches the
// second pass as NaN and ends as level 0 there.
inline double clampIntermediate(double v) {
    if (v < 0.0) return 0.0;
    if (v > 255.0) return 255.0;
    return v;
}

inline uint8_t toLevel(double v) {
    if (v < 0.0) return 0;
    if (v > 255.0) return 255;
    if (v != v) return 0;
    return static_cast<uint8_t>(static_cast<int32_t>(v));  // truncation toward zero
}

}  // namespace
}  // namespace zrv
