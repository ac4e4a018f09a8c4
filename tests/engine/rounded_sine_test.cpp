// The Lanczos kernels' sine: correctly rounded, the same bits on every CPU. The expected values
// are the exact sines rounded to nearest (300-bit arithmetic); the first ones are arguments on
// which the C library's sin (glibc's FMA form, its SSE2 form, or both) is one unit off.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "resample/filters.h"
#include "resample/rounded_sine.h"
#include "tests/support/pixel_fixtures.h"

namespace zrv {
namespace {

struct SineCase {
    double x, sine;
};

constexpr SineCase knownSines[] = {
    {0x1.5c4bd77594953p-3, 0x1.5a9ea76f4ffafp-3},   // glibc's SSE2 form off
    {0x1.a93c035cc8212p-1, 0x1.7a0189f6668afp-1},   // SSE2 form off
    {0x1.bc73e34b7245dp+1, -0x1.4c7e04850cfa1p-2},  // SSE2 form off
    {0x1.7e0485cda5e0ap+2, -0x1.3c6ef372fe953p-2},  // SSE2 form off
    {0x1.33f6ee6d844cap+3, -0x1.95192c6dc00bdp-3},  // FMA form off
    {0x1.02a1266bcb684p+4, -0x1.c347418a2474fp-2},  // FMA form off
    {0x1.0e79e61d26d93p+1, 0x1.b68a62f3ff225p-1},   // FMA form off
    {0x1.4bc08f251d867p+2, -0x1.c83201d3d2c6dp-1},  // FMA form off
    {0x1.76a9fcbd868d4p+1, 0x1.b3fec50f0110fp-3},   // both off
    {0x1.342636092da35p+4, 0x1.97f6748e5249bp-2},   // both off
    {0x1.d7b8e368b0d82p+1, -0x1.08e08081c11adp-1},  // both off
    {0x1.f8a042d82bb19p-1, 0x1.aacdee8cc8dbdp-1},   // both off
    {0x1.b0ad695059767p-1, 0x1.7efc6c13f3b1cp-1},   // 0.49984 units from a midpoint
    {0x1.c35677a292c33p+2, 0x1.640a9bd1aa8b6p-1},   // 0.49998 units from a midpoint
    {0x1.53e66dc6f2582p-1, 0x1.3b7a4dd760cadp-1},   // the short series rounds these otherwise
    {0x1.51e60ce9191fcp+2, -0x1.afcdd2682a139p-1},
    {0x1.0224e0315114p+1, 0x1.cded1a98d6fd4p-1},  // 0.499997 and 0.49997 units from a midpoint
    {0x1.0335a899e77e6p+4, -0x1.e44d404896209p-2},
    {0x1.7e450bec8bf0fp+2, -0x1.3898789ec9633p-2},  // near the table's sine of 19 / 64
    {0x1.a5c30e343433p+2, 0x1.354d3cb0ce4a1p-2},
    {0x1.f5df3e1e1fc68p+3, 0x1.90beb2f4bf6f7p-6},
    {0x1.afdc6d4735318p+4, 0x1.eaf1ed68db6a1p-1},
    {0x1.921fb54442d18p+0, 0x1.0000000000000p+0},  // the doubles around multiples of pi / 2
    {0x1.921fb54442d17p+0, 0x1.0000000000000p+0},
    {0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53},
    {0x1.921fb54442d17p+1, 0x1.469898cc51702p-51},
    {0x1.921fb54442d19p+1, -0x1.72cece675d1fdp-52},
    {0x1.2d97c7f3321d2p+2, -0x1.0000000000000p+0},
    {0x1.f6a7a2955385fp+2, 0x1.0000000000000p+0},
    {0x1.921fb54442d17p+3, -0x1.469898cc51702p-49},
    {0x1.921fb54442d19p+3, 0x1.72cece675d1fdp-50},
    {0x1.1475cc9eedf00p+4, -0x1.0000000000000p+0},
    {0x1.921fb54442d18p+4, -0x1.1a62633145c07p-50},
    {0x1.921fb54442d17p+4, -0x1.469898cc51702p-48},
    {0x0.0000000000001p-1022, 0x0.0000000000001p-1022},  // tiny arguments are their own sine
    {0x1.56e1fc2f8f359p-997, 0x1.56e1fc2f8f359p-997},
    {0x1.0000000000000p-27, 0x1.0000000000000p-27},
    {0x1.4cccccccccccdp-26, 0x1.4cccccccccccdp-26},
    {0.0, 0.0},
    {0x1.0000000000000p-1, 0x1.eaee8744b05f0p-2},
    {0x1.921fb54442d18p-1, 0x1.6a09e667f3bccp-1},
    {0x1.0000000000000p+0, 0x1.aed548f090ceep-1},
    {0x1.8000000000000p+1, 0x1.210386db6d55bp-3},
};

TEST(RoundedSine, IsTheExactSineRoundedToNearest) {
    for (const SineCase& c : knownSines) {
        EXPECT_EQ(roundedSine(c.x), c.sine) << std::hexfloat << "sin(" << c.x << ")";
        EXPECT_EQ(roundedSine(-c.x), -c.sine) << std::hexfloat << "sin(" << -c.x << ")";
    }
}

// Many arguments at once: each gets its own sine wherever it sits, whatever its neighbours need
// (the series near a rounding boundary, the C library outside |x| < 32, nothing at all for a
// NaN), in every lane, across the boundaries of the batches and with lengths that leave lanes over.
TEST(RoundedSine, ManyAtOnceGiveEachArgumentItsOwnSine) {
    std::vector<double> arguments, expected;
    for (const SineCase& c : knownSines) {
        arguments.insert(arguments.end(), {c.x, -c.x});
        expected.insert(expected.end(), {c.sine, -c.sine});
    }
    for (double x : {32.0, -32.0, 1e300, std::numeric_limits<double>::infinity()}) {
        arguments.push_back(x);
        expected.push_back(std::sin(x));
    }
    arguments.push_back(std::numeric_limits<double>::quiet_NaN());
    expected.push_back(std::numeric_limits<double>::quiet_NaN());
    const std::size_t n = arguments.size();
    for (std::size_t start = 0; start < 7; ++start) {
        std::vector<double> rotated(3 * n), wanted(3 * n);  // longer than two batches
        for (std::size_t i = 0; i < rotated.size(); ++i) {
            rotated[i] = arguments[(start + i) % n];
            wanted[i] = expected[(start + i) % n];
        }
        for (std::size_t count : {std::size_t{1}, std::size_t{3}, rotated.size() - 1, rotated.size()}) {
            std::vector<double> sines(count + 1, 12345.0);
            roundedSines(rotated.data(), sines.data(), count);
            for (std::size_t i = 0; i < count; ++i) {
                if (std::isnan(wanted[i])) {
                    EXPECT_TRUE(std::isnan(sines[i])) << i;
                } else {
                    EXPECT_EQ(sines[i], wanted[i])
                        << std::hexfloat << "sin(" << rotated[i] << "), at " << i << " of " << count;
                }
            }
            EXPECT_EQ(sines[count], 12345.0) << "written past the count";
        }
    }
}

// Over the kernels' whole range, as the contributor lists make the arguments (u pi and u pi / S
// for u below S, with scales from 1/300 to 300), never more than one unit from the C library's
// sin: a wrong table entry, branch or sign would be far more.
TEST(RoundedSine, StaysWithinOneUnitOfTheLibraryAcrossTheKernelsRange) {
    const double pi = 3.141592653589793;
    for (int source = 1; source <= 300; source += 7) {
        for (int target = 1; target <= 300; target += 11) {
            const double scale = static_cast<double>(target) / source;
            for (double support : {3.0, 8.0}) {
                const double step = scale < 1.0 ? scale : 1.0;
                for (double u = 0.5 * step / 7.0; u < support; u += step / 7.0) {
                    for (double a : {u * pi, (u / support) * pi}) {
                        const double got = roundedSine(a), library = std::sin(a);
                        ASSERT_LE(std::fabs(got - library), std::fabs(std::nextafter(library, 2.0 * got) - library))
                            << std::hexfloat << "sin(" << a << ")";
                    }
                }
            }
        }
    }
}

#if defined(__x86_64__)
// On x86-64 the C library's long double sine carries 64 significant bits and lies within about
// two units of them of the true sine (on 32-bit x86 it is the FPU's, far off near multiples of
// pi). Where it lies well away from the midpoint between two doubles, it rounds to the correctly
// rounded sine: a million arguments over the whole range reach every table entry in every
// quadrant, so that a wrong entry or series term shows up.
TEST(RoundedSine, MatchesTheExtendedLibrarySineWhereItsRoundingIsPlain) {
    static_assert(std::numeric_limits<long double>::digits == 64);
    constexpr std::size_t count = std::size_t{1} << 20;
    std::vector<double> arguments(count), sines(count);
    uint64_t state = 0x9e3779b97f4a7c15u;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        const double unit = static_cast<double>(state >> 11) * 0x1p-53;
        arguments[i] = (i % 4 == 0 ? 1.0 : 32.0) * (2.0 * unit - 1.0);
    }
    roundedSines(arguments.data(), sines.data(), count);
    const double inf = std::numeric_limits<double>::infinity();
    std::size_t compared = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const long double extended = sinl(arguments[i]);
        if (extended == 0.0L) continue;
        const double nearest = static_cast<double>(extended);
        const long double below = (static_cast<long double>(nearest) + std::nextafter(nearest, -inf)) / 2;
        const long double above = (static_cast<long double>(nearest) + std::nextafter(nearest, inf)) / 2;
        const long double margin = std::ldexp(4.0L, std::ilogb(extended) - 63);
        if (std::fabs(extended - below) <= margin || std::fabs(extended - above) <= margin) continue;
        ++compared;
        ASSERT_EQ(sines[i], nearest) << std::hexfloat << "sin(" << arguments[i] << ")";
    }
    EXPECT_GT(compared, count - count / 100);
}
#endif

// Lanczos results, whose weights take their sines, as checksums of the target bytes: the same
// constants on every build (the 32-bit one included) and CPU. With the C library's sin each of
// them comes out otherwise.
TEST(RoundedSine, LanczosResultsAreTheSameOnEveryBuild) {
    struct Case {
        int32_t sourceWidth, sourceHeight, targetWidth, targetHeight;
        const FilterSpec* filter;
        uint64_t checksum;
    };
    const Case cases[] = {
        {1200, 800, 1000, 700, &lanczos3Filter, 9268947420794991512u},
        {1200, 800, 1000, 700, &lanczos8Filter, 1903237050926450660u},
        {300, 200, 211, 317, &lanczos3Filter, 18189126573298183111u},
    };
    for (const Case& c : cases) {
        testing::MemoryPixels source(c.sourceWidth, c.sourceHeight);
        for (int32_t y = 0; y < c.sourceHeight; ++y)
            for (int32_t x = 0; x < c.sourceWidth; ++x)
                source.set(x, y, static_cast<uint8_t>((x * 7 + y * 3) ^ (x * y >> 5)),
                           static_cast<uint8_t>(x * x / 97 + y), static_cast<uint8_t>((x + 2 * y) * 5 / 3));
        testing::MemoryTarget target = testing::resampleToMemory(source, c.targetWidth, c.targetHeight, *c.filter);
        uint64_t checksum = 1469598103934665603u;  // FNV-1a over every row's pixel bytes
        for (int32_t y = 0; y < c.targetHeight; ++y)
            for (int32_t b = 0; b < 4 * c.targetWidth; ++b)
                checksum = (checksum ^ target.pixels.bytes[static_cast<std::size_t>(y) * target.pixels.rowBytes + b]) *
                           1099511628211u;
        EXPECT_EQ(checksum, c.checksum) << c.sourceWidth << "x" << c.sourceHeight << " -> " << c.targetWidth << "x"
                                        << c.targetHeight;
    }
}

}  // namespace
}  // namespace zrv
