// The derived numbers of docs/summaries.md: squared correlations, cluster
// summaries, score coefficients, heights and the tree exports, checked on
// tables small enough to work out by hand and against identities that any
// correct implementation satisfies (computed here another way).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "handmade.hpp"
#include "small_tables.hpp"
#include "summaries.hpp"
#include "support/support.hpp"
#include "tree_export.hpp"

namespace mvcli {
namespace {

std::size_t idx(std::int64_t v) { return static_cast<std::size_t>(v); }

// Squared correlation of two columns, from their raw sums (not from the
// library's covariances), in long double.
double squared_correlation(const double* a, const double* b, std::int64_t n) {
  long double ma = 0, mb = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    ma += a[i];
    mb += b[i];
  }
  ma /= n;
  mb /= n;
  long double sab = 0, saa = 0, sbb = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return static_cast<double>(sab * sab / (saa * sbb));
}

// Column of the latent variable of a node in the library's outputs.
const double* latent_of(const Results& res, std::int32_t node) {
  const std::size_t n = idx(res.n);
  return node <= res.p ? res.z.data() + idx(node - 1) * n
                       : res.comp.data() + idx(latent_column(res.p, node) - 1) * n;
}

// ---- Two variables: every number follows from their correlation ----

struct TwoVariables {
  const char* what;
  std::vector<double> a, b;
};

TEST(Summaries, TwoVariablesFollowFromTheirCorrelation) {
  const std::vector<TwoVariables> cases = {
      {"positive", {1, 2, 3, 4}, {1, 3, 2, 5}},
      {"negative", {1, 2, 3, 4, 6}, {5, 2, 3, 1, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const DataSet d = test::dataset_of({"a", "b"}, {c.a, c.b});
    const Results res = test::analyse_table(d);
    const double rho2 = squared_correlation(c.a.data(), c.b.data(), d.n);
    const double rho = std::sqrt(rho2);

    // One cluster: the latent variable is (z_a +- z_b) / sqrt 2, of variance
    // 1 + |rho|, and each variable's squared correlation with it is (1 + |rho|) / 2.
    const PartitionSummary one = summarise_partition(res, 1);
    ASSERT_EQ(one.clusters.size(), 1u);
    EXPECT_EQ(one.clusters[0].cluster.node, 3);
    EXPECT_EQ(one.clusters[0].size, 2);
    EXPECT_NEAR(one.clusters[0].variance, 1 + rho, 1e-14);
    EXPECT_NEAR(one.clusters[0].quality, 1 + rho, 1e-10);
    EXPECT_NEAR(one.clusters[0].explained, (1 + rho) / 2, 1e-10);
    EXPECT_NEAR(one.total_explained, (1 + rho) / 2, 1e-10);
    for (const VariableSummary& v : one.variables) {
      EXPECT_EQ(v.cluster, 1);
      EXPECT_NEAR(v.own_r2, (1 + rho) / 2, 1e-14);
      EXPECT_EQ(v.nearest_r2, 0.0);
      EXPECT_NEAR(v.ratio, (1 - rho) / 2, 1e-14);
    }

    // Two clusters: each variable alone. Its own R-squared is exactly 1, so
    // the ratio is exactly 0; the nearest is the other variable, rho^2.
    const PartitionSummary two = summarise_partition(res, 2);
    ASSERT_EQ(two.clusters.size(), 2u);
    for (const ClusterSummary& cl : two.clusters) {
      EXPECT_EQ(cl.size, 1);
      EXPECT_EQ(cl.quality, 1.0);
      EXPECT_EQ(cl.explained, 1.0);
      EXPECT_NEAR(cl.variance, 1.0, 1e-15);
    }
    EXPECT_EQ(two.total_explained, 1.0);
    for (const VariableSummary& v : two.variables) {
      EXPECT_EQ(v.own_r2, 1.0);
      EXPECT_NEAR(v.nearest_r2, rho2, 1e-15);
      EXPECT_EQ(v.ratio, 0.0);
    }

    // Coefficients of the latent variable: 1/sqrt 2 and +-1/sqrt 2, the sign
    // of the second that of the correlation.
    const std::vector<double> coef = score_coefficients(res, {3});
    const bool positive = std::string(c.what) == "positive";
    EXPECT_NEAR(std::fabs(coef[0]), std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(std::fabs(coef[1]), std::sqrt(0.5), 1e-15);
    EXPECT_EQ(coef[0] * coef[1] > 0, positive);

    // The one merge loses the smaller eigenvalue, 1 - |rho|.
    const std::vector<double> h = node_heights(res);
    EXPECT_EQ(h[1], 0.0);
    EXPECT_EQ(h[2], 0.0);
    EXPECT_NEAR(h[3], 1 - rho, 1e-14);
  }
}

// ---- The bundled table: identities that hold for every cut ----

class MtcarsSummaries : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_ = new DataSet(test::mtcars_dataset());
    res_ = new Results(test::analyse_table(*data_));
  }
  static void TearDownTestSuite() {
    delete res_;
    delete data_;
  }
  static DataSet* data_;
  static Results* res_;
};
DataSet* MtcarsSummaries::data_ = nullptr;
Results* MtcarsSummaries::res_ = nullptr;

TEST_F(MtcarsSummaries, SquaredCorrelationsAgreeWithTheComponentColumns) {
  const Results& res = *res_;
  const std::int32_t p = res.p;
  for (std::int32_t k = 1; k <= p; ++k) {
    SCOPED_TRACE("k = " + std::to_string(k));
    const PartitionSummary sum = summarise_partition(res, k);
    ASSERT_EQ(sum.clusters.size(), idx(k));
    ASSERT_EQ(sum.variables.size(), idx(p));
    double quality_total = 0.0;
    std::int32_t size_total = 0;
    for (const ClusterSummary& cl : sum.clusters) {
      quality_total += cl.quality;
      size_total += cl.size;
      // For the unit-length combination w of the cluster's standardised
      // variables with correlations R: w'Rw <= w'R^2w / w'Rw <= largest
      // eigenvalue, that is variance <= sum of own R-squared <= quality.
      double own_total = 0.0;
      for (std::int32_t v : cl.cluster.variables) own_total += sum.variables[idx(v - 1)].own_r2;
      EXPECT_LE(cl.variance, own_total + 1e-12) << cl.cluster.node;
      EXPECT_LE(own_total, cl.quality + 1e-9) << cl.cluster.node;
    }
    EXPECT_EQ(size_total, p);
    EXPECT_NEAR(sum.total_explained, quality_total / p, 1e-15);

    for (std::int32_t v = 1; v <= p; ++v) {
      const VariableSummary& vs = sum.variables[idx(v - 1)];
      const double* zv = res.z.data() + idx(v - 1) * idx(res.n);
      double nearest = k == 1 ? 0.0 : -1.0;
      for (std::int32_t c = 1; c <= k; ++c) {
        const std::int32_t node = sum.clusters[idx(c - 1)].cluster.node;
        const double want = node == v ? 1.0 : squared_correlation(zv, latent_of(res, node), res.n);
        EXPECT_NEAR(r2_with(res, v, node), want, 1e-12) << "variable " << v << ", node " << node;
        const bool own = std::find(sum.clusters[idx(c - 1)].cluster.variables.begin(),
                                   sum.clusters[idx(c - 1)].cluster.variables.end(),
                                   v) != sum.clusters[idx(c - 1)].cluster.variables.end();
        if (own) {
          EXPECT_EQ(vs.cluster, c);
          EXPECT_NEAR(vs.own_r2, want, 1e-12);
        } else {
          nearest = std::max(nearest, want);
        }
      }
      EXPECT_NEAR(vs.nearest_r2, nearest, 1e-12) << v;
      EXPECT_NEAR(vs.ratio, (1 - vs.own_r2) / (1 - nearest), 1e-12) << v;
    }
  }
}

TEST_F(MtcarsSummaries, CoefficientsReproduceTheLibrarysScores) {
  const Results& res = *res_;
  const std::int32_t p = res.p;
  const double eps = std::numeric_limits<double>::epsilon();
  for (std::int32_t k = 1; k <= p; ++k) {
    SCOPED_TRACE("k = " + std::to_string(k));
    const std::vector<std::int32_t> nodes = cluster_nodes(res, k);
    ASSERT_EQ(nodes.size(), idx(k));
    const std::vector<double> coef = score_coefficients(res, nodes);
    const std::vector<double> mine = new_row_scores(res, nodes, coef, data_->x.data(), data_->n);
    const std::vector<double> lib = analysed_scores(res, nodes);
    ASSERT_EQ(mine.size(), lib.size());
    for (std::size_t j = 0; j < nodes.size(); ++j) {
      // Every latent variable is a unit-length combination.
      double norm = 0.0;
      for (std::int32_t v = 0; v < p; ++v) norm += coef[j * idx(p) + idx(v)] * coef[j * idx(p) + idx(v)];
      EXPECT_NEAR(norm, 1.0, 1e-14) << nodes[j];
      double scale = 0.0;
      for (std::int64_t i = 0; i < res.n; ++i) scale = std::max(scale, std::fabs(lib[j * idx(res.n) + idx(i)]));
      for (std::int64_t i = 0; i < res.n; ++i) {
        const std::size_t at = j * idx(res.n) + idx(i);
        if (nodes[j] <= p) {
          // A single variable's score is its standardised column, same operations.
          EXPECT_TRUE(mvtest::same_bits(mine[at], lib[at])) << nodes[j] << " row " << i;
        } else {
          EXPECT_LE(std::fabs(mine[at] - lib[at]), 8 * eps * scale) << nodes[j] << " row " << i;
        }
      }
    }
  }
}

TEST(Summaries, CoefficientsReproduceScoresOnALargerTable) {
  const mvtest::ColMajor x = mvtest::correlated_table(300, 13, 7);
  std::vector<std::string> names;
  std::vector<std::vector<double>> columns;
  for (std::int64_t j = 0; j < 13; ++j) {
    names.push_back(std::string(1, 'v').append(std::to_string(j + 1)));
    columns.emplace_back(x.v.begin() + j * 300, x.v.begin() + (j + 1) * 300);
  }
  const DataSet d = test::dataset_of(names, columns);
  const Results res = test::analyse_table(d);
  const double eps = std::numeric_limits<double>::epsilon();
  std::vector<std::int32_t> internal;
  for (std::int32_t node = res.p + 1; node <= res.r(); ++node) internal.push_back(node);
  const auto coef = score_coefficients(res, internal);
  const auto mine = new_row_scores(res, internal, coef, d.x.data(), d.n);
  const auto lib = analysed_scores(res, internal);
  for (std::size_t j = 0; j < internal.size(); ++j) {
    double scale = 0.0;
    for (std::size_t i = 0; i < 300; ++i) scale = std::max(scale, std::fabs(lib[j * 300 + i]));
    for (std::size_t i = 0; i < 300; ++i)
      EXPECT_LE(std::fabs(mine[j * 300 + i] - lib[j * 300 + i]), 16 * eps * scale) << internal[j] << " row " << i;
  }
}

// ---- Heights and the tree exports on a hand-made hierarchy ----

// Four variables merged as (1, 3) -> 5, (2, 4) -> 6, (5, 6) -> 7, with merge
// losses chosen exact in binary; node 6 loses a negative amount (rounding
// can make the smaller eigenvalue of a pair slightly negative).
Results hand_tree(double loss5, double loss6, double loss7) {
  Results r = test::handmade_results();
  r.nodes[r.node_index(5, 2)] = loss5;
  r.nodes[r.node_index(6, 2)] = loss6;
  r.nodes[r.node_index(7, 2)] = loss7;
  return r;
}

TEST(TreeExport, HeightsAccumulateThePositiveLosses) {
  const Results r = hand_tree(0.25, -0.125, 1.5);
  EXPECT_EQ(node_heights(r), (std::vector<double>{0, 0, 0, 0, 0, 0.25, 0.25, 1.75}));
  EXPECT_EQ(node_heights(r, HeightKind::kLoss), (std::vector<double>{0, 0, 0, 0, 0, 0.25, -0.125, 1.5}));
}

TEST(TreeExport, LinkageHoldsZeroBasedIdsHeightsAndCounts) {
  const Results r = hand_tree(0.25, 0.5, 1.5);
  EXPECT_EQ(linkage_csv(r), "0,2,0.25,2\n1,3,0.75,2\n4,5,2.25,4\n");
  EXPECT_EQ(linkage_csv(r, HeightKind::kLoss), "0,2,0.25,2\n1,3,0.5,2\n4,5,1.5,4\n");
}

TEST(TreeExport, NewickBranchesAreParentMinusChildHeight) {
  const Results r = hand_tree(0.25, 0.5, 1.5);
  // h5 = 0.25, h6 = 0.75, h7 = 2.25.
  EXPECT_EQ(newick(r, {"a", "b", "c", "d"}), "((a:0.25,c:0.25):2,(b:0.75,d:0.75):1.5);\n");
  EXPECT_EQ(newick(r, {"miles per gallon", "it's", "x.1_-", "(d)"}),
            "(('miles per gallon':0.25,x.1_-:0.25):2,('it''s':0.75,'(d)':0.75):1.5);\n");
}

TEST(TreeExport, NewickQuotesOnlyWhatNeedsIt) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"mpg", "mpg"},           {"Sepal.Length", "Sepal.Length"}, {"x_1-b", "x_1-b"},
      {"two words", "'two words'"}, {"a:b", "'a:b'"},           {"a,b", "'a,b'"},
      {"a;b", "'a;b'"},         {"(x)", "'(x)'"},                 {"it's", "'it''s'"},
      {"", "''"},               {"\xC3\xBC", "'\xC3\xBC'"},       {"[1]", "'[1]'"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(newick_name(name), want) << name;
}

TEST(TreeExport, ChainOfMergesDoesNotRecurse) {
  // A caterpillar of 20000 variables: ((((1,2),3),4),...). Depth p - 1.
  const std::int32_t p = 20000;
  Results r;
  r.p = p;
  r.merge.assign(idx(p - 1) * 3, 0);
  r.nodes.assign(idx(p - 1) * 9, 1.0);
  for (std::int32_t node = p + 1; node <= 2 * p - 1; ++node) {
    r.merge[r.node_index(node, 1)] = node == p + 1 ? 1 : node - 1;
    r.merge[r.node_index(node, 2)] = node == p + 1 ? 2 : node - p + 1;
    r.merge[r.node_index(node, 3)] = node - p + 1;
  }
  std::vector<std::string> names;
  for (std::int32_t v = 1; v <= p; ++v) names.push_back(std::string(1, 'v').append(std::to_string(v)));
  const std::string tree = newick(r, names);
  EXPECT_EQ(tree.substr(0, idx(p - 1)), std::string(idx(p - 1), '('));
  EXPECT_EQ(tree.substr(idx(p - 1), 11), "v1:1,v2:1):");
  EXPECT_TRUE(tree.ends_with(",v20000:19999);\n")) << tree.substr(tree.size() - 40);
}

}  // namespace
}  // namespace mvcli
