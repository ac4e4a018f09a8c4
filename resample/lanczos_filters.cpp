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

}  // namespace

// The window factor's argument: u / 3 is a division, not a multiplication by a third.
double lanczos3Kernel(double x) {
    const double u = x < 0 ? -x : x;
    if (!(3.0 > u)) {
        return 0.0;
    }
    return sinc(u) * sinc(u / 3.0);
}

double lanczos8Kernel(double x) {
    const double u = x < 0 ? -x : x;
    if (!(8.0 > u)) {
        return 0.0;
    }
    return sinc(u) * sinc(u * 0.125);
}

}  // namespace zrv
