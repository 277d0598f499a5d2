// The three steps of one NIPALS iteration on a small block that is its own
// transpose bit for bit, each a matrix-vector product with the iteration's
// short sums taken along in the same loop.
//
// On a block of a few dozen variables an iteration is a row of dependent
// chains, each as long as the block: the product's outputs (one chain per
// output, all side by side), then a sum of squares, then the other product,
// then the stop test's sums. One after the other, each waits for the one
// before. But the sum of squares of v needs only v, which the product onto
// u reads and does not change, and the stop test's change needs only the
// final u, which the product onto v reads: each can take one term per column
// inside that product's loop, beside its chains, and costs next to nothing.
// Every sum keeps its own order, from the same entry value, so the bits are
// those of the plain steps (add_ax, a sum of squares, divide,
// relative_change) taken one after the other.
//
// Layout: the block is column-major with m columns and leading dimension ld,
// a multiple of small_block_align, and its rows m..ld-1 are zero. u, v and
// prev hold ld entries each; an entry past m is written (so that every row
// strip is whole vectors) but never read into a sum or as a product's x.
#pragma once

#include "frame/frame.hpp"
#include "frame/kernel.hpp"

namespace mv::pca {

inline constexpr idx small_block_align = 8;

// The leading dimension for m rows.
inline idx small_block_ld(idx m) noexcept {
  return (m + small_block_align - 1) / small_block_align * small_block_align;
}

// prev(j) = u(j), then u(j) = u(j) + a(j,0)*v(0) + ... + a(j,m-1)*v(m-1), for
// j < ld; returns v(0)*v(0) + ... + v(m-1)*v(m-1), summed from +0.
// order: columns ascending onto each u(j)'s entry value; squares ascending
double scores_step_ref(const double* a, idx ld, idx m, const double* v, double* u,
                       double* prev) noexcept;
double scores_step_baseline(const double* a, idx ld, idx m, const double* v, double* u,
                            double* prev) noexcept;
double scores_step_avx2(const double* a, idx ld, idx m, const double* v, double* u,
                        double* prev) noexcept;
double scores_step_avx512f(const double* a, idx ld, idx m, const double* v, double* u,
                           double* prev) noexcept;
double scores_step(Isa isa, const double* a, idx ld, idx m, const double* v, double* u,
                   double* prev) noexcept;

// u(j) = u(j) / ssv for j < ld; returns u(0)^2 + ... + u(m-1)^2 and sets
// *den = prev(0)^2 + ... + prev(m-1)^2, both summed from +0.
// order: squares ascending, each sum its own accumulator
double rescale_step_ref(double* u, idx ld, idx m, double ssv, const double* prev,
                        double* den) noexcept;
double rescale_step_baseline(double* u, idx ld, idx m, double ssv, const double* prev,
                             double* den) noexcept;
double rescale_step_avx2(double* u, idx ld, idx m, double ssv, const double* prev,
                         double* den) noexcept;
double rescale_step_avx512f(double* u, idx ld, idx m, double ssv, const double* prev,
                            double* den) noexcept;
double rescale_step(Isa isa, double* u, idx ld, idx m, double ssv, const double* prev,
                    double* den) noexcept;

// u(j) = u(j) / norm for j < ld, then v(j) = +0 + a(j,0)*u(0) + ... +
// a(j,m-1)*u(m-1) for j < ld; returns the change (prev(0) - u(0))^2 + ... +
// (prev(m-1) - u(m-1))^2 of the new u, summed from +0.
// order: columns ascending onto +0 for each v(j); squares ascending
double loadings_step_ref(const double* a, idx ld, idx m, double* u, double norm,
                         const double* prev, double* v) noexcept;
double loadings_step_baseline(const double* a, idx ld, idx m, double* u, double norm,
                              const double* prev, double* v) noexcept;
double loadings_step_avx2(const double* a, idx ld, idx m, double* u, double norm,
                          const double* prev, double* v) noexcept;
double loadings_step_avx512f(const double* a, idx ld, idx m, double* u, double norm,
                             const double* prev, double* v) noexcept;
double loadings_step(Isa isa, const double* a, idx ld, idx m, double* u, double norm,
                     const double* prev, double* v) noexcept;

}  // namespace mv::pca
