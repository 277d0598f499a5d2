#include "hierarchy/recalculcov2.hpp"

#include "mirvoldane.h"

extern "C" void recalculcov2_(double* w, const int32_t* p, const int32_t* i,
                              const int32_t* m) noexcept {
  mv::hierarchy::recalculcov2(w, *p, *i, *m);
}
