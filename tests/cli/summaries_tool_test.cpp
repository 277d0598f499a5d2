// The program's cluster summaries, scores and tree exports on the bundled
// table: against the shared fixture that the Python and R packages also
// read, against the library's own outputs in the JSON, and across the
// report, the CSV tables and the JSON.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/support.hpp"
#include "tool_support.hpp"

namespace mvcli {
namespace {

using nlohmann::json;
using test::read_csv;
using test::run_tool;

// Runs the program on the bundled table and holds its outputs against one another and against the
// checked-in fixture. Within a test the parsed JSON document usually serves as the reference; the
// CSV tables, the report, the linkage rows and the Newick tree come from further runs of the same
// program. Comparisons with the fixture allow 1e-12, numbers given in two machine-readable forms
// must match bit for bit, and report figures need only agree to their printed decimals. Tests that
// write files do so in a TempDir of their own, so none depends on another or on their order.
const std::string kFixture = std::string(MV_SOURCE_DIR) + "/tests/fixtures/mtcars_summaries.json";

// Parses the file anew at each call, so a caller may change its copy. A file that cannot be read
// gives slurp an empty string, on which the parser throws: the test then fails instead of
// comparing with nothing.
json fixture_doc() { return json::parse(test::slurp(kFixture)); }

json tool_json(const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args{"--json", "-"};
  args.insert(args.end(), extra.begin(), extra.end());
  const test::Run run = run_tool(args);
  // ASSERT_EQ cannot stand in a function that returns a value, so a failed run is only recorded
  // here, with its error text. The parse below throws when the run left standard output empty.
  EXPECT_EQ(run.status, 0) << run.err;
  return json::parse(run.out);
}

// Numbers as docs/summaries.md lets hosts compare them: summaries and
// linkage to 1e-12 relative, scores to 1e-12 absolute.
::testing::AssertionResult close_relative(double got, double want) {
  // The tolerance scales with the wanted value: 200 allows 2e-10. A wanted 0 allows only 0, and a
  // NaN on either side fails because the comparison is false.
  if (std::fabs(got - want) <= 1e-12 * std::fabs(want)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got << " want " << want;
}

// Every number in `got` within 1e-12 relative of `want`, everything else equal.
void expect_same_json(const json& got, const json& want, const std::string& where) {
  // The type of the wanted value picks the rule. Only floating-point numbers get the tolerance;
  // integers, such as node numbers and counts, fall to the exact comparison at the end.
  if (want.is_number_float()) {
    ASSERT_TRUE(got.is_number()) << where << ": " << got;
    EXPECT_TRUE(close_relative(got.get<double>(), want.get<double>())) << where;
  } else if (want.is_array()) {
    ASSERT_TRUE(got.is_array()) << where;
    // Stops before got[i] could run past the end. ASSERT leaves only this call, so a caller's loop
    // still goes on to the next element.
    ASSERT_EQ(got.size(), want.size()) << where;
    for (std::size_t i = 0; i < want.size(); ++i) expect_same_json(got[i], want[i], where + "[" + std::to_string(i) + "]");
  } else if (want.is_object()) {
    ASSERT_TRUE(got.is_object()) << where;
    // Equal sizes together with every wanted key being present mean that the key sets are the
    // same, so an extra key in the output fails too.
    EXPECT_EQ(got.size(), want.size()) << where;
    for (const auto& [key, value] : want.items()) {
      // Looking up an absent key in a const object is undefined, so its presence must be settled
      // before the recursion.
      ASSERT_TRUE(got.contains(key)) << where << "." << key;
      expect_same_json(got[key], value, where + "." + key);
    }
  } else {
    EXPECT_EQ(got, want) << where;
  }
}

TEST(SummariesFixture, ToolWritesTheCheckedInFixture) {
  test::TempDir dir;
  const auto path = (dir / "fixture.json").string();
  const test::Run run =
      test::run_summaries_fixture(path, {std::string(MV_SOURCE_DIR) + "/data/mtcars.csv", "-k", "3"});
  ASSERT_EQ(run.status, 0) << run.err;
  json got = json::parse(test::slurp(path));
  const json want = fixture_doc();
  got["source"] = want["source"];  // the path as given on this machine
  // Scores of rows are compared to 1e-12 absolute, all else relative.
  const json got_rows = got["scores"]["rows"], want_rows = want["scores"]["rows"];
  // The rows go from both sides, since expect_same_json also compares the number of keys. They
  // were copied out above, so nothing is lost for the loop below.
  got["scores"].erase("rows");
  json want_rest = want;
  want_rest["scores"].erase("rows");
  expect_same_json(got, want_rest, "fixture");
  ASSERT_EQ(got_rows.size(), want_rows.size());
  for (std::size_t i = 0; i < want_rows.size(); ++i)
    for (std::size_t c = 0; c < want_rows[i].size(); ++c)
      EXPECT_NEAR(got_rows[i][c].get<double>(), want_rows[i][c].get<double>(), 1e-12) << i << "," << c;
}

TEST(SummariesFixture, FixtureHoldsEveryPartitionOfTheBundledTable) {
  const json fx = fixture_doc();
  const std::size_t p = fx["variables"].size();
  ASSERT_EQ(p, 11u);
  EXPECT_EQ(fx["source"], "data/mtcars.csv");
  ASSERT_EQ(fx["partitions"].size(), p);
  // Partitions are stored by rising k, so k clusters sit at index k - 1: partitions[0] has one
  // cluster, partitions[10] has eleven.
  for (std::size_t k = 1; k <= p; ++k) {
    const json& part = fx["partitions"][k - 1];
    EXPECT_EQ(part["k"], k);
    EXPECT_EQ(part["clusters"].size(), k);
    EXPECT_EQ(part["variables"].size(), p);
  }
  // Each merge joins two nodes into one, so 11 variables need 10 merges to reach a single root.
  EXPECT_EQ(fx["linkage"].size(), p - 1);
  EXPECT_EQ(fx["scores"]["coefficients"].size(), p);
  EXPECT_EQ(fx["scores"]["rows"].size(), 32u);
}

TEST(SummariesFixture, ToolOutputsAgreeWithTheFixture) {
  const json fx = fixture_doc();
  const json doc = tool_json();
  // Without -k the program picks the number of clusters itself, and the fixture must suggest the
  // same one. That k then selects the partition to compare: k = 3 would read partitions[2].
  const int k = doc["chosen_partition"]["k"].get<int>();
  EXPECT_EQ(k, fx["suggested_k"].get<int>());
  expect_same_json(doc["summary"], fx["partitions"][static_cast<std::size_t>(k - 1)], "summary");

  test::TempDir dir;
  const auto linkage = (dir / "linkage.csv").string(), scores = (dir / "scores.csv").string();
  // Taken from the fixture so that both sides describe the same partition; the header check below
  // expects it to be 3.
  const int scores_k = fx["scores"]["k"].get<int>();
  const test::Run run = run_tool({"-q", "-k", std::to_string(scores_k), "--linkage", linkage, "--scores", scores});
  ASSERT_EQ(run.status, 0) << run.err;

  const auto lrows = read_csv(test::slurp(linkage));
  // The linkage file has no header row: its first line is already the first merge.
  ASSERT_EQ(lrows.size(), fx["linkage"].size());
  for (std::size_t i = 0; i < lrows.size(); ++i) {
    ASSERT_EQ(lrows[i].size(), 4u);
    for (std::size_t c = 0; c < 4; ++c)
      EXPECT_TRUE(close_relative(std::stod(lrows[i][c]), fx["linkage"][i][c].get<double>())) << i << "," << c;
  }

  // The scores file holds the library's latent variables; the fixture's
  // rows were computed from the coefficients, so they agree to rounding.
  const auto srows = read_csv(test::slurp(scores));
  ASSERT_EQ(srows.size(), 33u);
  // read_csv does not remove quotes, so the empty corner cell arrives as two quote characters.
  EXPECT_EQ(srows[0], (std::vector<std::string>{"\"\"", "cluster1", "cluster2", "cluster3"}));
  EXPECT_EQ(srows[1][0], "Mazda RX4");
  for (std::size_t i = 0; i < 32; ++i)
    for (std::size_t c = 0; c < 3; ++c)
      EXPECT_NEAR(std::stod(srows[i + 1][c + 1]), fx["scores"]["rows"][i][c].get<double>(), 1e-12) << i << "," << c;
}

// ---- The library's outputs in the JSON, read another way ----

TEST(SummariesTool, ScoresAreTheLibrarysLatentVariablesToTheLastBit) {
  // With k = 11 every variable is a cluster by itself, so the branch for single variables is sure
  // to be taken; small k brings in the merged nodes.
  for (int k : {2, 3, 11}) {
    SCOPED_TRACE("k = " + std::to_string(k));
    const json doc = tool_json({"-k", std::to_string(k)});
    const std::int32_t p = 11;
    // A second run is needed because the program refuses to send two documents to standard output
    // at once.
    const test::Run run = run_tool({"-q", "-k", std::to_string(k), "--scores", "-"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto rows = read_csv(run.out);
    const json& clusters = doc["summary"]["clusters"];
    ASSERT_EQ(clusters.size(), static_cast<std::size_t>(k));
    for (std::size_t c = 0; c < clusters.size(); ++c) {
      const int node = clusters[c]["node"].get<int>();
      // The latent variable of internal node N is component column 2(N - p) - 1;
      // a single variable's is its standardised column.
      const json& from = node > p ? doc["components"]["scores"] : doc["standardised"];
      // Turns the node number into a column counted from 0: node 12 gives 2 * 1 - 2 = 0, node 21
      // gives 18, and leaf 4 gives 3.
      const std::size_t col = node > p ? static_cast<std::size_t>(2 * (node - p) - 2) : static_cast<std::size_t>(node - 1);
      for (std::size_t i = 0; i < 32; ++i) {
        // The + 1 offsets skip the header row and the row label. Equal bits after std::stod
        // require the CSV to print enough digits to restore the double.
        EXPECT_TRUE(mvtest::same_bits(std::stod(rows[i + 1][c + 1]), from["values"][i][col].get<double>()))
            << "row " << i << " cluster " << c + 1;
      }
    }
  }
}

TEST(SummariesTool, CsvTablesCarryTheJsonSummaryToTheLastBit) {
  const json doc = tool_json();
  const json& sum = doc["summary"];
  test::TempDir dir;
  const test::Run run = run_tool({"-q", "--csv", (dir / "t").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto vars = read_csv(test::slurp(dir / "t" / "summary_variables.csv"));
  ASSERT_EQ(vars.size(), 12u);
  EXPECT_EQ(vars[0], (std::vector<std::string>{"name", "cluster", "node", "own_r2", "nearest_r2", "ratio"}));
  for (std::size_t v = 0; v < 11; ++v) {
    const json& want = sum["variables"][v];
    EXPECT_EQ(vars[v + 1][0], want["name"]);
    EXPECT_EQ(std::stoi(vars[v + 1][1]), want["cluster"]);
    // The CSV repeats the node on each variable's row, while the JSON is read here through the
    // variable's cluster. Cluster numbers start at 1, so cluster 2 is clusters[1].
    EXPECT_EQ(std::stoi(vars[v + 1][2]), sum["clusters"][want["cluster"].get<std::size_t>() - 1]["node"]);
    EXPECT_TRUE(mvtest::same_bits(std::stod(vars[v + 1][3]), want["own_r2"].get<double>()));
    EXPECT_TRUE(mvtest::same_bits(std::stod(vars[v + 1][4]), want["nearest_r2"].get<double>()));
    EXPECT_TRUE(mvtest::same_bits(std::stod(vars[v + 1][5]), want["ratio"].get<double>()));
  }
  const auto cls = read_csv(test::slurp(dir / "t" / "summary_clusters.csv"));
  ASSERT_EQ(cls.size(), sum["clusters"].size() + 1);
  EXPECT_EQ(cls[0], (std::vector<std::string>{"cluster", "node", "size", "variance", "quality", "explained"}));
  for (std::size_t c = 0; c + 1 < cls.size(); ++c) {
    const json& want = sum["clusters"][c];
    EXPECT_EQ(std::stoi(cls[c + 1][1]), want["node"]);
    EXPECT_EQ(std::stoi(cls[c + 1][2]), want["size"]);
    EXPECT_TRUE(mvtest::same_bits(std::stod(cls[c + 1][3]), want["variance"].get<double>()));
    EXPECT_TRUE(mvtest::same_bits(std::stod(cls[c + 1][4]), want["quality"].get<double>()));
    EXPECT_TRUE(mvtest::same_bits(std::stod(cls[c + 1][5]), want["explained"].get<double>()));
  }
}

TEST(SummariesTool, ClusterTableUsesTheNodeTableOfTheJson) {
  // variance = lambda1 of the node, quality = its quality column.
  const json doc = tool_json({"-k", "3"});
  for (const json& cl : doc["summary"]["clusters"]) {
    const int node = cl["node"].get<int>();
    // A single-variable cluster has a node up to 11 and no row in internal_nodes; the subtraction
    // below would then wrap to a huge index.
    ASSERT_GT(node, 11);
    // Internal nodes are numbered on from the 11 leaves, so node 12 is row 0. The next check
    // confirms the row before its numbers are used.
    const json& row = doc["internal_nodes"][static_cast<std::size_t>(node - 12)];
    ASSERT_EQ(row["node"], node);
    EXPECT_EQ(cl["variance"], row["lambda1"]);
    EXPECT_EQ(cl["quality"], row["quality"]);
    EXPECT_EQ(cl["size"], row["leaf_count"]);
  }
}

TEST(SummariesTool, ReportShowsBothTablesAfterTheClusters) {
  const json doc = tool_json({"-k", "3"});
  const test::Run run = run_tool({"-k", "3"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string& out = run.out;
  const std::size_t part = out.find("Partition into 3 clusters");
  const std::size_t r2 = out.find("R-squared of every variable");
  // The leading newline ties the match to the start of a line, so the word inside a sentence is
  // not taken for the heading.
  const std::size_t cl = out.find("\nClusters: ");
  ASSERT_NE(part, std::string::npos);
  ASSERT_NE(r2, std::string::npos);
  ASSERT_NE(cl, std::string::npos);
  EXPECT_LT(part, r2);
  EXPECT_LT(r2, cl);

  // Variable rows, grouped by cluster in walk order, with the JSON's numbers.
  std::istringstream lines(out.substr(r2, cl - r2));
  std::vector<std::pair<int, std::string>> listed;
  std::vector<std::vector<double>> numbers;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    int cluster = 0;
    std::string name;
    double own = 0, nearest = 0, ratio = 0;
    // Headings and blank lines fail to yield all five fields and are passed over. Reading the name
    // with >> works because the bundled names hold no spaces.
    if (f >> cluster >> name >> own >> nearest >> ratio) {
      listed.emplace_back(cluster, name);
      numbers.push_back({own, nearest, ratio});
    }
  }
  std::vector<std::pair<int, std::string>> want;
  for (const json& c : doc["summary"]["clusters"])
    for (const json& v : c["variables"]) want.emplace_back(c["cluster"].get<int>(), v.get<std::string>());
  // Comparing whole lists catches a missing, extra or misplaced row at once.
  EXPECT_EQ(listed, want);
  const std::vector<std::string> names = doc["variables"];
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const std::size_t v = static_cast<std::size_t>(std::find(names.begin(), names.end(), listed[i].second) - names.begin());
    const json& vs = doc["summary"]["variables"][v];
    // Half a unit of the fourth decimal: 0.84316 shown as 0.8432 is off by 4e-5 and passes, while
    // 0.843 is off by 1.6e-4 and fails.
    EXPECT_NEAR(numbers[i][0], vs["own_r2"].get<double>(), 5e-5) << listed[i].second;
    EXPECT_NEAR(numbers[i][1], vs["nearest_r2"].get<double>(), 5e-5) << listed[i].second;
    EXPECT_NEAR(numbers[i][2], vs["ratio"].get<double>(), 5e-5) << listed[i].second;
  }

  // The cluster table ends with the total share explained.
  const std::string tail = out.substr(cl);
  const std::size_t total = tail.find("\n    total");
  ASSERT_NE(total, std::string::npos) << tail;
  std::ostringstream pct;
  pct.setf(std::ios::fixed);
  pct.precision(1);
  pct << 100.0 * doc["summary"]["total_explained"].get<double>() << "%";
  // The search starts at the total row, so the same percentage in a cluster's row above does not
  // count.
  EXPECT_NE(tail.find(pct.str(), total), std::string::npos) << tail;
  for (const json& c : doc["summary"]["clusters"])
    EXPECT_NE(tail.find("node " + std::to_string(c["node"].get<int>())), std::string::npos);
}

TEST(SummariesTool, TreeHeightsCumulativeOrTheMergeLoss) {
  const json doc = tool_json();
  const test::Run cum = run_tool({"-q", "--linkage", "-"});
  const test::Run raw = run_tool({"-q", "--linkage", "-", "--tree-height", "loss"});
  ASSERT_EQ(cum.status, 0) << cum.err;
  ASSERT_EQ(raw.status, 0) << raw.err;
  const auto c = read_csv(cum.out), r = read_csv(raw.out);
  ASSERT_EQ(c.size(), 10u);
  ASSERT_EQ(r.size(), 10u);
  double h = 0.0;
  for (std::size_t i = 0; i < 10; ++i) {
    const json& node = doc["internal_nodes"][i];
    // Linkage rows number the nodes from 0 and the JSON from 1, so leaf 1 becomes 0 and node 12
    // becomes 11.
    EXPECT_EQ(std::stoi(c[i][0]), node["first_child"].get<int>() - 1);
    EXPECT_EQ(std::stoi(c[i][1]), node["second_child"].get<int>() - 1);
    EXPECT_EQ(std::stoi(c[i][3]), node["leaf_count"].get<int>());
    const double loss = node["lambda2_loss"].get<double>();
    // A negative loss adds nothing, so cumulative heights never fall. Losses 0.25, -1e-17 and 0.5
    // give heights 0.25, 0.25 and 0.75, while the loss mode must show -1e-17 unchanged. Adding in
    // merge order matters, since the sums are compared by their bits.
    h += std::max(loss, 0.0);
    EXPECT_TRUE(mvtest::same_bits(std::stod(c[i][2]), h)) << i;
    EXPECT_TRUE(mvtest::same_bits(std::stod(r[i][2]), loss)) << i;
  }
}

TEST(SummariesTool, NewickListsTheLeavesInWalkOrder) {
  const json doc = tool_json();
  const test::Run run = run_tool({"-q", "--newick", "-"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string& tree = run.out;
  ASSERT_TRUE(tree.ends_with(");\n")) << tree;
  std::size_t at = 0;
  for (const json& name : doc["walk_order"]["leaves"]) {
    // Each search begins after the previous hit, so a leaf standing earlier than its turn is not
    // found. The colon makes the match end where the name ends.
    const std::size_t found = tree.find(name.get<std::string>() + ":", at);
    ASSERT_NE(found, std::string::npos) << name << " out of walk order in " << tree;
    at = found + 1;
  }
  // One pair of parentheses for each of the 10 merges.
  EXPECT_EQ(std::count(tree.begin(), tree.end(), '('), 10);
  EXPECT_EQ(std::count(tree.begin(), tree.end(), ')'), 10);
}

TEST(SummariesTool, ThreadCountChangesNoBitAndIsChecked) {
  const test::Run one = run_tool({"--json", "-", "--threads", "1"});
  const test::Run two = run_tool({"--json", "-", "--threads", "2"});
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(two.status, 0) << two.err;
  // Compared as a plain condition, so a failure does not print two whole documents.
  EXPECT_TRUE(one.out == two.out);

  // The failure text prints args[0] and args[1], so each case needs at least two arguments.
  struct Bad {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Bad> cases = {
      {{"--threads", "0"}, "--threads"},
      {{"--threads", "-2"}, "--threads"},
      {{"--threads", "two"}, "--threads"},
      {{"--tree-height", "raw"}, "--tree-height"},
      {{"--linkage", "-", "--newick", "-"}, "--linkage - and --newick - cannot both use standard output"},
      {{"--json", "-", "--scores", "-"}, "--json - and --scores - cannot both use standard output"},
  };
  for (const Bad& b : cases) {
    const test::Run run = run_tool(b.args);
    // Status 3 is the one the help gives for a bad command line.
    EXPECT_EQ(run.status, 3) << b.args[0] << " " << b.args[1];
    EXPECT_NE(run.err.find(b.message), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
  const test::Run unwritable = run_tool({"-q", "--scores", "/nonexistent-mvcli-dir/s.csv"});
  // The command line itself is valid here; the failure comes from the output file, hence 7 and not
  // 3.
  EXPECT_EQ(unwritable.status, 7);
  EXPECT_NE(unwritable.err.find("cannot write the scores to /nonexistent-mvcli-dir/s.csv"), std::string::npos)
      << unwritable.err;
}

}  // namespace
}  // namespace mvcli
