/*
 * Overwrites one slot of a square covariance matrix with a later slot's entries, filling the upper
 * triangle before mirroring it.
 */
#include "hierarchy/recalculcov2.hpp"

#include "frame/fpenv.hpp"
#include "frame/views.hpp"
#include "mirvoldane.h"

namespace mv::hierarchy {

void recalculcov2(double* wp, std::int32_t p, std::int32_t i_in, std::int32_t m_in) noexcept {
  if (i_in < 1 || i_in >= m_in || m_in > p) return;
  const Mat<double> w(wp, p, p);
  const idx i = i_in, m = m_in;
  for (idx k = 1; k < i; ++k) w(k, i) = w(k, m);
  w(i, i) = w(m, m);
  // Column m is never written, so its entries stay valid sources. For i = 2, m = 4, w(2, 3) takes
  // w(3, 4).
  for (idx k = i + 1; k < m; ++k) w(i, k) = w(k, m);
  for (idx k = 1; k < i; ++k) w(i, k) = w(k, i);
  for (idx k = i + 1; k < m; ++k) w(k, i) = w(i, k);
}

}  // namespace mv::hierarchy

extern "C" void recalculcov2_(double* w, const int32_t* p, const int32_t* i,
                              const int32_t* m) noexcept {
  const mv::FpEnvironment fp_environment;
  mv::hierarchy::recalculcov2(w, *p, *i, *m);
}
