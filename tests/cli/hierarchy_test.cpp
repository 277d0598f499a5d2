// Readings of a finished analysis: the clusters of every cut, the suggested
// number of clusters, and the text dendrogram, on a hand-made hierarchy.
#include "hierarchy.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "handmade.hpp"
#include "report.hpp"

namespace mvcli {
namespace {

TEST(Hierarchy, ClustersOfEveryCutInWalkOrder) {
  const Results r = test::handmade_results();
  struct Expect {
    std::int32_t node;
    std::vector<std::int32_t> variables, sides;
    double quality, share;  // share: quality over the number of variables, worked out by hand
  };
  const std::vector<std::pair<int, std::vector<Expect>>> cases = {
      {1, {{7, {1, 3, 2, 4}, {2, 1, 1, 1}, 2.9, 0.725}}},
      {2, {{5, {1, 3}, {2, 1}, 1.9, 0.95}, {6, {2, 4}, {2, 2}, 1.8, 0.9}}},
      {3, {{5, {1, 3}, {2, 1}, 1.9, 0.95}, {2, {2}, {2}, 1.0, 1.0}, {4, {4}, {2}, 1.0, 1.0}}},
      {4, {{1, {1}, {2}, 1.0, 1.0}, {3, {3}, {2}, 1.0, 1.0}, {2, {2}, {2}, 1.0, 1.0}, {4, {4}, {2}, 1.0, 1.0}}},
  };
  for (const auto& [k, want] : cases) {
    SCOPED_TRACE(k);
    const auto got = clusters_of(r, k);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].node, want[i].node);
      EXPECT_EQ(got[i].variables, want[i].variables);
      EXPECT_EQ(got[i].sides, want[i].sides);
      EXPECT_EQ(got[i].quality, want[i].quality);
      // Halving or quartering a double is exact, so these decimals are the shares to the bit.
      EXPECT_EQ(got[i].share, want[i].share);
    }
  }
  EXPECT_EQ(cluster_index_of_variables(r, 3), (std::vector<std::int32_t>{1, 2, 1, 3}));
}

TEST(Hierarchy, SuggestionFollowsTheLargestRelativeJump) {
  Results r = test::handmade_results();
  // Losses 0.1, 0.2, 1.0, mean 1.3 / 3 above both earlier losses.
  const std::vector<double> jumps = jump_ratios(r);
  ASSERT_EQ(jumps.size(), 5u);
  EXPECT_DOUBLE_EQ(jumps[3], 0.2 / (1.3 / 3));
  EXPECT_DOUBLE_EQ(jumps[2], 1.0 / (1.3 / 3));
  for (std::size_t k : {0, 1, 4}) EXPECT_TRUE(std::isnan(jumps[k])) << k;  // no jump to read
  Suggestion s = suggest_clusters(jumps);
  EXPECT_EQ(s.k, 2);
  EXPECT_DOUBLE_EQ(s.ratio, 1.0 / (1.3 / 3));

  // Losses 0.1, 0.9, 1.0: the big step comes before the last merge.
  r.nodes[r.node_index(6, 2)] = 0.9;
  s = suggest_clusters(jump_ratios(r));
  EXPECT_EQ(s.k, 3);
  EXPECT_DOUBLE_EQ(s.ratio, 0.9 / (2.0 / 3));

  // A zero loss does not make an infinite jump.
  r.nodes[r.node_index(5, 2)] = 0.0;
  r.nodes[r.node_index(6, 2)] = 0.5;
  r.nodes[r.node_index(7, 2)] = 0.6;
  s = suggest_clusters(jump_ratios(r));
  EXPECT_EQ(s.k, 3);
  EXPECT_DOUBLE_EQ(s.ratio, 0.5 / (1.1 / 3));

  Results two;
  two.allocate(3, 2);
  EXPECT_EQ(suggest_clusters(jump_ratios(two)).k, 1);
}

TEST(Hierarchy, TextDendrogramDrawsEveryMergeAndTheCut) {
  const Results r = test::handmade_results();
  // Width 8: node 5 at column 2, node 6 at 3 (right of node 5), root at 8;
  // the cut into 2 clusters sits in column 4, after node 6.
  const std::string want =
      "  1  a        ──┐ ┊\n"
      "                ├─────┐     5  loss 0.1000\n"
      "  1  c        ──┘ ┊   │\n"
      "                  ┊   ├─    7  loss 1.0000\n"
      "  2  b        ───┐┊   │\n"
      "                 ├────┘     6  loss 0.2000\n"
      "  2  d        ───┘┊\n";
  EXPECT_EQ(render_dendrogram(r, {"a", "b", "c", "d"}, 2, 8), want);

  // One cluster: no cut column, every leaf in cluster 1.
  const std::string one = render_dendrogram(r, {"a", "b", "c", "d"}, 1, 8);
  EXPECT_EQ(one.find("┊"), std::string::npos);
  EXPECT_NE(one.find("  1  d        ───┘\n"), std::string::npos) << one;
}

TEST(Report, ListsClustersWithSidesQualityAndShare) {
  const Results r = test::handmade_results();
  Choice choice = choose(r, 1e-12, 1000, KRule{});
  choice.k = 3;
  choice.given = true;
  const std::string text = render_report(test::handmade_data(), r, choice);
  for (const char* line : {
           "Data: hand.csv, 3 rows, 4 variables\n",
           "Suggested number of clusters: 1 (second-eigenvalue rule)\n",
           "  jump:      the largest jump of the merge loss, 2.31: k = 2\n",
           "Partition into 3 clusters (chosen with -k)\n",
           "  Cluster 1 (node 5): 2 variables, quality 1.900, explained 95.0%\n"
           "      side 1: c\n"
           "      side 2: a\n"
           "  Cluster 2 (b): 1 variable, quality 1.000, explained 100.0%\n"
           "      side 2: b\n"
           "  Cluster 3 (d): 1 variable, quality 1.000, explained 100.0%\n",
           "     6  b + d                    3 → 2    0.2000     7.50    0.46\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << "missing:\n" << line << "\nin:\n" << text;
  }
}

}  // namespace
}  // namespace mvcli
