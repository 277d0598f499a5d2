#pragma once

#include <cstdint>

namespace mv::hierarchy {

// Replaces the variable of slot i of the p x p working covariance matrix w
// by c1 * X(i) + c2 * X(j) and recomputes row and column i; nothing else
// changes. Calls with p < 1, i or j outside 1..p, or i == j are refused:
// they return at once and write nothing.
void recalculcov1(double* w, std::int32_t p, std::int32_t i, std::int32_t j, double c1,
                  double c2) noexcept;

}  // namespace mv::hierarchy
