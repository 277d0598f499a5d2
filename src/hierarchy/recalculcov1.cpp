#include "hierarchy/recalculcov1.hpp"

#include "mirvoldane.h"
#include "frame/fpenv.hpp"

extern "C" void recalculcov1_(double* w, const int32_t* p, const int32_t* i, const int32_t* j,
                              const double* c1, const double* c2) noexcept {
  const mv::FpEnvironment fp_environment;
  mv::hierarchy::recalculcov1(w, *p, *i, *j, *c1, *c2);
}
