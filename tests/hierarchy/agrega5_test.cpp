#include "hierarchy/agrega5.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "hierarchy/agrega5_literal.hpp"
#include "hierarchy/distance.hpp"
#include "mirvoldane.h"
#include "stats/varcov.hpp"
#include "support/support.hpp"
#include "support/thread_count.hpp"
#include "support/labels.hpp"

namespace {

using mvtest::bits_equal;
using mvtest::ColMajor;
using mvtest::Hierarchy;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Hierarchy run(const std::vector<double>& cor, std::int32_t p, std::int32_t r) {
  Hierarchy h(p, r);
  agrega5_(cor.data(), &p, &r, h.merge.data(), h.nodes.data(), h.coef.data(), h.weight.data(),
           h.tot.data());
  return h;
}

Hierarchy run_wide(const std::vector<double>& cor, std::int32_t p, std::int32_t r) {
  Hierarchy h(p, r);
  mv::hierarchy::agrega5_wide(cor.data(), p, r, h.merge.data(), h.nodes.data(), h.coef.data(),
                              h.weight.data(), h.tot.data());
  return h;
}

Hierarchy literal(const std::vector<double>& cor, std::int32_t p, std::int32_t r) {
  Hierarchy h(p, r);
  mvtest::literal_agglomeration(cor, h);
  return h;
}

::testing::AssertionResult identical(const Hierarchy& got, const Hierarchy& want) {
  if (got.merge != want.merge) return ::testing::AssertionFailure() << "merge tables differ";
  for (const auto& [g, w, what] : {std::tuple{&got.nodes, &want.nodes, "nodes"},
                                   {&got.coef, &want.coef, "coef"},
                                   {&got.weight, &want.weight, "weight"},
                                   {&got.tot, &want.tot, "tot"}}) {
    const auto same = bits_equal(*g, *w);
    if (!same) return ::testing::AssertionFailure() << what << ": " << same.message();
  }
  return ::testing::AssertionSuccess();
}

// Each merge joins two distinct clusters that are current at that point:
// children lie below their parent and no node is a child twice; with the
// whole hierarchy built every node but the root is a child exactly once.
// Leaf counts add up.
::testing::AssertionResult well_formed(Hierarchy& h) {
  const int p = h.p, r = h.r;
  std::vector<int> used(r + 1, 0), leaves(r + 1, 1);
  for (int node = p + 1; node <= r; ++node) {
    const int a = h.mg(node, 1), b = h.mg(node, 2);
    if (a < 1 || a >= node || b < 1 || b >= node || a == b)
      return ::testing::AssertionFailure() << "node " << node << " has children " << a << ", " << b;
    if (used[a]++ || used[b]++)
      return ::testing::AssertionFailure() << "node " << node << " reuses a child";
    leaves[node] = leaves[a] + leaves[b];
    if (h.mg(node, 3) != leaves[node])
      return ::testing::AssertionFailure() << "node " << node << " leaf count " << h.mg(node, 3);
  }
  if (r == 2 * p - 1) {
    for (int k = 1; k < r; ++k)
      if (used[k] != 1) return ::testing::AssertionFailure() << "node " << k << " unused";
  }
  return ::testing::AssertionSuccess();
}

std::vector<double> correlation(int p, std::uint32_t seed, int n = 60) {
  ColMajor x = mvtest::correlated_table(n, p, seed);
  std::vector<double> mean(p), var(p), cov(p * p), cor(p * p), z(n * p);
  std::int32_t ierr = 0;
  mv::stats::varcov(n, p, x.data(), mean.data(), var.data(), cov.data(), cor.data(), z.data(),
                    &ierr);
  EXPECT_EQ(ierr, 0);
  return cor;
}

// Symmetric, unit diagonal, entries from a few values: many equal losses.
std::vector<double> quantised(int p, std::uint32_t seed) {
  std::mt19937 gen(seed);
  const double levels[] = {-0.5, -0.25, 0.0, -0.0, 0.25, 0.5, 0.75};
  std::uniform_int_distribution<int> pick(0, 6);
  std::vector<double> c(p * p);
  for (int j = 0; j < p; ++j) {
    c[j + j * p] = 1.0;
    for (int i = 0; i < j; ++i) c[i + j * p] = c[j + i * p] = levels[pick(gen)];
  }
  return c;
}

// Symmetric, entries drawn from ordinary numbers and the values that break
// a loss-valued removal marker: NaN, infinities, huge numbers, zeros.
std::vector<double> hostile(int p, std::uint32_t seed) {
  std::mt19937 gen(seed);
  const double pool[] = {kNaN, kInf, -kInf, 1e301, 3e301, 1e308, -1e308, 0.0, -0.0,
                         0.5,  -0.3, 1.0,   2.0,   1e-300, 0.25, -0.75};
  std::uniform_int_distribution<int> pick(0, 15);
  std::vector<double> c(p * p);
  for (int j = 0; j < p; ++j)
    for (int i = 0; i <= j; ++i) c[i + j * p] = c[j + i * p] = pool[pick(gen)];
  return c;
}

// True when the mean of the common loss over all pairs of p variables with
// variances s and covariances rho, summed as the rebuild sums it, rounds
// below that loss: the first collection then keeps no pair.
bool mean_rounds_below(int p, double s, double rho) {
  double l1, l2, c1, c2;
  mv::hierarchy::distance(s, s, rho, &l1, &l2, &c1, &c2);
  double sum = 0.0;
  const int pairs = p * (p - 1) / 2;
  for (int k = 0; k < pairs; ++k) sum = sum + l2;
  return l2 > sum / pairs;
}

std::vector<double> equal_correlations(int p, double rho, double diag = 1.0) {
  std::vector<double> c(p * p, rho);
  for (int j = 0; j < p; ++j) c[j + j * p] = diag;
  return c;
}

TEST(Agrega5, TwoVariables) {
  const double h = 1.0 / std::sqrt(2.0);
  for (const double rho : {0.3, -0.6, 0.9999, -0.05}) {
    const std::vector<double> cor = {1.0, rho, rho, 1.0};
    Hierarchy g = run(cor, 2, 3);
    const double a = std::fabs(rho), s = rho > 0 ? 1.0 : -1.0;
    EXPECT_EQ(g.merge, (std::vector<std::int32_t>{1, 2, 2}));
    const double want_nodes[] = {1 + a,        1 - a,        50 * (1 + a), 50 * (1 - a),
                                 50 * (1 + a), 50 * (1 - a), 50 * (1 - a)};
    for (int j = 0; j < 7; ++j) EXPECT_NEAR(g.nodes[j], want_nodes[j], 1e-13) << "column " << j + 1;
    EXPECT_NEAR(g.coef[0], h, 1e-15);
    EXPECT_NEAR(g.coef[1], s * h, 1e-15);
    const double want_weight[] = {h, s * h, 1.0, 0.5, 0.5, 1.0};  // column-major 3 x 2
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(g.weight[k], want_weight[k], 1e-15) << k;
    EXPECT_NEAR(g.tot[0], 1 - a, 1e-15);
    EXPECT_NEAR(g.tot[1], 1 + a, 1e-15);
    EXPECT_EQ(g.tot[2], 2.0);
  }
}

// All losses equal: ties go to the lowest list position, and after the
// first merge that is the pair its insertion placed in position 1.
TEST(Agrega5, IdentityMergesByListPosition) {
  const std::vector<double> cor = equal_correlations(4, 0.0);
  Hierarchy want = literal(cor, 4, 7);
  EXPECT_EQ(want.taken, (std::vector<std::int64_t>{1, 1, 1}));
  Hierarchy g = run(cor, 4, 7);
  EXPECT_TRUE(identical(g, want));
  EXPECT_EQ(g.merge, (std::vector<std::int32_t>{1, 3, 6, 2, 5, 4, 2, 3, 4}));
  for (int node = 5; node <= 7; ++node) {
    EXPECT_EQ(g.nd(node, 1), 1.0);
    EXPECT_EQ(g.nd(node, 2), 1.0);
    EXPECT_EQ(g.cf(node, 1), 0.0);
    EXPECT_EQ(g.cf(node, 2), 1.0);
  }
  EXPECT_EQ(g.wt(4, 1), 1.0);
  for (int leaf = 1; leaf <= 3; ++leaf) EXPECT_EQ(g.wt(leaf, 1), 0.0);
  EXPECT_EQ(g.tot, (std::vector<double>{3.0, 1.0, 4.0}));
}

// Five variables: the first merge's insertion puts leaf 4's pair with the
// new cluster in position 1, leaf 4's slot first; the third merge takes
// it, so node 8 has leaf 4 as first child, unlike a scan in slot order.
TEST(Agrega5, FiveVariablesWorkedExample) {
  const std::vector<double> cor = {1,    -0.3, -0.3, -0.1, 0.1,  -0.3, 1,   0.2, 0.5,
                                   0.6,  -0.3, 0.2,  1,    -0.1, -0.2, -0.1, 0.5, -0.1,
                                   1,    0.2,  0.1,  0.6,  -0.2, 0.2,  1};
  Hierarchy want = literal(cor, 5, 9);
  EXPECT_NEAR(want.first_threshold, 0.74, 5e-5);
  EXPECT_EQ(want.first_list, (std::vector<std::pair<int, int>>{{1, 2}, {1, 3}, {2, 4}, {2, 5}}));
  EXPECT_EQ(want.taken[2], 1);

  Hierarchy g = run(cor, 5, 9);
  EXPECT_TRUE(identical(g, want));
  EXPECT_TRUE(well_formed(g));
  const int children[4][3] = {{2, 5, 2}, {1, 3, 2}, {4, 6, 3}, {7, 8, 5}};
  const double l1[4] = {1.6, 1.3, 1.8788, 1.8916}, l2[4] = {0.4, 0.7, 0.7212, 1.2872};
  for (int k = 0; k < 4; ++k) {
    const int node = 6 + k;
    for (int j = 0; j < 3; ++j) EXPECT_EQ(g.mg(node, j + 1), children[k][j]) << "node " << node;
    EXPECT_NEAR(g.nd(node, 1), l1[k], 5e-5) << "node " << node;
    EXPECT_NEAR(g.nd(node, 2), l2[k], 5e-5) << "node " << node;
  }
  EXPECT_NEAR(g.tot[0], 3.1084, 5e-5);
  EXPECT_NEAR(g.tot[1], 1.8916, 5e-5);
  EXPECT_EQ(g.tot[2], 5.0);
  EXPECT_LT(g.cf(7, 2), 0.0);
  EXPECT_LT(g.cf(9, 2), 0.0);
  EXPECT_GT(g.cf(6, 2), 0.0);
  EXPECT_GT(g.cf(8, 2), 0.0);
  EXPECT_GT(g.wt(1, 1), 0.0);
  for (int leaf = 2; leaf <= 5; ++leaf) EXPECT_LT(g.wt(leaf, 1), 0.0) << "leaf " << leaf;
}

// Stopping early gives the first r - p merges of the whole run; only rows
// p+1..r and weight rows 1..r exist (the arrays are sized exactly, so the
// sanitizer build catches a write beyond them).
TEST(Agrega5, PartialHierarchy) {
  const int p = 9;
  const std::vector<double> cor = correlation(p, 21);
  Hierarchy whole = run(cor, p, 2 * p - 1);
  for (int r = p + 1; r < 2 * p - 1; ++r) {
    Hierarchy part = run(cor, p, r);
    EXPECT_TRUE(identical(part, literal(cor, p, r))) << "r=" << r;
    EXPECT_TRUE(well_formed(part)) << "r=" << r;
    for (int node = p + 1; node <= r; ++node) {
      EXPECT_EQ(part.mg(node, 1), whole.mg(node, 1));
      EXPECT_EQ(part.mg(node, 2), whole.mg(node, 2));
      for (int j = 1; j <= 7; ++j) EXPECT_EQ(part.nd(node, j), whole.nd(node, j));
    }
    EXPECT_EQ(part.tot[1], part.nd(r, 1));
  }
}

// Properties of the outputs on correlation matrices, from their meaning
// rather than their formulas.
TEST(Agrega5, UnitDiagonalProperties) {
  for (int p : {3, 8, 25, 60}) {
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
      const int r = 2 * p - 1;
      const std::vector<double> cor = correlation(p, seed * 31 + p);
      Hierarchy g = run(cor, p, r);
      ASSERT_TRUE(well_formed(g)) << "p=" << p;
      EXPECT_EQ(g.mg(r, 3), p);
      EXPECT_EQ(g.tot[2], static_cast<double>(p));
      EXPECT_NEAR(g.tot[0] + g.tot[1], p, 1e-12 * p);
      EXPECT_NEAR(g.wt(r, 2), 1.0, 1e-12);
      EXPECT_NEAR(g.nd(r, 7), 100.0 * g.tot[0] / p, 1e-10);
      // Leaf weight: its own variance times the coefficients on its path.
      std::vector<int> parent(r + 1, 0), side(r + 1, 0);
      for (int node = p + 1; node <= r; ++node) {
        parent[g.mg(node, 1)] = node;
        side[g.mg(node, 1)] = 1;
        parent[g.mg(node, 2)] = node;
        side[g.mg(node, 2)] = 2;
      }
      double squares = 0.0;
      for (int leaf = 1; leaf <= p; ++leaf) {
        double w = cor[(leaf - 1) * (p + 1)];
        for (int c = leaf; parent[c] != 0; c = parent[c]) w *= g.cf(parent[c], side[c]);
        EXPECT_NEAR(g.wt(leaf, 1), w, 1e-13);
        EXPECT_EQ(g.wt(leaf, 2), g.wt(leaf, 1) * g.wt(leaf, 1));
        squares += g.wt(leaf, 2);
      }
      EXPECT_NEAR(squares, 1.0, 1e-12);
      double running = 0.0;
      for (int node = p + 1; node <= r; ++node) {
        EXPECT_GE(g.nd(node, 1), g.nd(node, 2));
        EXPECT_NEAR(g.nd(node, 3) + g.nd(node, 4), 100.0, 1e-12);
        EXPECT_NEAR(g.cf(node, 1) * g.cf(node, 1) + g.cf(node, 2) * g.cf(node, 2), 1.0, 1e-14);
        EXPECT_GE(g.cf(node, 1), 0.0);
        running += g.nd(node, 2) * 100.0 / p;
        EXPECT_NEAR(g.nd(node, 7), running, 1e-10);
        EXPECT_NEAR(g.wt(node, 1) * g.wt(node, 1), g.wt(node, 2), 1e-14);
      }
    }
  }
}

// The library's candidate list against the plain one, bit for bit, on many
// kinds of input.
TEST(Agrega5, MatchesPlainListBitForBit) {
  struct Family {
    const char* name;
    std::vector<double> (*make)(int, std::uint32_t);
  };
  const Family families[] = {
      {"correlation", [](int p, std::uint32_t s) { return correlation(p, s); }},
      {"quantised", quantised},
      {"asymmetric",
       [](int p, std::uint32_t s) {
         std::vector<double> c = correlation(p, s);
         std::mt19937 gen(s);
         std::uniform_real_distribution<double> u(-0.05, 0.05);
         for (int j = 0; j < p; ++j)
           for (int i = j + 1; i < p; ++i) c[i + j * p] += u(gen);
         return c;
       }},
      {"hostile", hostile},
  };
  for (const Family& f : families) {
    for (int p : {2, 3, 4, 5, 7, 12, 30, 70}) {
      for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        const std::vector<double> cor = f.make(p, seed * 1000 + p);
        for (const int r : {2 * p - 1, p + (p + 1) / 2}) {
          if (r <= p) continue;
          Hierarchy g = run(cor, p, r);
          const Hierarchy want = literal(cor, p, r);
          ASSERT_TRUE(identical(g, want)) << f.name << " p=" << p << " seed=" << seed << " r=" << r;
          ASSERT_TRUE(well_formed(g)) << f.name << " p=" << p << " seed=" << seed;
          // The 64-bit list of very large p, on the same inputs.
          if (seed == 1) {
            ASSERT_TRUE(identical(run_wide(cor, p, r), want)) << f.name << " p=" << p;
          }
        }
      }
    }
  }
  const std::vector<double> big = correlation(220, 5, 400);
  EXPECT_TRUE(identical(run(big, 220, 439), literal(big, 220, 439)));
}

// The rebuild splits its pair evaluations across threads once a list is
// large enough: the same bits as the plain list for every thread count, on
// sizes above and below that point, symmetric or not, with ties and NaN.
// Before the first merge a symmetric matrix's losses are evaluated a run of
// rows at a time: at 420 variables one thread takes several runs, more
// threads one.
MV_LABELLED_TEST(Agrega5, SameBitsForEveryThreadCount, "threads") {
  struct Case {
    const char* what;
    std::vector<double> cor;
    int p;
  };
  const Case cases[] = {
      {"correlation", correlation(260, 8, 300), 260},
      {"quantised", quantised(240, 3), 240},
      {"hostile", hostile(200, 4), 200},
      {"small", correlation(40, 2), 40},
      {"several runs", correlation(420, 9), 420},
  };
  for (const Case& c : cases) {
    const Hierarchy want = literal(c.cor, c.p, 2 * c.p - 1);
    for (const int threads : mvtest::kThreadCounts) {
      mvtest::ScopedThreadCount scoped(threads);
      EXPECT_TRUE(identical(run(c.cor, c.p, 2 * c.p - 1), want))
          << c.what << ", " << threads << " threads";
    }
  }
}

// Equal correlations whose mean loss rounds below the common loss: no pair
// is within the threshold, and squaring a threshold in [0, 1] never admits
// one. The rebuild then takes the smallest loss as threshold (at 300
// variables found over several runs of losses).
TEST(Agrega5, EqualLossesBelowOneDoNotHang) {
  struct Case {
    int p;
    double rho;
  };
  for (const Case c : {Case{3, 0.0099750000000000116}, {4, 0.2}, {5, 0.2}, {300, 0.2}}) {
    ASSERT_TRUE(mean_rounds_below(c.p, 1.0, c.rho)) << "fixture lost its empty collection";
    double l1, l2, c1, c2;
    mv::hierarchy::distance(1.0, 1.0, c.rho, &l1, &l2, &c1, &c2);
    ASSERT_LT(l2, 1.0);
    double sum = 0.0;
    const int pairs = c.p * (c.p - 1) / 2;
    for (int k = 0; k < pairs; ++k) sum = sum + l2;

    const std::vector<double> cor = equal_correlations(c.p, c.rho);
    Hierarchy want = literal(cor, c.p, 2 * c.p - 1);
    EXPECT_EQ(want.first_threshold, sum / pairs);
    EXPECT_EQ(want.first_list.size(), static_cast<std::size_t>(pairs));
    Hierarchy g = run(cor, c.p, 2 * c.p - 1);
    EXPECT_TRUE(identical(g, want)) << "p=" << c.p;
    EXPECT_TRUE(well_formed(g));
    EXPECT_EQ(g.mg(c.p + 1, 1), 1);
    EXPECT_EQ(g.mg(c.p + 1, 2), 2);
  }
}

// Empty collections the squaring does resolve keep their old outcome: a
// threshold above 1, and a negative one whose square admits every pair.
// Special thresholds end too: NaN admits everything, and so does +inf.
TEST(Agrega5, OtherThresholdsEnd) {
  struct Case {
    const char* what;
    std::vector<double> cor;
  };
  const Case cases[] = {
      {"common loss above 1", equal_correlations(3, 0.30000000000000104, 2.0)},
      {"negative common loss", equal_correlations(3, 0.3, -0.5)},
      {"all NaN", equal_correlations(4, kNaN, kNaN)},
      {"NaN diagonal beside zeros", equal_correlations(4, 0.0, kNaN)},
      {"infinite losses", equal_correlations(4, 0.5, kInf)},
      {"mean overflows to -inf", equal_correlations(5, 0.0, -1e308)},
  };
  ASSERT_TRUE(mean_rounds_below(3, 2.0, 0.30000000000000104));
  ASSERT_TRUE(mean_rounds_below(3, -0.5, 0.3));
  for (const Case& c : cases) {
    const int p = static_cast<int>(std::lround(std::sqrt(c.cor.size())));
    Hierarchy g = run(c.cor, p, 2 * p - 1);
    EXPECT_TRUE(identical(g, literal(c.cor, p, 2 * p - 1))) << c.what;
    EXPECT_TRUE(well_formed(g)) << c.what;
  }
}

// Losses that are NaN or at least 1e301 would pass for removed positions
// under a loss-valued marker; a live flag per position keeps them apart.
TEST(Agrega5, NaNInfiniteAndHugeEntriesGiveAWellFormedHierarchy) {
  const int p = 6;
  std::vector<double> cor = equal_correlations(p, 0.1);
  auto set = [&](int i, int j, double v) {
    cor[(i - 1) + (j - 1) * p] = cor[(j - 1) + (i - 1) * p] = v;
  };
  set(1, 1, 1e302);
  set(2, 2, 5e301);
  set(1, 2, 2e301);
  set(3, 4, kNaN);
  set(5, 5, kInf);
  set(5, 6, 0.0);
  set(6, 6, kNaN);  // zero covariance beside a NaN variance: nothing computed
  set(2, 6, 0.0);
  Hierarchy g = run(cor, p, 2 * p - 1);
  EXPECT_TRUE(well_formed(g));
  EXPECT_TRUE(identical(g, literal(cor, p, 2 * p - 1)));
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    const int q = 2 + static_cast<int>(seed % 9);
    const std::vector<double> h = hostile(q, seed);
    Hierarchy hg = run(h, q, 2 * q - 1);
    ASSERT_TRUE(well_formed(hg)) << "seed " << seed;
    ASSERT_TRUE(identical(hg, literal(h, q, 2 * q - 1))) << "seed " << seed;
  }
}

// Arguments outside p >= 2, p+1 <= r <= 2p-1 return at once: a null
// matrix shows it is not read, sentinels that nothing is written.
TEST(Agrega5, RefusesOpenArguments) {
  struct Case {
    std::int32_t p, r;
  };
  for (const Case c : {Case{1, 1}, {1, 2}, {0, 1}, {-3, 5}, {4, 4}, {4, 8}, {4, 3}, {4, -1},
                       {2, 4}, {std::numeric_limits<std::int32_t>::max(), 1}}) {
    std::vector<std::int32_t> merge(64, -9);
    std::vector<double> nodes(64, -7.5), coef(64, -7.5), weight(64, -7.5), tot(8, -7.5);
    agrega5_(nullptr, &c.p, &c.r, merge.data(), nodes.data(), coef.data(), weight.data(),
             tot.data());
    EXPECT_EQ(merge, std::vector<std::int32_t>(64, -9)) << c.p << " " << c.r;
    for (const auto* v : {&nodes, &coef, &weight})
      EXPECT_EQ(*v, std::vector<double>(64, -7.5)) << c.p << " " << c.r;
    EXPECT_EQ(tot, std::vector<double>(8, -7.5));
  }
}

}  // namespace
