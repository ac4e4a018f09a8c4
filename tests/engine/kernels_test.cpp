// Kernel values at the boundaries that decide which piece is taken and whether a candidate is
// stored, and reference values away from them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "resample/filters.h"

namespace zrv {
namespace {

// One exact expectation for a kernel: calling it with x must return expected to the last bit, sign
// of zero included. A NaN cannot stand as expected, because NaN compares unequal to itself and the
// test would fail whatever the kernel returned.
struct KernelCase {
    const char* name;
    KernelFunction kernel;
    double x;
    double expected;
};

// Used only as an argument in the tables: the rows that pass it expect plain 0.0, so a kernel must
// not let NaN through into a weight.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
// This is 1 - 2^-53, so the triangle's 1 - |x| leaves exactly 2^-53, about 1.11e-16: tiny but not
// zero. It is const because std::nextafter is not constexpr before C++23.
const double justBelowOne = std::nextafter(1.0, 0.0);
// This is 0.5 + 2^-53, the first double outside the box. With 0.5 itself it pins the edge as
// inclusive on both sides: ±0.5 give 1 and ±justAboveHalf give 0.
const double justAboveHalf = std::nextafter(0.5, 1.0);

class ExactKernelValue : public ::testing::TestWithParam<KernelCase> {};

// Compares value and sign separately, since neither check is enough alone.
TEST_P(ExactKernelValue, IsBitForBit) {
    const KernelCase& c = GetParam();
    const double got = c.kernel(c.x);
    EXPECT_EQ(got, c.expected) << c.name << "(" << c.x << ")";
    // EXPECT_EQ takes 0.0 and -0.0 as equal, so a kernel that returned -0.0 at its edge would pass
    // the line above; the sign bit tells them apart.
    EXPECT_EQ(std::signbit(got), std::signbit(c.expected)) << c.name << "(" << c.x << ")";
}

// The expected numbers are what the double arithmetic yields, not the ideal values. Mitchell at 1
// is ideally 1/18 = 0.0555...56, but the table holds 0.05555555555555536; cubic6 at 1 is ideally
// 0, but -2^-52 is expected. Rounding these off would fail the test, and turning the cubic6
// residue into 0 would also change whether that candidate counts as a contributor.
INSTANTIATE_TEST_SUITE_P(
    Kernels, ExactKernelValue,
    ::testing::Values(
        KernelCase{"triangle", triangleKernel, 0.0, 1.0}, KernelCase{"triangle", triangleKernel, -0.0, 1.0},
        KernelCase{"triangle", triangleKernel, 0.5, 0.5}, KernelCase{"triangle", triangleKernel, -0.5, 0.5},
        KernelCase{"triangle", triangleKernel, 1.0, 0.0}, KernelCase{"triangle", triangleKernel, -1.0, 0.0},
        KernelCase{"triangle", triangleKernel, justBelowOne, 1.1102230246251565e-16},
        KernelCase{"triangle", triangleKernel, -justBelowOne, 1.1102230246251565e-16},
        KernelCase{"triangle", triangleKernel, nan, 0.0}, KernelCase{"box", boxKernel, 0.5, 1.0},
        KernelCase{"box", boxKernel, -0.5, 1.0}, KernelCase{"box", boxKernel, justAboveHalf, 0.0},
        KernelCase{"box", boxKernel, -justAboveHalf, 0.0}, KernelCase{"box", boxKernel, 1.0, 0.0},
        KernelCase{"box", boxKernel, nan, 0.0}, KernelCase{"bicubic", bicubicKernel, 0.0, 1.0},
        KernelCase{"bicubic", bicubicKernel, 1.0, 0.0}, KernelCase{"bicubic", bicubicKernel, -1.0, 0.0},
        KernelCase{"bicubic", bicubicKernel, 2.0, 0.0}, KernelCase{"bicubic", bicubicKernel, nan, 0.0},
        KernelCase{"bicubic", bicubicKernel, -inf, 0.0}, KernelCase{"cubic6", cubic6Kernel, 0.0, 1.0},
        KernelCase{"cubic6", cubic6Kernel, 1.0, -2.220446049250313e-16},
        KernelCase{"cubic6", cubic6Kernel, -1.0, -2.220446049250313e-16},
        KernelCase{"cubic6", cubic6Kernel, 2.0, -8.881784197001252e-16}, KernelCase{"cubic6", cubic6Kernel, 3.0, 0.0},
        KernelCase{"cubic6", cubic6Kernel, -3.0, 0.0}, KernelCase{"cubic6", cubic6Kernel, nan, 0.0},
        KernelCase{"cubic6", cubic6Kernel, inf, 0.0}, KernelCase{"mitchell", mitchellKernel, 0.0, 0.8888888888888888},
        KernelCase{"mitchell", mitchellKernel, 1.0, 0.05555555555555536},
        KernelCase{"mitchell", mitchellKernel, -1.0, 0.05555555555555536},
        KernelCase{"mitchell", mitchellKernel, 2.0, 0.0}, KernelCase{"mitchell", mitchellKernel, nan, 0.0},
        // One argument inside each cubic piece (arguments that real lists take) where every
        // regrouping of the piece's products or sums tried, and a quotient taken as a product by 1/6,
        // changes the last bit.
        KernelCase{"mitchell", mitchellKernel, 0x1.91eb851eb8520p-1, 0x1.c431e41f28a1bp-3},
        KernelCase{"mitchell", mitchellKernel, 0x1.69999999999a1p+0, -0x1.287f341c3782bp-5},
        KernelCase{"bicubic", bicubicKernel, 0x1.6969696969690p-3, 0x1.dfa44ad33d89cp-1},
        KernelCase{"bicubic", bicubicKernel, 0x1.0147ae147ae0bp+0, -0x1.e69df97aa9c00p-9},
        KernelCase{"cubic6", cubic6Kernel, 0x1.c13f2b3884f85p-2, 0x1.53b4402803d8ap-1},
        KernelCase{"cubic6", cubic6Kernel, 0x1.01c427e56710ap+0, -0x1.298ce0f28c800p-8},
        KernelCase{"cubic6", cubic6Kernel, 0x1.00e213f2b3885p+1, 0x1.294ac96aa6000p-11},
        KernelCase{"lanczos3", lanczos3Kernel, 0.0, 1.0}, KernelCase{"lanczos3", lanczos3Kernel, -0.0, 1.0},
        KernelCase{"lanczos3", lanczos3Kernel, 3.0, 0.0}, KernelCase{"lanczos3", lanczos3Kernel, -3.0, 0.0},
        KernelCase{"lanczos3", lanczos3Kernel, nan, 0.0}, KernelCase{"lanczos8", lanczos8Kernel, 0.0, 1.0},
        KernelCase{"lanczos8", lanczos8Kernel, -0.0, 1.0}, KernelCase{"lanczos8", lanczos8Kernel, 8.0, 0.0},
        KernelCase{"lanczos8", lanczos8Kernel, -8.0, 0.0}, KernelCase{"lanczos8", lanczos8Kernel, nan, 0.0}));

// A reference value known only to a few digits. The tolerance goes with the digits given: 5e-5 is
// half a unit in the fourth decimal of 0.6079, while the residues near 1e-17 need a tolerance of
// their own size.
struct ApproximateCase {
    const char* name;
    KernelFunction kernel;
    double x;
    double expected;
    double tolerance;
};

class ApproximateKernelValue : public ::testing::TestWithParam<ApproximateCase> {};

// Nearness alone would accept 0.0 wherever expected is 0.0, so a second check demands a value that
// is not zero.
TEST_P(ApproximateKernelValue, IsNearReference) {
    const ApproximateCase& c = GetParam();
    const double got = c.kernel(c.x);
    EXPECT_NEAR(got, c.expected, c.tolerance) << c.name << "(" << c.x << ")";
    EXPECT_NE(got, 0.0) << c.name << "(" << c.x << ") must be stored as a contributor";
}

// At whole numbers the sine of a rounded multiple of pi is not quite 0. For lanczos3 at 1, sin(pi)
// is about 1.22e-16; divided by pi and multiplied by the window's 0.827 it gives about 3.2e-17.
// Just inside the window's end, expected is 0.0 within 1e-15, so there the test for a nonzero
// result does the real work.
INSTANTIATE_TEST_SUITE_P(
    Lanczos, ApproximateKernelValue,
    ::testing::Values(ApproximateCase{"lanczos3", lanczos3Kernel, 0.5, 0.6079, 5e-5},
                      ApproximateCase{"lanczos3", lanczos3Kernel, 1.5, -0.1351, 5e-5},
                      ApproximateCase{"lanczos3", lanczos3Kernel, -2.5, 0.0243, 5e-5},
                      ApproximateCase{"lanczos3", lanczos3Kernel, 1.0, 3.2e-17, 1e-17},
                      ApproximateCase{"lanczos3", lanczos3Kernel, -2.0, -1.6e-17, 1e-17},
                      ApproximateCase{"lanczos3", lanczos3Kernel, std::nextafter(3.0, 0.0), 0.0, 1e-15},
                      ApproximateCase{"lanczos8", lanczos8Kernel, 0.5, 0.6325, 5e-5},
                      ApproximateCase{"lanczos8", lanczos8Kernel, 1.5, -0.2001, 5e-5},
                      ApproximateCase{"lanczos8", lanczos8Kernel, 2.5, 0.1078, 5e-5},
                      ApproximateCase{"lanczos8", lanczos8Kernel, -1.0, 3.8e-17, 1e-17},
                      ApproximateCase{"lanczos8", lanczos8Kernel, std::nextafter(8.0, 0.0), 0.0, 1e-15}));

// The batch form of the Lanczos kernels gives each argument the kernel's own value, bit for bit:
// at the window's edges and zero, where the window factor's argument underflows to 0 (sinc(0) is
// 1), for values that are not numbers, and across the window, with every argument in every lane.
TEST(LanczosKernelBatch, GivesTheKernelsOwnValues) {
    // The smallest subnormal: a third of it rounds to 0, and so does an eighth of 4 * tiny, which
    // is half a step and ties to even.
    const double tiny = std::numeric_limits<double>::denorm_min();
    // Both kernels get the same list, so an edge of one is an ordinary point or an outside one for
    // the other: the double just above 3 is outside lanczos3 but well within lanczos8.
    std::vector<double> arguments = {0.0,
                                     -0.0,
                                     3.0,
                                     -3.0,
                                     8.0,
                                     std::nextafter(3.0, 0.0),
                                     std::nextafter(8.0, 0.0),
                                     std::nextafter(3.0, 9.0),
                                     tiny,
                                     -tiny,
                                     4 * tiny,
                                     1e-310,
                                     1.0,
                                     -2.0,
                                     7.0,
                                     nan,
                                     -nan,
                                     inf,
                                     -inf,
                                     1e300};
    // Steps from -8.5 to about 8.51 (300 * 0.0567 = 17.01), past both ends of the wider window,
    // and brings the list to 321 arguments.
    for (int i = 0; i < 301; ++i) arguments.push_back(-8.5 + i * 0.0567);
    // Ties a kernel to its batch form, which takes the arguments, room for as many results, and
    // the count.
    struct Kernel {
        KernelFunction single;
        KernelBatchFunction batch;
    };
    for (const Kernel k : {Kernel{lanczos3Kernel, lanczos3Kernels}, Kernel{lanczos8Kernel, lanczos8Kernels}}) {
        // Each start shifts the arguments by one place against the lanes and changes the length to
        // 321, 320 or 319, so both odd and even tails are met. Start 1 also moves the input by 8
        // bytes, so the batch form cannot rely on 16-byte alignment.
        for (std::size_t start = 0; start < 3; ++start) {
            std::vector<double> values(arguments.size() - start);
            k.batch(arguments.data() + start, values.data(), values.size());
            for (std::size_t i = 0; i < values.size(); ++i) {
                const double x = arguments[start + i], expected = k.single(x);
                // Compares bytes because == would take 0.0 and -0.0 as the same and would reject
                // two identical NaNs. The message prints in hexadecimal so that a difference in
                // the last bit can be seen.
                EXPECT_EQ(std::memcmp(&values[i], &expected, sizeof expected), 0)
                    << std::hexfloat << x << ": " << values[i] << " against " << expected;
            }
        }
    }
}

}  // namespace
}  // namespace zrv
