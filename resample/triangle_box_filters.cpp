#include "filters.h"

namespace zrv {

double triangleKernel(double x) {
    const double t = x < 0 ? -x : x;
    return t < 1.0 ? 1.0 - t : 0.0;
}

// Closed at 0.5: a source pixel whose centre lies exactly on the window's edge belongs to it.
double boxKernel(double x) {
    const double t = x < 0 ? -x : x;
    return t <= 0.5 ? 1.0 : 0.0;
}

}  // namespace zrv
