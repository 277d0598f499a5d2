#pragma once

#include <cstdint>

#include "frame/views.hpp"

namespace mv::hierarchy {

// Copies the variable of slot m of the p x p working covariance matrix w into
// slot i, against slots 1..m-1 only; slot m and everything beyond it stay as
// they were. Calls outside 1 <= i < m <= p are refused: they return at once
// and write nothing.
inline void recalculcov2(double* wp, std::int32_t p, std::int32_t i_in,
                         std::int32_t m_in) noexcept {
  if (i_in < 1 || i_in >= m_in || m_in > p) return;
  const Mat<double> w(wp, p, p);
  const idx i = i_in, m = m_in;
  for (idx k = 1; k < i; ++k) w(k, i) = w(k, m);
  w(i, i) = w(m, m);
  for (idx k = i + 1; k < m; ++k) w(i, k) = w(k, m);
  for (idx k = 1; k < i; ++k) w(i, k) = w(k, i);
  for (idx k = i + 1; k < m; ++k) w(k, i) = w(i, k);
}

}  // namespace mv::hierarchy
