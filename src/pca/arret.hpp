#pragma once

#include <cstdint>

#include "frame/frame.hpp"

namespace mv::pca {

// conv = 1 when the relative change of next against prev is at most eps,
// else 0 (always 0 for len < 1 or an all-zero prev, unless eps is +inf and
// the change is +inf).
void arret(const double* prev, const double* next, double eps, std::int32_t* conv,
           std::int32_t len) noexcept;

// Relative change of y against the earlier x over their entries pos(0..m-1)
// (0..m-1 when pos is null): sum (x(k) - y(k))^2 over those k ascending,
// divided by sum x(k)^2 over the same k, each sum from +0. m = 0 gives 0/0,
// not a number.
inline double relative_change_at(const double* x, const double* y, const std::int32_t* pos,
                                 idx m) noexcept {
  double num = 0.0, den = 0.0;
  for (idx k = 0; k < m; ++k) {
    const idx i = pos != nullptr ? pos[k] : k;
    const double d = x[i] - y[i];
    num = num + d * d;
    den = den + x[i] * x[i];
  }
  return num / den;
}

inline double relative_change(const double* x, const double* y, idx m) noexcept {
  return relative_change_at(x, y, nullptr, m);
}

}  // namespace mv::pca
