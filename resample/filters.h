#pragma once

namespace zrv {

using KernelFunction = double (*)(double);

// A filter as the engine sees it: the half-width of its window at scale 1 and its kernel.
struct FilterSpec {
    double support;
    KernelFunction kernel;
};

double triangleKernel(double x);
double boxKernel(double x);
double mitchellKernel(double x);
double bicubicKernel(double x);
double cubic6Kernel(double x);
double lanczos3Kernel(double x);
double lanczos8Kernel(double x);

inline constexpr FilterSpec triangleFilter{1.0, triangleKernel};
inline constexpr FilterSpec boxFilter{0.5, boxKernel};
inline constexpr FilterSpec mitchellFilter{2.0, mitchellKernel};
// Bicubic's window reaches twice as far as its kernel: the candidates beyond 2 weigh 0.0 and are
// dropped, but the window widths and list capacities are those of a support of 4.
inline constexpr FilterSpec bicubicFilter{4.0, bicubicKernel};
inline constexpr FilterSpec cubic6Filter{3.0, cubic6Kernel};
inline constexpr FilterSpec lanczos3Filter{3.0, lanczos3Kernel};
inline constexpr FilterSpec lanczos8Filter{8.0, lanczos8Kernel};

}  // namespace zrv
