#include "hierarchy/recalculcov1.hpp"

#include "frame/fpenv.hpp"
#include "frame/views.hpp"
#include "mirvoldane.h"

namespace mv::hierarchy {

void recalculcov1(double* wp, std::int32_t p, std::int32_t i_in, std::int32_t j_in, double c1,
                  double c2) noexcept {
  if (p < 1 || i_in < 1 || i_in > p || j_in < 1 || j_in > p || i_in == j_in) return;
  const Mat<double> w(wp, p, p);
  const idx n = p, i = i_in, j = j_in;
  // Column i above the diagonal, then the diagonal, then row i to the right:
  // each reads only entries that no earlier statement has changed.
  for (idx k = 1; k < i; ++k) w(k, i) = w(k, j) * c2 + w(k, i) * c1;
  w(i, i) = ((c2 * c2) * w(j, j) + (c1 * c1) * w(i, i)) + ((c1 + c1) * c2) * w(i, j);
  for (idx k = i + 1; k <= n; ++k) w(i, k) = w(k, j) * c2 + w(i, k) * c1;
  // Mirror into the other triangle.
  for (idx k = 1; k < i; ++k) w(i, k) = w(k, i);
  for (idx k = i + 1; k <= n; ++k) w(k, i) = w(i, k);
}

}  // namespace mv::hierarchy

extern "C" void recalculcov1_(double* w, const int32_t* p, const int32_t* i, const int32_t* j,
                              const double* c1, const double* c2) noexcept {
  const mv::FpEnvironment fp_environment;
  mv::hierarchy::recalculcov1(w, *p, *i, *j, *c1, *c2);
}
