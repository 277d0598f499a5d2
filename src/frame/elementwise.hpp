// Element-wise passes over columns: every output its own short formula of
// the inputs at the same position, so outputs are independent and run in
// SIMD lanes. Each operation is rounded once, in the same order as the
// `_ref` loop, whatever the lane width, so every variant has the `_ref`
// bits. Variants per instruction set as in frame/kernel.hpp.
#pragma once

#include "frame/frame.hpp"
#include "frame/kernel.hpp"

namespace mv {

// x(k) = x(k) / s, k = 0..n-1.
void divide_ref(double* x, idx n, double s) noexcept;
void divide_baseline(double* x, idx n, double s) noexcept;
void divide_avx2(double* x, idx n, double s) noexcept;
void divide_avx512f(double* x, idx n, double s) noexcept;
void divide(Isa isa, double* x, idx n, double s) noexcept;

// z(k) = (x(k) - m) / sd, k = 0..n-1: a column centred and scaled.
void standardize_ref(const double* x, idx n, double m, double sd, double* z) noexcept;
void standardize_baseline(const double* x, idx n, double m, double sd, double* z) noexcept;
void standardize_avx2(const double* x, idx n, double m, double sd, double* z) noexcept;
void standardize_avx512f(const double* x, idx n, double m, double sd, double* z) noexcept;
void standardize(Isa isa, const double* x, idx n, double m, double sd, double* z) noexcept;

// r(k) = c(k) / sqrt(db * d(k)), k = 0..n-1: column b of a correlation
// matrix from the covariances c of its rows with b, the variances d of the
// rows and b's own variance db.
void correlate_ref(const double* c, const double* d, double db, idx n, double* r) noexcept;
void correlate_baseline(const double* c, const double* d, double db, idx n, double* r) noexcept;
void correlate_avx2(const double* c, const double* d, double db, idx n, double* r) noexcept;
void correlate_avx512f(const double* c, const double* d, double db, idx n, double* r) noexcept;
void correlate(Isa isa, const double* c, const double* d, double db, idx n, double* r) noexcept;

// For k = 0..n-1: s(k) = z1(k) * w1 + z2(k) * w2 and t(k) = z1(k) * w2 - z2(k) * w1,
// s stored to s1 and to s2 (which may be the same place), t to t. Two
// columns merged into their weighted sum and their contrast.
void combine_ref(const double* z1, const double* z2, double w1, double w2, idx n, double* s1,
                 double* s2, double* t) noexcept;
void combine_baseline(const double* z1, const double* z2, double w1, double w2, idx n,
                      double* s1, double* s2, double* t) noexcept;
void combine_avx2(const double* z1, const double* z2, double w1, double w2, idx n, double* s1,
                  double* s2, double* t) noexcept;
void combine_avx512f(const double* z1, const double* z2, double w1, double w2, idx n,
                     double* s1, double* s2, double* t) noexcept;
void combine(Isa isa, const double* z1, const double* z2, double w1, double w2, idx n,
             double* s1, double* s2, double* t) noexcept;

}  // namespace mv
