// The replicates: their rows, the nodes they support, and the counts of a
// block, which must not depend on threads or on how replicates are split.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "mirvoldane.h"
#include "mirvoldane_bootstrap.h"
#include "philox.hpp"
#include "support/labels.hpp"
#include "support/support.hpp"
#include "tree_sets.hpp"

namespace {

using mvtest::ColMajor;

// Known answers of Philox4x32-10 published with the generator: counter,
// key, output.
TEST(Philox, KnownAnswers) {
  struct Case {
    mvb::Philox4x32 counter;
    std::uint32_t k0, k1;
    mvb::Philox4x32 out;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, 0, 0, {0x6627e8d5, 0xe169c58d, 0xbc57ac4c, 0x9b00dbd8}},
      {{0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff},
       0xffffffff,
       0xffffffff,
       {0x408f276d, 0x41c83b0e, 0xa20bc7c6, 0x6d5451fd}},
      {{0x243f6a88, 0x85a308d3, 0x13198a2e, 0x03707344},
       0xa4093822,
       0x299f31d0,
       {0xd16cfe09, 0x94fdcceb, 0x5001e420, 0x24126ea1}},
  };
  for (const Case& c : cases) EXPECT_EQ(mvb::philox4x32_10(c.counter, c.k0, c.k1), c.out);
}

// A replicate's rows follow from its name alone: drawn with other
// replicates or by themselves they are the same; the draws of a shorter
// replicate are the first draws of a longer one; the table takes them in
// increasing order, each in range; and other names give other rows.
TEST(DrawRows, DependOnlyOnTheReplicatesName) {
  const std::int64_t n = 37;
  std::vector<std::int64_t> a(41), b(41), raw(41), prefix(17), other(41);
  ASSERT_EQ(mvb_draw_rows(12345, 0.7, 3, n, 41, a.data()), MVB_OK);
  ASSERT_EQ(mvb_draw_rows(12345, 0.7, 3, n, 41, b.data()), MVB_OK);
  EXPECT_EQ(a, b);
  std::uint64_t bits;
  const double scale = 0.7;
  std::memcpy(&bits, &scale, sizeof bits);
  mvb::draw_rows(12345, bits, 3, n, 41, raw.data());
  mvb::draw_rows(12345, bits, 3, n, 17, prefix.data());
  EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), raw.begin()));
  EXPECT_FALSE(std::is_sorted(raw.begin(), raw.end())) << "41 draws in order would be a fluke";
  std::sort(raw.begin(), raw.end());
  EXPECT_EQ(raw, a);
  for (std::int64_t row : a) {
    EXPECT_GE(row, 0);
    EXPECT_LT(row, n);
  }
  const struct {
    std::uint64_t seed;
    double scale;
    std::int64_t replicate;
  } others[] = {{12346, 0.7, 3},
                {12345, 0.7000000000000001, 3},
                {12345, 0.7, 4},
                {uint64_t{12345} << 32, 0.7, 3}};
  for (const auto& o : others) {
    ASSERT_EQ(mvb_draw_rows(o.seed, o.scale, o.replicate, n, 41, other.data()), MVB_OK);
    EXPECT_NE(other, a) << o.seed << " " << o.scale << " " << o.replicate;
  }
  // A few draws from a long table are sorted without a counter per row: the
  // same order either way.
  const std::int64_t long_table = 10000000;
  std::vector<std::int64_t> few(41);
  ASSERT_EQ(mvb_draw_rows(12345, 0.7, 3, long_table, 41, few.data()), MVB_OK);
  mvb::draw_rows(12345, bits, 3, long_table, 41, raw.data());
  std::sort(raw.begin(), raw.end());
  EXPECT_EQ(few, raw);
  EXPECT_EQ(mvb_draw_rows(1, 1.0, -1, n, 4, a.data()), MVB_BAD_RANGE);
  EXPECT_EQ(mvb_draw_rows(1, 1.0, 0, 0, 4, a.data()), MVB_BAD_TABLE);
}

// Draws spread evenly: 200,000 draws over 10 rows, chi-square well inside
// what a sound generator gives (9 degrees of freedom: 0.1% beyond 27.9).
TEST(DrawRows, SpreadEvenlyOverTheRows) {
  const std::int64_t n = 10, count = 200000;
  std::vector<std::int64_t> rows(count);
  ASSERT_EQ(mvb_draw_rows(7, 1.0, 0, n, count, rows.data()), MVB_OK);
  std::vector<double> seen(n, 0.0);
  for (std::int64_t row : rows) seen[row] += 1.0;
  double chi2 = 0.0;
  for (double s : seen) chi2 += (s - count / n) * (s - count / n) / (count / n);
  EXPECT_LT(chi2, 27.9);
}

// Children (p-1) x 2 from a list of merges (first, second).
std::vector<std::int32_t> children_of(const std::vector<std::pair<int, int>>& merges) {
  const std::size_t q = merges.size();
  std::vector<std::int32_t> c(2 * q);
  for (std::size_t i = 0; i < q; ++i) {
    c[i] = merges[i].first;
    c[i + q] = merges[i].second;
  }
  return c;
}

// Four variables, worked by hand. Reference: 5 = {1,2}, 6 = {3,4}, 7 = all.
// Left to right the leaves read 1 2 3 4.
TEST(SharedNodes, FourVariablesByHand) {
  const auto reference = children_of({{1, 2}, {3, 4}, {5, 6}});
  const mvb::ReferenceTree tree(4, reference.data());
  ASSERT_TRUE(tree.valid());
  const struct {
    std::vector<std::pair<int, int>> merges;
    std::vector<std::int64_t> hits;
  } cases[] = {
      // The same tree with its children swapped: every node is shared.
      {{{4, 3}, {2, 1}, {5, 6}}, {1, 1, 1}},
      // {1,2}, then {1,2,3}, then all: {3,4} is missing.
      {{{2, 1}, {5, 3}, {6, 4}}, {1, 0, 1}},
      // {2,3} is a run of the left-to-right order but no node of the
      // reference; {1,4} is no run; only the root is shared.
      {{{2, 3}, {1, 4}, {5, 6}}, {0, 0, 1}},
      // {1,3}: no run. {1,3,4}: no run. Only the root.
      {{{1, 3}, {5, 4}, {6, 2}}, {0, 0, 1}},
  };
  for (const auto& c : cases) {
    auto merge = children_of(c.merges);
    merge.resize(9, 0);  // the third column, leaf counts, is not read
    mvb::RunScratch scratch(4);
    std::vector<std::int64_t> hits(3, 0);
    mvb::count_shared_nodes(tree, merge.data(), scratch, hits.data());
    EXPECT_EQ(hits, c.hits);
  }
  // Positions follow the first child to the left.
  const auto crossed = children_of({{4, 2}, {3, 5}, {1, 6}});
  const mvb::ReferenceTree other(4, crossed.data());
  ASSERT_TRUE(other.valid());
  EXPECT_EQ(other.position(1), 0);
  EXPECT_EQ(other.position(3), 1);
  EXPECT_EQ(other.position(4), 2);
  EXPECT_EQ(other.position(2), 3);
}

TEST(SharedNodes, MalformedTreesAreRefused) {
  const std::vector<std::vector<std::pair<int, int>>> bad = {
      {{1, 2}, {1, 3}, {5, 4}},  // leaf 1 twice
      {{1, 2}, {3, 6}, {5, 4}},  // a child not yet made
      {{0, 2}, {3, 4}, {5, 6}},  // no node 0
      {{1, 2}, {5, 3}, {5, 4}},  // node 5 merged twice
      {{1, 1}, {3, 4}, {5, 6}},  // a node with itself
  };
  for (const auto& merges : bad) {
    const auto c = children_of(merges);
    EXPECT_FALSE(mvb::ReferenceTree(4, c.data()).valid());
    std::vector<double> x(8 * 4, 1.0);
    std::vector<std::int64_t> support(3), valid(1);
    const double scale = 1.0;
    EXPECT_EQ(
        mvb_support(8, 4, x.data(), c.data(), 1, &scale, 1, 0, 1, 1, support.data(), valid.data()),
        MVB_BAD_TREE);
  }
}

// The whole analysis' tree of a table: varcov_ then agrega5_.
std::vector<std::int32_t> tree_of(std::int32_t n, std::int32_t p, const double* x, bool* ok) {
  const std::int32_t r = 2 * p - 1;
  std::vector<double> mean(p), var(p), cov(p * p), cor(p * p), z(std::size_t(n) * p);
  std::int32_t ierr = 0;
  varcov_(&n, &p, x, mean.data(), var.data(), cov.data(), cor.data(), z.data(), &ierr);
  *ok = ierr == 0;
  std::vector<std::int32_t> merge(3 * (p - 1));
  if (!*ok) return merge;
  std::vector<double> nodes(7 * (p - 1)), coef(2 * (p - 1)), weight(2 * r), tot(3);
  agrega5_(cor.data(), &p, &r, merge.data(), nodes.data(), coef.data(), weight.data(), tot.data());
  return merge;
}

// The variables under every internal node, by walking the merges.
std::vector<std::set<int>> leaf_sets(std::int64_t p, const std::int32_t* merge) {
  std::vector<std::set<int>> under(2 * p);
  for (int k = 1; k <= p; ++k) under[k] = {k};
  for (std::int64_t i = 0; i < p - 1; ++i) {
    under[p + 1 + i] = under[merge[i]];
    under[p + 1 + i].insert(under[merge[i + p - 1]].begin(), under[merge[i + p - 1]].end());
  }
  return {under.begin() + p + 1, under.end()};
}

// Counts recomputed replicate by replicate with nothing of the block's
// machinery: the rows drawn one replicate at a time, the resampled table
// built here, its tree from the library, and sets of variables compared as
// sets.
void reference_counts(const ColMajor& x, const std::vector<std::int32_t>& merge,
                      const std::vector<double>& scales, std::uint64_t seed, std::int64_t first,
                      std::int64_t count, std::vector<std::int64_t>& support,
                      std::vector<std::int64_t>& valid) {
  const std::int64_t n = x.rows, p = x.cols, q = p - 1;
  const auto sets = leaf_sets(p, merge.data());
  support.assign(q * scales.size(), 0);
  valid.assign(scales.size(), 0);
  for (std::size_t s = 0; s < scales.size(); ++s) {
    const std::int64_t m = mvb_rows_at_scale(scales[s], n);
    for (std::int64_t b = first; b < first + count; ++b) {
      std::vector<std::int64_t> rows(m);
      ASSERT_EQ(mvb_draw_rows(seed, scales[s], b, n, m, rows.data()), MVB_OK);
      ColMajor y(m, p);
      for (std::int64_t j = 1; j <= p; ++j)
        for (std::int64_t i = 1; i <= m; ++i) y(i, j) = x(rows[i - 1] + 1, j);
      bool ok = false;
      const auto replicate =
          tree_of(static_cast<std::int32_t>(m), static_cast<std::int32_t>(p), y.data(), &ok);
      if (!ok) continue;
      ++valid[s];
      const auto found = leaf_sets(p, replicate.data());
      for (std::int64_t i = 0; i < q; ++i) {
        if (std::find(found.begin(), found.end(), sets[i]) != found.end()) ++support[i + s * q];
      }
    }
  }
}

struct Block {
  std::vector<std::int64_t> support, valid;
  std::int32_t status;
};

Block run_block(const ColMajor& x, const std::vector<std::int32_t>& merge,
                const std::vector<double>& scales, std::uint64_t seed, std::int64_t first,
                std::int64_t count, int threads) {
  const std::int64_t p = x.cols, q = p - 1;
  std::vector<std::int32_t> children(merge.begin(), merge.begin() + 2 * q);
  Block b{std::vector<std::int64_t>(q * scales.size(), -1),
          std::vector<std::int64_t>(scales.size(), -1), 0};
  b.status =
      mvb_support(x.rows, p, x.v.data(), children.data(), static_cast<std::int64_t>(scales.size()),
                  scales.data(), seed, first, count, threads, b.support.data(), b.valid.data());
  return b;
}

// A block's counts are those of its replicates one by one, on a table whose
// binary columns sometimes come out constant (those replicates count as no
// replicate), for blocks that start anywhere.
TEST(Support, EqualsTheReplicatesRecountedOneByOne) {
  ColMajor x = mvtest::correlated_table(12, 6, 5);
  for (std::int64_t i = 1; i <= 12; ++i) x(i, 6) = i % 5 == 0 ? 1.0 : 0.0;
  bool ok = false;
  const auto merge = tree_of(12, 6, x.data(), &ok);
  ASSERT_TRUE(ok);
  const std::vector<double> scales = {0.5, 1.0, 1.5};
  for (const std::int64_t first : {0, 7}) {
    std::vector<std::int64_t> support, valid;
    reference_counts(x, merge, scales, 99, first, 40, support, valid);
    const Block got = run_block(x, merge, scales, 99, first, 40, 2);
    ASSERT_EQ(got.status, MVB_OK);
    EXPECT_EQ(got.support, support);
    EXPECT_EQ(got.valid, valid);
    EXPECT_LT(valid[0], 40) << "some replicates at half the rows should draw a constant column";
  }
}

// Blocks add up to the whole, and threads change nothing.
MV_LABELLED_TEST(Support, SameCountsForAnySplitAndThreads, "threads") {
  const ColMajor x = mvtest::correlated_table(60, 9, 11);
  bool ok = false;
  const auto merge = tree_of(60, 9, x.v.data(), &ok);
  ASSERT_TRUE(ok);
  const std::vector<double> scales = {0.6, 1.0, 1.3};
  const Block whole = run_block(x, merge, scales, 2027, 0, 30, 1);
  ASSERT_EQ(whole.status, MVB_OK);
  for (int threads : {2, 3, 8}) {
    const Block b = run_block(x, merge, scales, 2027, 0, 30, threads);
    EXPECT_EQ(b.support, whole.support) << threads << " threads";
    EXPECT_EQ(b.valid, whole.valid) << threads << " threads";
  }
  Block sum = run_block(x, merge, scales, 2027, 0, 0, 1);
  for (std::int64_t s = 0; s < 3; ++s) EXPECT_EQ(sum.valid[s], 0);
  for (const auto& [first, count] : {std::pair{0, 11}, {11, 1}, {12, 18}}) {
    const Block part = run_block(x, merge, scales, 2027, first, count, 2);
    for (std::size_t i = 0; i < sum.support.size(); ++i) sum.support[i] += part.support[i];
    for (std::size_t s = 0; s < sum.valid.size(); ++s) sum.valid[s] += part.valid[s];
  }
  EXPECT_EQ(sum.support, whole.support);
  EXPECT_EQ(sum.valid, whole.valid);
}

TEST(Support, RefusesBadArguments) {
  const ColMajor x = mvtest::correlated_table(20, 4, 3);
  const auto c = children_of({{1, 2}, {3, 4}, {5, 6}});
  std::vector<std::int64_t> support(3, -1), valid(1, -1);
  const double one = 1.0, tiny = 0.01, nan = std::nan("");
  const struct {
    std::int64_t n, p;
    const double* scale;
    std::int64_t nscales, first, count;
    std::int32_t status;
  } cases[] = {
      {1, 4, &one, 1, 0, 1, MVB_BAD_TABLE},
      {20, 1, &one, 1, 0, 1, MVB_BAD_TABLE},
      {20, 4, &one, 0, 0, 1, MVB_BAD_SCALE_COUNT},
      {20, 4, &nan, 1, 0, 1, MVB_BAD_SCALE},
      {20, 4, &tiny, 1, 0, 1, MVB_SCALE_ROWS},
      {20, 4, &one, 1, -1, 1, MVB_BAD_RANGE},
      {20, 4, &one, 1, 0, -1, MVB_BAD_RANGE},
      {20, 4, &one, 1, MVB_MAX_REPLICATES, 1, MVB_BAD_RANGE},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(mvb_support(k.n, k.p, x.v.data(), c.data(), k.nscales, k.scale, 1, k.first, k.count,
                          1, support.data(), valid.data()),
              k.status);
  }
  EXPECT_EQ(support, std::vector<std::int64_t>(3, -1)) << "a refusal writes nothing";
}

// The settings every host checks, in the words every host prints.
TEST(Settings, RefusalsInTheUsersWords) {
  const double defaults[] = {0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.2, 1.3, 1.4};
  double got[MVB_DEFAULT_SCALE_COUNT];
  ASSERT_EQ(mvb_default_scales(got), MVB_DEFAULT_SCALE_COUNT);
  EXPECT_TRUE(std::equal(got, got + MVB_DEFAULT_SCALE_COUNT, defaults));
  const double negative[] = {1.0, -0.5}, small[] = {0.01}, huge[] = {1e12}, inf[] = {INFINITY};
  const struct {
    double replicates;
    const double* scales;
    std::int64_t nscales;
    double seed;
    std::int32_t status;
    const char* message;
  } cases[] = {
      {1000, defaults, 10, 42, MVB_OK, ""},
      {1, defaults, 1, 0, MVB_OK, ""},
      {10000000, defaults, 10, 9007199254740991.0, MVB_OK, ""},
      {0, defaults, 10, 1, MVB_BAD_REPLICATES,
       "the number of replicates must be a whole number from 1 to 10000000"},
      {2.5, defaults, 10, 1, MVB_BAD_REPLICATES,
       "the number of replicates must be a whole number from 1 to 10000000"},
      {NAN, defaults, 10, 1, MVB_BAD_REPLICATES,
       "the number of replicates must be a whole number from 1 to 10000000"},
      {10, defaults, 0, 1, MVB_BAD_SCALE_COUNT, "give from 1 to 100 scales"},
      {10, negative, 2, 1, MVB_BAD_SCALE,
       "scale -0.5 is not a positive number: every scale must be one"},
      {10, inf, 1, 1, MVB_BAD_SCALE, "scale inf is not a positive number: every scale must be one"},
      {10, small, 1, 1, MVB_SCALE_ROWS,
       "scale 0.01 draws 0 of the 32 rows: every scale must draw at least 2 (the scale times the "
       "rows, rounded)"},
      {10, huge, 1, 1, MVB_SCALE_ROWS,
       "scale 1000000000000 draws 32000000000000 rows: every scale must draw at most 2147483647"},
      {10, defaults, 10, -1, MVB_BAD_SEED,
       "the seed must be a whole number from 0 to 9007199254740991"},
      {10, defaults, 10, 9007199254740992.0, MVB_BAD_SEED,
       "the seed must be a whole number from 0 to 9007199254740991"},
  };
  for (const auto& c : cases) {
    char message[256] = "untouched";
    EXPECT_EQ(mvb_check(32, c.replicates, c.nscales, c.scales, c.seed, message, sizeof message),
              c.status);
    EXPECT_STREQ(message, c.message);
  }
  char cut[8];
  EXPECT_EQ(mvb_check(32, 0, 10, defaults, 1, cut, sizeof cut), MVB_BAD_REPLICATES);
  EXPECT_STREQ(cut, "the num");
  EXPECT_EQ(mvb_rows_at_scale(0.5, 33), 17);  // 16.5 rounds up
  EXPECT_EQ(mvb_rows_at_scale(1.4, 10), 14);
}

// A table built from two planted groups of variables: every planted cluster
// comes back in nearly every replicate. Pure noise: its clusters do not.
TEST(Support, PlantedClustersAreStableAndNoiseIsNot) {
  std::mt19937_64 gen(17);
  std::normal_distribution<double> g(0.0, 1.0);
  const std::int64_t n = 150, p = 8;
  ColMajor planted(n, p), noise(n, p);
  for (std::int64_t i = 1; i <= n; ++i) {
    const double f1 = g(gen), f2 = g(gen);
    for (std::int64_t j = 1; j <= p; ++j) {
      planted(i, j) = (j <= 4 ? f1 : f2) + 0.5 * g(gen);
      noise(i, j) = g(gen);
    }
  }
  const std::vector<double> scales = {0.5, 0.7, 1.0, 1.2, 1.4};
  const std::int64_t q = p - 1, unit = 2, replicates = 100;
  bool ok = false;
  {
    const auto merge = tree_of(n, p, planted.data(), &ok);
    ASSERT_TRUE(ok);
    const Block b = run_block(planted, merge, scales, 5, 0, replicates, 2);
    ASSERT_EQ(b.status, MVB_OK);
    const auto sets = leaf_sets(p, merge.data());
    const std::set<int> left = {1, 2, 3, 4}, right = {5, 6, 7, 8};
    std::vector<double> table(q * MVB_FIT_COLUMNS);
    std::vector<std::int32_t> flags(q);
    ASSERT_EQ(mvb_fit(q, 5, scales.data(), n, b.support.data(), b.valid.data(), table.data(),
                      flags.data()),
              MVB_OK);
    int planted_found = 0;
    for (std::int64_t i = 0; i < q; ++i) {
      if (sets[i] != left && sets[i] != right) continue;
      ++planted_found;
      EXPECT_GE(b.support[i + unit * q], 98) << "node " << p + 1 + i;
      EXPECT_GE(table[i + 2 * q], 0.95) << "AU of node " << p + 1 + i;
    }
    EXPECT_EQ(planted_found, 2);
  }
  {
    const auto merge = tree_of(n, p, noise.data(), &ok);
    ASSERT_TRUE(ok);
    const Block b = run_block(noise, merge, scales, 5, 0, replicates, 2);
    double mean_bp = 0.0;
    for (std::int64_t i = 0; i + 1 < q; ++i) mean_bp += b.support[i + unit * q] / 100.0 / (q - 1);
    EXPECT_LT(mean_bp, 0.6) << "clusters of independent columns should rarely come back";
    EXPECT_EQ(b.support[q - 1 + unit * q], replicates) << "the root holds every variable";
  }
}

}  // namespace
