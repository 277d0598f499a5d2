// The losses of one cluster's pairs with a run of others: the smaller
// eigenvalue of each pair's 2 x 2 covariance block, pair_loss
// (candidate_list.hpp) with the one cluster first, as a rebuild evaluates
// them before its first merge, or second, as a merge's new pairs are.
//
// A scalar `_ref` that reads like that, and one variant per instruction
// set built from one body (frame/kernel.hpp): the pairs run side by side in
// lanes, each lane taking its own pair's operations in the stated order
// (square root correctly rounded in lanes too, the zero-covariance branch
// chosen per lane), so every variant gives the `_ref`'s bits.
#pragma once

#include "frame/frame.hpp"
#include "frame/kernel.hpp"

namespace mv::hierarchy {

// out[j] = pair_loss(s11, s22[j], s12[j]) for j = 0..count-1.
void pair_losses_ref(double s11, const double* s22, const double* s12, idx count,
                     double* out) noexcept;
void pair_losses_baseline(double s11, const double* s22, const double* s12, idx count,
                          double* out) noexcept;
void pair_losses_avx2(double s11, const double* s22, const double* s12, idx count,
                      double* out) noexcept;
void pair_losses_avx512f(double s11, const double* s22, const double* s12, idx count,
                         double* out) noexcept;
void pair_losses(Isa isa, double s11, const double* s22, const double* s12, idx count,
                 double* out) noexcept;

// out[j] = pair_loss(s11[j], s22, s12[j]) for j = 0..count-1.
void pair_losses_from_ref(const double* s11, double s22, const double* s12, idx count,
                          double* out) noexcept;
void pair_losses_from_baseline(const double* s11, double s22, const double* s12, idx count,
                               double* out) noexcept;
void pair_losses_from_avx2(const double* s11, double s22, const double* s12, idx count,
                           double* out) noexcept;
void pair_losses_from_avx512f(const double* s11, double s22, const double* s12, idx count,
                              double* out) noexcept;
void pair_losses_from(Isa isa, const double* s11, double s22, const double* s12, idx count,
                      double* out) noexcept;

}  // namespace mv::hierarchy
