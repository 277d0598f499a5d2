#pragma once

#include <cstdint>

#include "frame/crossprod.hpp"
#include "frame/stage_times.hpp"
#include "frame/views.hpp"

namespace mv::stats {

// Means, population variances, covariance and correlation matrices and the
// standardised table of an n x p table; ierr = 1 at the first column of
// exactly zero variance, with the outputs left part-way as documented in the
// public header. The product packs into `space` when given (a routine that
// runs more products after this one passes its own).
void varcov(std::int32_t n, std::int32_t p, const double* x, double* mean, double* var, double* cov,
            double* cor, double* z, std::int32_t* ierr, ProductSpace* space = nullptr,
            StageTimes* times = nullptr, Team* team = nullptr) noexcept;

// Divisor of the means and variances: n rounded to single precision, then
// widened back (exact up to 2^24).
inline double single_precision_count(std::int64_t n) noexcept {
  return static_cast<double>(static_cast<float>(n));
}

}  // namespace mv::stats
