#pragma once
// The seven filters as the engine sees them: a support and a kernel each.
#include <cstddef>

namespace zrv {

using KernelFunction = double (*)(double);
// values[i] = kernel(x[i]) for i < count, bit for bit, in one call for a whole list's candidates.
using KernelBatchFunction = void (*)(const double* x, double* values, std::size_t count);

// A filter as the engine sees it: the half-width of its window at scale 1 and its kernel, with an
// optional faster form of the kernel for many arguments at once (the Lanczos kernels' sines
// run side by side); without it the lists call the kernel once per candidate.
struct FilterSpec {
    double support;
    KernelFunction kernel;
    KernelBatchFunction kernels = nullptr;
};

double triangleKernel(double x);
double boxKernel(double x);
double mitchellKernel(double x);
double bicubicKernel(double x);
double cubic6Kernel(double x);
double lanczos3Kernel(double x);
double lanczos8Kernel(double x);
void lanczos3Kernels(const double* x, double* values, std::size_t count);
void lanczos8Kernels(const double* x, double* values, std::size_t count);

inline constexpr FilterSpec triangleFilter{1.0, triangleKernel};
inline constexpr FilterSpec boxFilter{0.5, boxKernel};
inline constexpr FilterSpec mitchellFilter{2.0, mitchellKernel};
// Bicubic's window reaches twice as far as its kernel: the candidates beyond 2 weigh 0.0 and are
// dropped, but the window widths and list capacities are those of a support of 4.
inline constexpr FilterSpec bicubicFilter{4.0, bicubicKernel};
inline constexpr FilterSpec cubic6Filter{3.0, cubic6Kernel};
inline constexpr FilterSpec lanczos3Filter{3.0, lanczos3Kernel, lanczos3Kernels};
inline constexpr FilterSpec lanczos8Filter{8.0, lanczos8Kernel, lanczos8Kernels};

}  // namespace zrv
