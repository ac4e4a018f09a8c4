#include <cmath>

#include "filters.h"
#include "rounded_sine.h"

namespace zrv {

namespace {

constexpr double pi = 3.141592653589793;

// sin(pi v) / (pi v) with the product rounded once and reused, its sine correctly rounded;
// sinc(0) = 1.
double sinc(double v) {
    if (v != 0) {
        const double a = v * pi;
        return roundedSine(a) / a;
    }
    return 1.0;
}

// The window factor's argument: u / 3 is a division, not a multiplication by a third.
double lanczos3Window(double u) { return u / 3.0; }
double lanczos8Window(double u) { return u * 0.125; }

double magnitude(double x) { return x < 0 ? -x : x; }

template <double (*window)(double)>
double lanczosKernel(double x, double lobes) {
    const double u = magnitude(x);
    if (!(lobes > u)) {
        return 0.0;
    }
    return sinc(u) * sinc(window(u));
}

// The same values as lanczosKernel, bit for bit: the products v * pi first, then all their sines
// in one call (side by side), then the same quotients and product per argument.
template <double (*window)(double)>
void lanczosKernels(const double* x, double* values, std::size_t count, double lobes) {
    constexpr std::size_t chunk = 64;
    double products[2 * chunk], sines[2 * chunk];
    for (std::size_t start = 0; start < count; start += chunk) {
        const std::size_t n = count - start < chunk ? count - start : chunk;
        // Where no sine is needed (outside the window, or sinc(0)), the sine of 1 is taken
        // meanwhile: 0 or a huge argument would send the sine to its slow paths.
        for (std::size_t i = 0; i < n; ++i) {
            const double u = magnitude(x[start + i]);
            const double v = window(u);
            const bool inWindow = lobes > u;
            products[2 * i] = inWindow && u != 0 ? u * pi : 1.0;
            products[2 * i + 1] = inWindow && v != 0 ? v * pi : 1.0;
        }
        roundedSines(products, sines, 2 * n);
        for (std::size_t i = 0; i < n; ++i) {
            const double u = magnitude(x[start + i]);
            const double v = window(u);
            const double sincU = u != 0 ? sines[2 * i] / products[2 * i] : 1.0;
            const double sincV = v != 0 ? sines[2 * i + 1] / products[2 * i + 1] : 1.0;
            values[start + i] = lobes > u ? sincU * sincV : 0.0;
        }
    }
}

}  // namespace

double lanczos3Kernel(double x) { return lanczosKernel<lanczos3Window>(x, 3.0); }
double lanczos8Kernel(double x) { return lanczosKernel<lanczos8Window>(x, 8.0); }
void lanczos3Kernels(const double* x, double* values, std::size_t count) {
    lanczosKernels<lanczos3Window>(x, values, count, 3.0);
}
void lanczos8Kernels(const double* x, double* values, std::size_t count) {
    lanczosKernels<lanczos8Window>(x, values, count, 8.0);
}

}  // namespace zrv
