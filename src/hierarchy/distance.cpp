// The eigen-decomposition itself is in distance.hpp, inline: the
// agglomeration calls it for every pair of clusters on each rebuild.
#include "hierarchy/distance.hpp"

#include "mirvoldane.h"
#include "frame/fpenv.hpp"

extern "C" void distance_(const double* s11, const double* s22, const double* s12, double* l1,
                          double* l2, double* c1, double* c2) noexcept {
  const mv::FpEnvironment fp_environment;
  mv::hierarchy::distance(*s11, *s22, *s12, l1, l2, c1, c2);
}
