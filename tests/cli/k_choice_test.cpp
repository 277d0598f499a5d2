// Choosing k, keeping one variable per cluster, scales and ranks: each rule
// on cases worked by hand, and the tool's options end to end.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>

#include "failure.hpp"
#include "handmade.hpp"
#include "k_rules.hpp"
#include "ranks.hpp"
#include "scales.hpp"
#include "selection.hpp"
#include "tool_support.hpp"

namespace mvcli {
namespace {

using json = nlohmann::json;
using test::fixture;
using test::run_tool;

std::string refusal_of(const std::string& text) {
  try {
    parse_k_rule(text);
  } catch (const Failure& f) {
    EXPECT_EQ(f.status(), kUsage) << text;
    return f.what();
  }
  return "";
}

TEST(KRule, ReadsTheRuleTextsAndRefusesOthersInThePackagesWords) {
  struct Case {
    const char* text;
    KRule::Kind kind;
    double value;
  };
  for (const Case& c :
       {Case{"eigen", KRule::Kind::kEigen, 1.0}, Case{"eigen:0.7", KRule::Kind::kEigen, 0.7},
        Case{"eigen:0", KRule::Kind::kEigen, 0.0}, Case{"eigen:2e-1", KRule::Kind::kEigen, 0.2},
        Case{"explained", KRule::Kind::kExplained, 0.75},
        Case{"explained:.9", KRule::Kind::kExplained, 0.9},
        Case{"explained:1", KRule::Kind::kExplained, 1.0}, Case{"jump", KRule::Kind::kJump, 0.0}}) {
    const KRule rule = parse_k_rule(c.text);
    EXPECT_EQ(rule.kind, c.kind) << c.text;
    if (c.kind != KRule::Kind::kJump) {
      EXPECT_EQ(rule.value, c.value) << c.text;
    }
  }
  const std::string use = ": use eigen, explained or jump (eigen:THRESHOLD, explained:SHARE)";
  for (const char* text : {"", "Eigen", "jump:2", "eigen:", "eigen:-1", "eigen:+1", "eigen:inf",
                           "explained:0x1", "explained:1,5", "eigen: 1", "second"})
    EXPECT_EQ(refusal_of(text), std::string("k rule \"") + text + "\"" + use);
  EXPECT_EQ(refusal_of("eigen:1e999"),
            "k rule \"eigen:1e999\": the threshold must be a number of at least 0");
  for (const char* text : {"explained:0", "explained:1.5", "explained:0e5"})
    EXPECT_EQ(refusal_of(text), std::string("k rule \"") + text +
                                    "\": the share must be a number above 0 and at most 1");
}

TEST(SecondEigenvalue, MatchesCorrelationMatricesWorkedByHand) {
  struct Case {
    std::vector<double> cor;  // column-major
    std::int32_t m;
    double want;
    const char* why;
  };
  for (const Case& c : {
           // [[1, r], [r, 1]] has eigenvalues 1 + |r| and 1 - |r|.
           Case{{1, 0.6, 0.6, 1}, 2, 0.4, "two variables, r = 0.6"},
           Case{{1, -0.3, -0.3, 1}, 2, 0.7, "two variables, r = -0.3"},
           // Equal correlations r among three: 1 + 2r once, 1 - r twice.
           Case{{1, 0.5, 0.5, 0.5, 1, 0.5, 0.5, 0.5, 1}, 3, 0.5, "three equal correlations 0.5"},
           // A pair at 0.8 beside an unrelated variable: 1.8, 1 and 0.2.
           Case{{1, 0.8, 0, 0.8, 1, 0, 0, 0, 1}, 3, 1.0, "a pair and a lone variable"},
           // Three unrelated variables: every eigenvalue is 1.
           Case{{1, 0, 0, 0, 1, 0, 0, 0, 1}, 3, 1.0, "identity"},
           Case{{1}, 1, 0.0, "a single variable has no second eigenvalue"},
       }) {
    EXPECT_NEAR(second_eigenvalue(c.cor, c.m, 1e-14, 10000), c.want, 1e-10) << c.why;
  }
}

// The hand-made result: four variables, every correlation 0.25, so the
// second eigenvalue of every cluster of two or more is 1 - 0.25 = 0.75.
// Qualities: root 2.9, node 5 (a, c) 1.9, node 6 (b, d) 1.8, so the share
// explained is 2.9/4 = 0.725 for k = 1, (1.9 + 1.8)/4 = 0.925 for k = 2,
// (1.9 + 1 + 1)/4 = 0.975 for k = 3 and 1 for k = 4.
TEST(KRules, PickTheKWorkedByHand) {
  const Results r = test::handmade_results();
  struct Case {
    const char* rule;
    std::int32_t k;
  };
  for (const Case& c : {Case{"eigen", 1}, Case{"eigen:0.8", 1}, Case{"eigen:0.7", 4},
                        Case{"explained:0.7", 1}, Case{"explained", 2}, Case{"explained:0.95", 3},
                        Case{"explained:0.99", 4}, Case{"jump", 2}}) {
    const KRule rule = parse_k_rule(c.rule);
    EXPECT_EQ(choose_k(r, 1e-12, 1000, rule).pick(rule), c.k) << c.rule;
  }
  const KRules rules = choose_k(r, 1e-12, 1000, parse_k_rule("eigen:0.7"));
  ASSERT_EQ(rules.rows.size(), 4u);  // k = 1 .. 4, every pick within two of another
  const double shares[] = {0.725, 0.925, 0.975, 1.0};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(rules.rows[i].k, static_cast<std::int32_t>(i + 1));
    EXPECT_NEAR(rules.rows[i].total_explained, shares[i], 1e-15);
    EXPECT_NEAR(rules.rows[i].largest_second_eigenvalue, i < 3 ? 0.75 : 0.0, 1e-9);
  }
  EXPECT_TRUE(std::isnan(rules.rows[0].jump));
  EXPECT_TRUE(std::isnan(rules.rows[3].jump));
}

TEST(Selection, SmallestRatioThenLargerOwnThenColumnOrder) {
  const double nan = std::nan("");
  struct Case {
    std::vector<std::int32_t> variables;  // walk order
    std::vector<double> ratio, own;       // by variable 1..3
    std::int32_t want;
    const char* why;
  };
  for (const Case& c :
       {Case{{3, 1, 2}, {0.5, 0.2, 0.3}, {0.1, 0.1, 0.1}, 2, "smallest ratio"},
        Case{{3, 1, 2}, {0.2, 0.2, 0.3}, {0.5, 0.6, 0.9}, 2, "tie: larger own R-squared"},
        Case{{3, 2, 1}, {0.2, 0.2, 0.2}, {0.5, 0.5, 0.5}, 1, "full tie: column order"},
        Case{{3, 2, 1}, {nan, 0.9, nan}, {0.9, 0.1, 0.9}, 2, "NaN ratios lose"},
        Case{{1, 2}, {nan, nan, 0.0}, {nan, 0.3, 0.0}, 2, "then a NaN own R-squared loses"}}) {
    PartitionSummary sum;
    ClusterSummary cl;
    cl.cluster.variables = c.variables;
    sum.clusters.push_back(cl);
    for (std::size_t v = 0; v < c.ratio.size(); ++v) {
      VariableSummary vs;
      vs.ratio = c.ratio[v];
      vs.own_r2 = c.own[v];
      sum.variables.push_back(vs);
    }
    EXPECT_EQ(select_variables(sum), std::vector<std::int32_t>{c.want}) << c.why;
  }
}

TEST(Ranks, TiesShareTheirAveragePosition) {
  const std::vector<double> x = {3.0, -1.0, 3.0, 0.0, -0.0, 7.5, 3.0};
  std::vector<double> got(x.size());
  rank_column(x.data(), static_cast<std::int64_t>(x.size()), got.data());
  // Sorted: -1 | 0, -0 (positions 2, 3) | 3, 3, 3 (positions 4, 5, 6) | 7.5
  EXPECT_EQ(got, (std::vector<double>{5.0, 1.0, 5.0, 2.5, 2.5, 7.0, 5.0}));
}

// tests/cli/data/three_items.csv, worked on paper (population moments,
// divisor 4; every mean is 2.5 except x2's 5):
//   deviations x1: -1.5 -0.5 0.5 1.5   x2: -1 -3 3 1   x3: 1.5 -0.5 0.5 -1.5
//   var: 1.25, 5, 1.25;  cov(1,2) = 6/4 = 1.5, cov(1,3) = -4/4 = -1, cov(2,3) = 0
//   cor: r12 = 1.5 / sqrt(6.25) = 0.6, r13 = -1 / 1.25 = -0.8, r23 = 0
// One cluster; x3 alone is related negatively to the others, the minority
// side, so it is reverse-keyed: the keyed covariances are 1.5, +1, 0.
//   raw: diagonal 7.5, total 7.5 + 2 (1.5 + 1 + 0) = 12.5,
//        alpha = 3/2 (1 - 7.5/12.5) = 0.6
//   standardised: diagonal 3, total 3 + 2 (0.6 + 0.8 + 0) = 5.8,
//        alpha = 3/2 (1 - 3/5.8) = 21/29
//   item-rest: x1: c = 1.4, rest = 5.8 - 2.8 - 1 = 2, 1.4/sqrt(2);
//              x2: c = 0.6, rest = 3.6, 0.6/sqrt(3.6) = 1/sqrt(10);
//              x3: c = 0.8, rest = 3.2, 0.8/sqrt(3.2) = 1/sqrt(5)
//   sum scores: z1 + z2 - z3, each z = deviation / standard deviation.
TEST(Scales, ThreeItemTableWorkedByHand) {
  test::TempDir dir;
  const test::Run run = run_tool({fixture("three_items.csv"), "-k", "1", "--scales", "--csv",
                                  dir.path().string(), "--json", (dir / "r.json").string(), "-q"});
  ASSERT_EQ(run.status, 0) << run.err;
  const json doc = json::parse(test::slurp(dir / "r.json"));
  const json& sc = doc["scales"][0];
  EXPECT_EQ(sc["variables"], json({"x1", "x2", "x3"}));
  EXPECT_EQ(sc["keys"], json({1, 1, -1}));
  EXPECT_NEAR(sc["alpha_raw"].get<double>(), 0.6, 1e-13);
  EXPECT_NEAR(sc["alpha_standardised"].get<double>(), 21.0 / 29.0, 1e-13);
  const double rest[] = {1.4 / std::sqrt(2.0), 1.0 / std::sqrt(10.0), 1.0 / std::sqrt(5.0)};
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_NEAR(sc["item_rest"][i].get<double>(), rest[i], 1e-13) << i;

  const double d1[] = {-1.5, -0.5, 0.5, 1.5}, d2[] = {-1, -3, 3, 1}, d3[] = {1.5, -0.5, 0.5, -1.5};
  std::istringstream sums(test::slurp(dir / "sum_scores.csv"));
  std::string line;
  std::getline(sums, line);
  EXPECT_EQ(line, "\"\",cluster1");
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(std::getline(sums, line));
    const std::size_t comma = line.find(',');
    EXPECT_EQ(line.substr(0, comma), std::string(1, static_cast<char>('a' + i)));
    const double want = d1[i] / std::sqrt(1.25) + d2[i] / std::sqrt(5.0) - d3[i] / std::sqrt(1.25);
    EXPECT_NEAR(std::stod(line.substr(comma + 1)), want, 1e-13) << i;
  }
  EXPECT_NE(test::slurp(dir / "scales.csv").find("1,x3,-1,"), std::string::npos);
}

TEST(Scales, SingleVariableHasNoAlpha) {
  const test::Run run =
      run_tool({fixture("three_items.csv"), "-k", "3", "--scales", "--json", "-"});
  ASSERT_EQ(run.status, 0) << run.err;
  const json doc = json::parse(run.out);
  for (const json& sc : doc["scales"]) {
    EXPECT_TRUE(sc["alpha_raw"].is_null());
    EXPECT_EQ(sc["keys"], json({1}));
  }
}

TEST(Tool, SelectMarksTheKeptVariablesAndWritesTheReducedTable) {
  test::TempDir dir;
  const std::string reduced = (dir / "reduced.csv").string();
  const test::Run run = run_tool({"-k", "3", "--reduced", reduced, "--csv", dir.path().string(),
                                  "--json", (dir / "r.json").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const json doc = json::parse(test::slurp(dir / "r.json"));
  const json selected = doc["selected"];
  ASSERT_EQ(selected.size(), 3u);
  // Each kept variable has the smallest ratio of its cluster.
  for (std::size_t c = 0; c < 3; ++c) {
    double best = 1e300;
    std::string name;
    for (const json& v : doc["summary"]["variables"]) {
      if (v["cluster"] != c + 1 || !(v["ratio"].get<double>() < best)) continue;
      best = v["ratio"].get<double>();
      name = v["name"].get<std::string>();
    }
    EXPECT_EQ(selected[c], name) << c;
    EXPECT_NE(run.out.find(name + " *"), std::string::npos);
  }
  // The reduced table holds the input cells of those columns: the first
  // car of the bundled table, and selected.csv lists the same names.
  const std::string table = test::slurp(reduced);
  EXPECT_EQ(table.substr(0, table.find('\n')), "\"\"," + selected[0].get<std::string>() + "," +
                                                   selected[1].get<std::string>() + "," +
                                                   selected[2].get<std::string>());
  EXPECT_EQ(table.compare(table.find('\n') + 1, 10, "Mazda RX4,"), 0);
  EXPECT_NE(test::slurp(dir / "selected.csv").find("2," + selected[1].get<std::string>() + ","),
            std::string::npos);
}

TEST(Tool, KRuleChoosesTheKShownAndRefusesBadRules) {
  const json eigen = json::parse(run_tool({"--json", "-"}).out);
  const json share = json::parse(run_tool({"--k-rule", "explained:0.9", "--json", "-"}).out);
  EXPECT_EQ(share["chosen_partition"]["k"], share["k_rules"]["explained"]);
  EXPECT_EQ(share["chosen_partition"]["suggested_k"], eigen["k_rules"]["eigen"]);
  for (const json& row : share["k_rules"]["rows"]) {
    const bool reaches = row["total_explained"].get<double>() >= 0.9;
    EXPECT_EQ(reaches, row["k"].get<int>() >= share["k_rules"]["explained"].get<int>()) << row;
  }
  const test::Run bad = run_tool({"--k-rule", "eigen:-1"});
  EXPECT_EQ(bad.status, kUsage);
  EXPECT_EQ(
      bad.err,
      "mirvoldane: error: k rule \"eigen:-1\": use eigen, explained or jump (eigen:THRESHOLD, "
      "explained:SHARE)\n");
  EXPECT_TRUE(bad.out.empty());
}

TEST(Tool, RanksAnalyseTheRanksAndReduceToTheInputValues) {
  test::TempDir dir;
  // The same table with every column replaced by its ranks by hand.
  {
    std::ofstream f(dir / "ranked.csv");
    f << ",x1,x2,x3\na,1,2,4\nb,2,1,2\nc,3,4,3\nd,4,3,1\n";
  }
  const test::Run ranks =
      run_tool({fixture("three_items.csv"), "--ranks", "--json", "-", "--json-full"});
  const test::Run hand = run_tool({(dir / "ranked.csv").string(), "--json", "-", "--json-full"});
  ASSERT_EQ(ranks.status, 0) << ranks.err;
  EXPECT_EQ(json::parse(ranks.out)["correlation"], json::parse(hand.out)["correlation"]);
  EXPECT_EQ(json::parse(ranks.out)["internal_nodes"], json::parse(hand.out)["internal_nodes"]);
  const std::string reduced = (dir / "reduced.csv").string();
  const test::Run run =
      run_tool({fixture("three_items.csv"), "--ranks", "-k", "3", "--reduced", reduced});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("analysis of ranks"), std::string::npos);
  EXPECT_EQ(test::slurp(reduced).substr(test::slurp(reduced).find('\n') + 1, 8), "a,1,4,4\n");
}

}  // namespace
}  // namespace mvcli

namespace mvcli {
namespace {

// tests/cli/data/misplaced.csv has the correlations, to two decimals:
// a1, a2, a3 at 0.8 with one another; b1, b2, b3 at 0.5; x at 0.5 with
// every a and 0.6 with b1, 0 with b2 and b3. The tree joins x with its
// strongest partner b1 first, so the cut into 2 puts x with the b's; but x
// correlates with the a's component at 1.5 / sqrt(3 (1 + 2 (0.8))) = 0.537,
// more than with the component of b1, b2, b3, x (0.485): it must move.
TEST(Refine, MovesTheVariableTheTreeMisplaced) {
  const test::Run run = run_tool({fixture("misplaced.csv"), "-k", "2", "--refine", "--json", "-"});
  ASSERT_EQ(run.status, 0) << run.err;
  const json doc = json::parse(run.out);
  const json& refined = doc["refined"];
  EXPECT_EQ(refined["moved"], 1);
  EXPECT_EQ(refined["rounds"], 2);
  // Before: x with the b's; after: with the a's.
  const json& of = doc["summary"]["variables"];
  ASSERT_EQ(of[6]["name"], "x");
  EXPECT_EQ(of[6]["cluster"], of[3]["cluster"]);
  EXPECT_EQ(refined["cluster_of"]["x"], refined["cluster_of"]["a1"]);
  for (const char* v : {"a2", "a3"})
    EXPECT_EQ(refined["cluster_of"][v], refined["cluster_of"]["a1"]);
  for (const char* v : {"b2", "b3"})
    EXPECT_EQ(refined["cluster_of"][v], refined["cluster_of"]["b1"]);
  EXPECT_NE(refined["cluster_of"]["a1"], refined["cluster_of"]["b1"]);

  // Off by default, and nothing moves on the bundled table's suggested cut.
  EXPECT_FALSE(
      json::parse(run_tool({fixture("misplaced.csv"), "--json", "-"}).out).contains("refined"));
  EXPECT_EQ(json::parse(run_tool({"--refine", "--json", "-"}).out)["refined"]["moved"], 0);
}

TEST(FirstComponent, LoadingOfMatricesWorkedByHand) {
  // [[1, r], [r, 1]]: 1 + r along (1, 1) / sqrt(2); a pair at 0.8 beside a
  // lone variable: 1.8 along (1, 1, 0) / sqrt(2), whichever column starts.
  const double h = 1.0 / std::sqrt(2.0);
  struct Case {
    std::vector<double> cor;
    std::int32_t m;
    double value;
    std::vector<double> loading;  // up to sign
  };
  for (const Case& c : {Case{{1, 0.6, 0.6, 1}, 2, 1.6, {h, h}},
                        Case{{1, 0, 0, 0, 1, 0.8, 0, 0.8, 1}, 3, 1.8, {0, h, h}}}) {
    const Component pc = first_component(c.cor, c.m, 1e-14, 10000);
    EXPECT_NEAR(pc.value, c.value, 1e-10);
    const double sign = pc.loading[1] < 0 ? -1.0 : 1.0;
    for (std::size_t a = 0; a < c.loading.size(); ++a)
      EXPECT_NEAR(sign * pc.loading[a], c.loading[a], 1e-7) << a;
  }
}

}  // namespace
}  // namespace mvcli
