/*
 * Improves a cut into k clusters by moving variables, round after round, to the cluster whose
 * first component they correlate with most strongly. Each round computes all the correlations from
 * the current membership, then reassigns, and the work ends when nothing moves or the round limit
 * is reached.
 */
#include "refine.hpp"

#include <cmath>

#include "hierarchy.hpp"
#include "k_rules.hpp"

namespace mvcli {
namespace {

constexpr std::int32_t kMaxRounds = 100;

std::size_t idx(std::int64_t v) { return static_cast<std::size_t>(v); }

}  // namespace

Refinement refine_cut(const Results& res, std::int32_t k, double eps, std::int32_t maxiter) {
  const std::int32_t p = res.p;
  Refinement out;
  out.cluster_of = cluster_index_of_variables(res, k);
  const std::vector<std::int32_t> start = out.cluster_of;
  std::vector<double> r(idx(p) * idx(k));  // |correlation| of variable v with cluster j: v + j p
  for (out.rounds = 1; out.rounds <= kMaxRounds; ++out.rounds) {
    // Clusters are numbered from 1, so slot 0 stays unused.
    std::vector<std::int32_t> size(idx(k) + 1, 0);
    for (std::int32_t j : out.cluster_of) ++size[idx(j)];
    for (std::int32_t j = 1; j <= k; ++j) {
      std::vector<std::int32_t> vars;  // increasing column order
      for (std::int32_t v = 1; v <= p; ++v)
        if (out.cluster_of[idx(v - 1)] == j) vars.push_back(v);
      const std::size_t m = vars.size();
      // A lone variable is its own component, so these defaults give its plain correlations.
      std::vector<double> u{1.0};
      double root = 1.0;
      if (m >= 2) {
        std::vector<double> c(m * m);
        for (std::size_t b = 0; b < m; ++b)
          for (std::size_t a = 0; a < m; ++a) c[a + b * m] = res.cor_at(vars[a], vars[b]);
        const Component pc = first_component(c, static_cast<std::int32_t>(m), eps, maxiter);
        u = pc.loading;
        root = std::sqrt(pc.value);
      }
      for (std::int32_t v = 1; v <= p; ++v) {
        double acc = 0.0;
        for (std::size_t b = 0; b < m; ++b) acc += u[b] * res.cor_at(v, vars[b]);
        // Dividing by the root of the component's variance makes the sum a correlation. Two
        // variables correlating 0.6 have value 1.6 and loadings 0.7071, so each scores 1.1314 /
        // 1.2649 = 0.894. The sign of a component is arbitrary, hence the absolute value.
        r[idx(v - 1) + idx(j - 1) * idx(p)] = std::fabs(acc / root);
      }
    }
    std::int32_t moved = 0;
    for (std::int32_t v = 1; v <= p; ++v) {
      const std::int32_t from = out.cluster_of[idx(v - 1)];
      std::int32_t best = from;
      // The strict comparison keeps a variable where it is on a tie, which prevents pointless
      // moves.
      for (std::int32_t j = 1; j <= k; ++j)
        if (r[idx(v - 1) + idx(j - 1) * idx(p)] > r[idx(v - 1) + idx(best - 1) * idx(p)]) best = j;
      // Sizes are updated as variables move, so the last member of a cluster stays and no cluster
      // is emptied.
      if (best == from || size[idx(from)] == 1) continue;
      --size[idx(from)];
      ++size[idx(best)];
      out.cluster_of[idx(v - 1)] = best;
      ++moved;
    }
    if (moved == 0) break;
  }
  // Running out of rounds leaves the counter at 101.
  if (out.rounds > kMaxRounds) out.rounds = kMaxRounds;
  // Compares with the starting cut, so a variable that left and came back is not counted.
  for (std::int32_t v = 0; v < p; ++v) out.moved += out.cluster_of[idx(v)] != start[idx(v)] ? 1 : 0;
  return out;
}

}  // namespace mvcli
