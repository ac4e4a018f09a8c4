// The SSE2 lanes turn second-pass values into target bytes with a truncation and the byte
// packing's saturation instead of the scalar code's three tests. Every double below 2^31 must
// still give the scalar level: NaN, minus infinity, values far below what int32 holds, negative
// fractions, values next to 0 and 255, and large ones up to 2^31. (The AVX2 lanes do the same
// with the same packs; the differential tests hold them to the scalar bytes, and rows whose values
// could reach 2^31 take the scalar steps.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "resample/lanes_sse2.h"
#include "resample/levels.h"

namespace zrv {
namespace {

TEST(LevelPacking, EveryKindOfValueGivesTheScalarLevel) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double values[] = {
        nan,   -inf,  2147483647.99, -1e300,  1e9,     -3e9,    65536.0,  2147483647.0, -2147483649.0,
        -3.7,  -0.5,  -0.0,          0.0,     1e-300,  0.99,    1.0,      127.5,        254.99,
        255.0, 255.5, 256.0,         32767.0, 32768.0, 65535.9, -32768.5, -nan,         6.999999999999999,
        7.0};
    constexpr int count = sizeof values / sizeof values[0];
    static_assert(count % 12 == 4);  // the last group is padded with the first values
    for (int start = 0; start < count; start += 12) {
        double group[12];
        for (int i = 0; i < 12; ++i) group[i] = values[(start + i) % count];
        Sse2Lanes::Vec vectors[6];
        for (int i = 0; i < 6; ++i) vectors[i] = Sse2Lanes::load(group + 2 * i);
        uint8_t pixels[16];
        Sse2Lanes::storePixels(pixels, vectors);
        for (int i = 0; i < 12; ++i) {
            EXPECT_EQ(pixels[4 * (i / 3) + 1 + i % 3], toLevel(group[i])) << "value " << group[i];
        }
        for (int p = 0; p < 4; ++p) EXPECT_EQ(pixels[4 * p], 0);
    }
}

}  // namespace
}  // namespace zrv
