#pragma once

#include <cstdint>

#include "frame/frame.hpp"

namespace mv::pca {

// conv = 1 when the relative change of next against prev is at most eps,
// else 0 (always 0 for len < 1 or an all-zero prev, unless eps is +inf and
// the change is +inf).
void arret(const double* prev, const double* next, double eps, std::int32_t* conv,
           std::int32_t len) noexcept;

// Relative change of y against the earlier x, both of m elements (0-based):
// sum (x(k) - y(k))^2 over k ascending, divided by sum x(k)^2 over k
// ascending, each sum from +0. m = 0 gives 0/0, not a number.
inline double relative_change(const double* x, const double* y, idx m) noexcept {
  double num = 0.0, den = 0.0;
  for (idx k = 0; k < m; ++k) {
    const double d = x[k] - y[k];
    num = num + d * d;
    den = den + x[k] * x[k];
  }
  return num / den;
}

}  // namespace mv::pca
