#pragma once

#include <cmath>
#include <cstdint>

namespace mv::hierarchy {

// Eigenvalues l1 >= l2 of the symmetric 2 x 2 matrix [s11 s12; s12 s22] and
// the unit eigenvector (c1, c2) of l1, with c1 >= 0 and c2 carrying the sign
// of s12. The outputs are written in the order l1, l2, c1, c2.
//
// A zero s12 of either sign takes the diagonal branch; a NaN s12 does not.
// With s12 zero and a NaN on the diagonal neither diagonal test holds and
// nothing is written: callers that must not read stale values preset the
// outputs.
//
// Inline because the agglomeration calls it for every pair of clusters on
// each rebuild of its candidate list.
inline void distance(double s11, double s22, double s12, double* l1, double* l2, double* c1,
                     double* c2) noexcept {
  if (s12 != 0.0) {
    const double d = std::sqrt((s12 * s12) * 4.0 + (s11 - s22) * (s11 - s22));
    const double big = ((s22 + s11) + d) * 0.5;
    *l1 = big;
    *l2 = ((s22 + s11) - d) * 0.5;
    const double t = (big - s11) / s12;
    const double q = std::sqrt(t * t + 1.0);
    *c1 = 1.0 / q;
    *c2 = t / q;
  } else if (s22 >= s11) {
    *l1 = s22;
    *l2 = s11;
    *c1 = 0.0;
    *c2 = 1.0;
  } else if (s11 >= s22) {
    *l1 = s11;
    *l2 = s22;
    *c1 = 1.0;
    *c2 = 0.0;
  }
}

}  // namespace mv::hierarchy
