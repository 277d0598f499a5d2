#include "pca/arret.hpp"

#include "mirvoldane.h"
#include "frame/fpenv.hpp"

namespace mv::pca {

void arret(const double* prev, const double* next, double eps, std::int32_t* conv,
           std::int32_t len) noexcept {
  // A NaN quotient (len < 1, or prev and next all zero) fails the comparison.
  *conv = eps >= relative_change(prev, next, extent(len)) ? 1 : 0;
}

}  // namespace mv::pca

extern "C" void arret_(const double* prev, const double* next, const double* eps, int32_t* conv,
                       const int32_t* len) noexcept {
  const mv::FpEnvironment fp_environment;
  mv::pca::arret(prev, next, *eps, conv, *len);
}
