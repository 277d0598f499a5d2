// The parts of one NIPALS iteration that every runner takes the same way:
// nipals_run (one run over any pair of products), the small blocks of the
// quality stage stepping together (pca/quality_small.hpp) and its groups
// stepping over one shared triangle (pca/quality_group.hpp). Each runner
// forms its two products its own way; what a run does between them, which
// sums it divides by and when it stops are written here once, so that the
// runners cannot drift apart by a bit.
//
// One iteration, from iteration 1 on:
//   prev = u; u = u + a'v;
//   u = u / ssv, with ssv the sum of squares of v;
//   u = u / sqrt(ssu), with ssu the sum of squares of that u;
//   v = a u, onto +0;
//   from iteration 2 on, stop when eps >= the relative change of u.
// Then lambda is the sum of squares of v.
#pragma once

#include <cfloat>
#include <cstdint>

#include "frame/frame.hpp"

namespace mv::pca {

// A sum of squares a run may divide by: positive and finite.
inline bool positive_finite(double s) noexcept { return s > 0.0 && s <= DBL_MAX; }

// order: k = 0..m-1 ascending from +0, over x[pos[k]] (x[k] when pos is null)
inline double sum_of_squares_at(const double* x, const std::int32_t* pos, idx m) noexcept {
  double s = 0.0;
  for (idx k = 0; k < m; ++k) {
    const double e = x[pos != nullptr ? pos[k] : k];
    s = s + e * e;
  }
  return s;
}

// Starting scores: copy_column(k) puts column k (0-based) of the run's
// block into v and returns the sum of squares of the copy. The first column
// whose sum is not zero (a NaN sum counts as not zero) is the start,
// failing that the last one. Returns its sum: zero when no column
// qualified.
template <class CopyColumn>
double start_scores(idx m, CopyColumn copy_column) noexcept {
  double start = 0.0;
  for (idx k = 0; k < m; ++k) {
    start = copy_column(k);
    if (start != 0.0) break;
  }
  return start;
}

// The stop test on the relative change of u (relative_change in
// pca/arret.hpp); a NaN change never ends a run.
inline bool stops(double eps, double change) noexcept { return eps >= change; }

// Where one run stands, for the runners that step several runs together.
struct RunState {
  enum State { going, done, failed } state = going;
  double lambda = 0.0;

  // A run divides by sums that must be positive and finite (finite_only in
  // nipals_run): one that meets another has failed.
  bool divides_by(double s) noexcept {
    if (positive_finite(s)) return true;
    state = failed;
    return false;
  }
  void finish(double l) noexcept {
    state = done;
    lambda = l;
  }
};

}  // namespace mv::pca
