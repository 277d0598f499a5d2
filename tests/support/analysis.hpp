// Every output of one whole analysis, sized from n and p, with a fill value
// so that tests can see what a call left untouched, and the comparison of
// two analyses output by output.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "mirvoldane.h"
#include "support/support.hpp"

namespace mvtest {

struct Analysis {
  std::int32_t n, p, r, s;
  std::vector<double> z, mean, var, cov, cor, nodes, coef, weight, tot, comp, vcov, vload, ccov,
      ccor;
  std::vector<std::int32_t> merge, leaforder, nodeorder, leaflist, part, partord, clusord, member;
  // The constructor overrides this default with ifill.
  std::int32_t ierr = -1;

  // Empty shapes still get one element, so data() points at real storage; with p = 1, s is 0 and
  // comp holds a single fill value. The 64-bit product avoids int32 overflow for large tables.
  static std::size_t sz(std::int64_t a, std::int64_t b) {
    return a <= 0 || b <= 0 ? 1 : static_cast<std::size_t>(a * b);
  }

  Analysis(std::int32_t n_, std::int32_t p_, double fill = -77.0, std::int32_t ifill = -77)
      : n(n_), p(p_), r(2 * p_ - 1), s(2 * p_ - 2), z(sz(n, p), fill), mean(sz(p, 1), fill),
        var(sz(p, 1), fill), cov(sz(p, p), fill), cor(sz(p, p), fill), nodes(sz(p - 1, 9), fill),
        coef(sz(p - 1, 2), fill), weight(sz(r, 2), fill), tot(3, fill), comp(sz(n, s), fill),
        vcov(sz(p, s), fill), vload(sz(p, s), fill), ccov(sz(s, s), fill), ccor(sz(s, s), fill),
        merge(sz(p - 1, 3), ifill), leaforder(sz(p, 1), ifill), nodeorder(sz(p, 1), ifill),
        leaflist(sz(r, p), ifill), part(sz(p, p), ifill), partord(sz(p, p), ifill),
        clusord(sz(p, p), ifill), member(sz(p, r), ifill), ierr(ifill) {}

  void run(const double* x, double eps = 1e-12, std::int32_t maxiter = 1000,
           const void* unused = nullptr) {
    run_as(n, p, r, s, x, eps, maxiter, unused);
  }
  // The same arrays handed over with other sizes, for the calls that must be
  // refused.
  void run_as(std::int32_t n_arg, std::int32_t p_arg, std::int32_t r_arg, std::int32_t s_arg,
              const double* x, double eps = 1e-12, std::int32_t maxiter = 1000,
              const void* unused = nullptr) {
    mirvoldane_(&n_arg, &p_arg, &r_arg, &s_arg, x, unused, z.data(), mean.data(), var.data(),
                cov.data(), cor.data(), merge.data(), nodes.data(), coef.data(), weight.data(),
                tot.data(), leaforder.data(), nodeorder.data(), leaflist.data(), part.data(),
                partord.data(), clusord.data(), member.data(), comp.data(), vcov.data(),
                vload.data(), ccov.data(), ccor.data(), &eps, &maxiter, &ierr);
  }

  // Every output by its argument's name, the real ones and the integer ones;
  // the first five reals are the statistics, the rest come after them.
  template <class T>
  using Named = std::vector<std::pair<const char*, const std::vector<T>*>>;
  static constexpr std::size_t kStatistics = 5;
  Named<double> reals() const {
    return {{"z", &z},       {"mean", &mean},   {"var", &var},   {"cov", &cov},
            {"cor", &cor},   {"nodes", &nodes}, {"coef", &coef}, {"weight", &weight},
            {"tot", &tot},   {"comp", &comp},   {"vcov", &vcov}, {"vload", &vload},
            {"ccov", &ccov}, {"ccor", &ccor}};
  }
  Named<std::int32_t> ints() const {
    return {{"merge", &merge},       {"leaforder", &leaforder}, {"nodeorder", &nodeorder},
            {"leaflist", &leaflist}, {"part", &part},           {"partord", &partord},
            {"clusord", &clusord},   {"member", &member}};
  }

  // Node-table style access: row = node number p+1..r, column 1-based.
  std::int32_t& merge_at(std::int32_t node, int col) {
    // Merge tables have r - p = p - 1 rows, the first being node p + 1. With p = 3, node 5 and
    // column 2 give 1 + 1 * 2 = 3.
    return merge[static_cast<std::size_t>((node - p - 1) + (col - 1) * (r - p))];
  }
  double& node_at(std::int32_t node, int col) {
    return nodes[static_cast<std::size_t>((node - p - 1) + (col - 1) * (r - p))];
  }
  double& cor_at(std::int32_t i, std::int32_t j) {
    return cor[static_cast<std::size_t>((i - 1) + (j - 1) * p)];
  }
  // Columns run over all nodes 1..r, leaves included, unlike the merge tables, which start at p +
  // 1.
  std::int32_t& member_at(std::int32_t v, std::int32_t node) {
    return member[static_cast<std::size_t>((v - 1) + (node - 1) * p)];
  }
  std::int32_t& part_at(std::int32_t v, std::int32_t c) {
    return part[static_cast<std::size_t>((v - 1) + (c - 1) * p)];
  }
};

// Which outputs two analyses are compared on: all of them, or those past
// the statistics (for a call that stops after them).
enum class Outputs { all, past_statistics };

// Every output of `got` has the bits of the same output of `want` (any NaN
// equal to any NaN); a failure names the first output that differs.
inline ::testing::AssertionResult same_outputs(const Analysis& got, const Analysis& want,
                                               Outputs which = Outputs::all) {
  const Analysis::Named<double> g = got.reals(), w = want.reals();
  for (std::size_t k = which == Outputs::all ? 0 : Analysis::kStatistics; k < g.size(); ++k) {
    const ::testing::AssertionResult same = bits_equal(*g[k].second, *w[k].second);
    if (!same) return ::testing::AssertionFailure() << g[k].first << ": " << same.message();
  }
  const Analysis::Named<std::int32_t> gi = got.ints(), wi = want.ints();
  for (std::size_t k = 0; k < gi.size(); ++k) {
    if (*gi[k].second != *wi[k].second) {
      const std::vector<std::int32_t>& a = *gi[k].second;
      const std::vector<std::int32_t>& b = *wi[k].second;
      std::size_t i = 0;
      while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
      return ::testing::AssertionFailure() << wi[k].first << ": element " << i << " differs";
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace mvtest
