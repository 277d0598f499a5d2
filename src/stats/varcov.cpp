#include "stats/varcov.hpp"

#include <cmath>

#include "frame/crossprod.hpp"
#include "frame/elementwise.hpp"
#include "frame/scratch.hpp"
#include "frame/symmetric.hpp"
#include "frame/threads.hpp"
#include "mirvoldane.h"
#include "frame/fpenv.hpp"

namespace mv::stats {
namespace {

// Elements per piece of the column passes when they run on threads: on
// threads started for the pass, enough to pay for the start; on a call's
// team, which is already running, about ten microseconds of work.
constexpr idx kElementsPerPiece = idx{1} << 18;
constexpr idx kTeamElementsPerPiece = idx{1} << 14;

}  // namespace

void varcov(std::int32_t n_in, std::int32_t p_in, const double* xp, double* meanp, double* varp,
            double* covp, double* corp, double* zp, std::int32_t* ierr,
            ProductSpace* space, StageTimes* times, Team* team) noexcept {
  *ierr = 0;
  if (p_in < 1) return;
  const idx n = extent(n_in);
  const idx p = p_in;
  const Mat<const double> x(xp, n, p);
  const Vec<double> mean(meanp, p), var(varp, p);
  const Mat<double> cov(covp, p, p), cor(corp, p, p), z(zp, n, p);

  for (idx j = 1; j <= p; ++j) {
    mean(j) = 0.0;
    var(j) = 0.0;
  }
  for (idx k = 1; k <= p; ++k) {
    for (idx j = 1; j <= p; ++j) {
      cov(j, k) = 0.0;
      cor(j, k) = 0.0;
    }
  }
  // z is cleared only on the way out with the flag raised: on success every
  // entry is written once, with its final value, and nothing reads it before.
  const auto clear_z = [&] {
    for (idx j = 1; j <= p; ++j) {
      for (idx i = 1; i <= n; ++i) z(i, j) = 0.0;
    }
  };
  advise_huge_pages(zp, static_cast<std::size_t>(n) * static_cast<std::size_t>(p) * sizeof(double));

  // The sums of one pass over the raw data, row by row. Each accumulator
  // takes its rows in ascending order starting from zero, and accumulators
  // are independent, so they are computed side by side: the column sums
  // here, the sums of squares and cross-products (the upper triangle of
  // x'x, diagonal included) by the shared cross-product kernel.
  // order: rows 1..n ascending, one accumulator per output.
  // Four columns at a time: four independent chains keep the adder busy.
  // Threads take groups of columns.
  const int threads = team != nullptr ? team->threads() : thread_count();
  // The sums are the call's first split, which on a small table comes
  // before the team's helpers are up: they take the larger pieces.
  const idx grain = 1 + kElementsPerPiece / (n + 1);
  parallel_ranges(team, p, grain, threads, [&](idx lo, idx hi) {
    idx j = lo + 1;
    for (; j + 3 <= hi; j += 4) {
      double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
      for (idx i = 1; i <= n; ++i) {
        s0 = s0 + x(i, j);
        s1 = s1 + x(i, j + 1);
        s2 = s2 + x(i, j + 2);
        s3 = s3 + x(i, j + 3);
      }
      mean(j) = s0;
      mean(j + 1) = s1;
      mean(j + 2) = s2;
      mean(j + 3) = s3;
    }
    for (; j <= hi; ++j) {
      double s = 0.0;
      for (idx i = 1; i <= n; ++i) s = s + x(i, j);
      mean(j) = s;
    }
  });
  mark(times, Stage::column_sums);
  const CrossprodArgs product{n, xp, n, p, xp, n, p, covp, 1, p, Entries::upper};
  if (space != nullptr) {
    crossprod(best_isa(), product, threads, *space, team);
  } else {
    crossprod(best_isa(), product, threads);
  }
  mark(times, Stage::raw_product);
  for (idx j = 1; j <= p; ++j) {
    var(j) = cov(j, j);
    cov(j, j) = 0.0;
  }

  const double d = single_precision_count(n_in);
  for (idx j = 1; j <= p; ++j) {
    mean(j) = mean(j) / d;
    var(j) = var(j) / d - mean(j) * mean(j);
    if (var(j) == 0.0) {
      *ierr = 1;
      clear_z();
      return;
    }
  }
  // Entry by entry, column after column of the upper triangle; each
  // column's correlations in SIMD lanes.
  const Isa isa = best_isa();
  for (idx k = 2; k <= p; ++k) {
    for (idx j = 1; j < k; ++j) cov(j, k) = cov(j, k) / d - mean(k) * mean(j);
    correlate(isa, &cov(1, k), &var(1), var(k), k - 1, &cor(1, k));
  }
  for (idx k = 1; k <= p; ++k) {
    cor(k, k) = 1.0;
    cov(k, k) = var(k);
  }
  mirror_upper(covp, p, p);
  mirror_upper(corp, p, p);
  mark(times, Stage::correlations);
  // Each entry is independent: walk down the columns, threads taking groups
  // of columns.
  const idx team_grain = 1 + kTeamElementsPerPiece / (n + 1);
  if (p > team_grain) touch_pages(threads, zp, n * p);
  parallel_ranges(team, p, team != nullptr ? team_grain : grain, threads, [&](idx lo, idx hi) {
    for (idx j = lo + 1; j <= hi; ++j) {
      if (n > 0) standardize(isa, &x(1, j), n, mean(j), std::sqrt(var(j)), &z(1, j));
    }
  });
  mark(times, Stage::standardize);
}

}  // namespace mv::stats

extern "C" void varcov_(const int32_t* n, const int32_t* p, const double* x, double* mean,
                        double* var, double* cov, double* cor, double* z, int32_t* ierr) noexcept {
  const mv::FpEnvironment fp_environment;
  mv::stats::varcov(*n, *p, x, mean, var, cov, cor, z, ierr);
}
