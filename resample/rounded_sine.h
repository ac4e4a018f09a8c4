#pragma once
// The sine the Lanczos kernels take: the exact sine of a double, rounded to the nearest double,
// for |x| < 32 (the kernels' arguments are below 8 pi). It is built from plain double operations
// alone (error-free sums and products, a table of sines and cosines at multiples of 1/64, a
// short series), so it gives the same bits on every CPU and build, where the C library's sin
// is not always correctly rounded and picks its implementation by the CPU. Outside that range it
// is the C library's sin.
#include <cstddef>

namespace zrv {

double roundedSine(double x);

// sines[i] = roundedSine(x[i]) for i < count, many arguments side by side: for a whole list of
// arguments it takes about half the time of one call per argument (which is this with a count of 1).
void roundedSines(const double* x, double* sines, std::size_t count);

}  // namespace zrv
