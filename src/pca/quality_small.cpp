/*
 * Runs NIPALS on several small cluster blocks together, each on its own padded copy. A batch lists
 * each node's members, copies its block out of cor, picks starting scores, then takes every run
 * through the iteration one phase at a time. Each phase touches only runs still going, so a failed
 * or finished run drops out while the others continue.
 */
#include "pca/quality_small.hpp"

#include <cmath>

#include "frame/kernel.hpp"
#include "frame/scratch.hpp"
#include "pca/quality_mask.hpp"
#include "pca/qualvar.hpp"
#include "pca/small_steps.hpp"

namespace mv::pca::quality {

// The block and vectors start on a cache line (line_aligned), so that
// every column is whole lines and no vector a step loads straddles two.
idx small_run_size(idx m) noexcept {
  const idx ld = small_block_ld(m);
  return m * ld + 3 * ld + line_doubles - 1;
}

void prepare_run(SmallRun& g, Mat<const double> cor, const std::int32_t* members, idx m,
                 double* values) noexcept {
  const idx ld = small_block_ld(m);
  values = line_aligned(values);
  g.size = m;
  g.ld = ld;
  for (idx b = 0; b < m; ++b) {
    const double* col = cor.col(members[b]);
    double* to = values + b * ld;
    for (idx a = 0; a < m; ++a) to[a] = col[members[a] - 1];
    for (idx a = m; a < ld; ++a) to[a] = 0.0;
  }
  g.a = values;
  g.u = values + m * ld;
  g.v = g.u + ld;
  g.prev = g.v + ld;
  // u, v and prev lie back to back, so one loop clears all three. The first step adds a'v onto u,
  // so u must start from zero.
  for (idx k = 0; k < 3 * ld; ++k) g.u[k] = 0.0;
}

void start_run(SmallRun& g) noexcept {
  const double start = start_scores(g.size, [&](idx k) {
    const double* col = g.a + k * g.ld;
    for (idx j = 0; j < g.size; ++j) g.v[j] = col[j];
    return sum_of_squares_at(g.v, nullptr, g.size);
  });
  // A NaN start is not equal to zero and passes here; the first divides_by in step_runs then fails
  // the run.
  if (start == 0.0) g.state = SmallRun::failed;
}

void step_runs(SmallRun* runs, idx count, double eps, std::int32_t maxiter,
               std::int64_t from_it) noexcept {
  const Isa isa = best_isa();
  const auto step = [&](auto&& f) {
    for (idx n = 0; n < count; ++n)
      if (runs[n].state == SmallRun::going) f(runs[n]);
  };
  // The 64-bit counter lets the loop end even when maxiter is the largest 32-bit value.
  for (std::int64_t it = from_it; it <= maxiter; ++it) {
    bool any = false;
    step([&](SmallRun& g) {
      any = true;
      g.ssv = scores_step(isa, g.a, g.ld, g.size, g.v, g.u, g.prev);
    });
    if (!any) break;
    step([&](SmallRun& g) {
      if (g.divides_by(g.ssv)) g.ssu = rescale_step(isa, g.u, g.ld, g.size, g.ssv, g.prev, &g.den);
    });
    step([&](SmallRun& g) {
      if (g.divides_by(g.ssu)) {
        g.num = loadings_step(isa, g.a, g.ld, g.size, g.u, std::sqrt(g.ssu), g.prev, g.v);
      }
    });
    // After iteration 1 prev still holds the zeros from prepare_run, so there is no earlier u to
    // compare with.
    if (it == 1) continue;
    step([&](SmallRun& g) {
      if (stops(eps, g.num / g.den)) g.finish(sum_of_squares_at(g.v, nullptr, g.size));
    });
  }
  // Runs out of iterations: lambda from where they stand.
  for (idx n = 0; n < count; ++n) {
    SmallRun& g = runs[n];
    if (g.state == SmallRun::going) g.finish(sum_of_squares_at(g.v, nullptr, g.size));
  }
}

void run_batch(Mat<const double> cor, Mat<const std::int32_t> member, const std::int32_t* nodes,
               const idx* sizes, idx count, double eps, std::int32_t maxiter, Workspace& ws,
               BatchSpace& bs, Vec<double> qual) noexcept {
  const idx p = cor.rows;
  SmallRun runs[qualvar_batch_max];
  idx values = 0, member_count = 0;
  for (idx n = 0; n < count; ++n) {
    values += small_run_size(sizes[n]);
    member_count += sizes[n];
  }
  // One spare slot serves the whole batch, since each list starts on the slot its predecessor may
  // have overrun: sizes 3 and 4 need 8.
  bs.ensure(values, member_count + 1);  // list_members writes one past the last member
  double* next_value = bs.values.data();
  std::int32_t* next_member = bs.members.data();
  for (idx n = 0; n < count; ++n) {
    // The count found here must equal sizes[n], from which both buffers were sized.
    const idx size = list_members(member.col(p + nodes[n]), p, next_member);
    prepare_run(runs[n], cor, next_member, size, next_value);
    start_run(runs[n]);
    next_member += size;
    next_value += small_run_size(size);
  }
  step_runs(runs, count, eps, maxiter, 1);
  for (idx n = 0; n < count; ++n) {
    double lambda = runs[n].lambda;
    // A failed run's lambda is still 0, so it is replaced before the square root.
    if (runs[n].state == SmallRun::failed) {
      lambda_on_masked(cor, Vec<const std::int32_t>(member.col(p + nodes[n]), p), eps, maxiter,
                       Shape::symmetric, ws, &lambda);
    }
    qual(nodes[n]) = std::sqrt(lambda);
  }
}

}  // namespace mv::pca::quality
