#include "hierarchy/recalculcov2.hpp"

#include "mirvoldane.h"
#include "frame/fpenv.hpp"

extern "C" void recalculcov2_(double* w, const int32_t* p, const int32_t* i,
                              const int32_t* m) noexcept {
  const mv::FpEnvironment fp_environment;
  mv::hierarchy::recalculcov2(w, *p, *i, *m);
}
