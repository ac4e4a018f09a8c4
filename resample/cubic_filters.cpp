#include "filters.h"

namespace zrv {

// Each piece is evaluated exactly as parenthesised, one rounding per operation; the pieces are
// tested in order and the first that holds is taken. NaN and infinities fail every test.

// Mitchell-Netravali, B = C = 1/3, with the undivided coefficients and one division by 6 at the end.
double mitchellKernel(double x) {
    const double t = x < 0 ? -x : x;
    const double q = t * t;
    if (t < 1.0) {
        return ((((t * q) * 7.0) + (q * -12.0)) + 5.333333333333333) / 6.0;
    }
    if (t < 2.0) {
        return (((((t * q) * -2.3333333333333335) + (q * 12.0)) + (t * -20.0)) + 10.666666666666666) / 6.0;
    }
    return 0.0;
}

// Keys' cubic convolution with alpha = -0.75, in nested form.
double bicubicKernel(double x) {
    const double t = x < 0 ? -x : x;
    if (t < 1.0) {
        return ((((t * 1.25) - 2.25) * t) * t) + 1.0;
    }
    if (t < 2.0) {
        return (((((t * -0.75) + 3.75) * t) - 6.0) * t) + 3.0;
    }
    return 0.0;
}

// Keys' six-point cubic convolution; its pieces are closed (t <= 1, t <= 2, t <= 3).
double cubic6Kernel(double x) {
    const double t = x < 0 ? -x : x;
    const double q = t * t;
    if (t <= 1.0) {
        return (((q * 1.3333333333333333) * t) + (q * -2.3333333333333335)) + 1.0;
    }
    if (t <= 2.0) {
        return ((((q * -0.5833333333333334) * t) + (q * 3.0)) + (t * -4.916666666666667)) + 2.5;
    }
    if (t <= 3.0) {
        return ((((q * 0.08333333333333333) * t) + (q * -0.6666666666666666)) + (t * 1.75)) - 1.5;
    }
    return 0.0;
}

}  // namespace zrv
