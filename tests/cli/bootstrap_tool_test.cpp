// The program's bootstrap support (docs/bootstrap.md) on the bundled table:
// its JSON against the shared fixture that the Python and R packages also
// read, for any thread count; the report, CSV tables, SVG and Newick tree
// against that JSON; the settings refused in the companion's words; and
// nothing of it in any output of a run without --bootstrap.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/support.hpp"
#include "tool_support.hpp"

namespace mvcli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::read_csv;
using test::run_tool;

// The numbers used further down come from this table: its 32 rows appear in the scale refusals,
// and its 11 variables make the internal nodes 12 to 21, the root being 2 * 11 - 1 = 21. It must
// stay above kFixtureRun, which copies it while the globals are initialised in order.
const std::string kTable = std::string(MV_CLI_DATA_DIR) + "/mtcars.csv";
// The settings the shared fixture was made with; the table after the scales
// is read as the table, not as one more scale.
const std::vector<std::string> kFixtureRun = {"--bootstrap",        "50",        "--seed", "7",
                                              "--bootstrap-scales", "0.5,1,1.4", kTable};

// The fixture holds the bootstrap object alone, with "nodes" at its top level, whereas a run's
// JSON keeps the same object under "bootstrap".
json fixture() {
  return json::parse(
      test::slurp(std::string(MV_SOURCE_DIR) + "/tests/fixtures/bootstrap_mtcars.json"));
}

// The first list is taken by value, so appending to kFixtureRun leaves the shared settings as they
// were for the next test.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// A share or probability as the outputs show it: a whole percentage.
std::string whole_percent(const json& share) {
  // A null share means there is no value to show, and the outputs print a dash for it.
  if (share.is_null()) return "-";
  char text[16];
  // In the default rounding mode nearbyint takes ties to the even number, so a share of 0.125 is
  // 12.5 and gives "12", not "13". The format then only prints a number that is already whole.
  std::snprintf(text, sizeof text, "%.0f", std::nearbyint(100.0 * share.get<double>()));
  return text;
}

// The result is a reference into the list passed in, so the document that owns the list must
// outlive it.
const json& node_of(const json& nodes, int node) {
  for (const json& n : nodes)
    if (n["node"] == node) return n;
  // This marks the test as failed without stopping it. The first node is returned only so that the
  // caller has something to go on with, which takes a list that is not empty.
  ADD_FAILURE() << "no node " << node;
  return nodes[0];
}

TEST(BootstrapTool, JsonIsTheSharedFixtureForEveryThreadCount) {
  const json want = fixture();
  std::string first;
  // The empty string stands for a run without --threads, so the program's own choice is held to
  // the same bytes as 1, 2 and 3 threads.
  for (const char* threads : {"1", "2", "3", ""}) {
    SCOPED_TRACE(std::string("--threads ") + threads);
    std::vector<std::string> args = with(kFixtureRun, {"--json", "-"});
    if (*threads != '\0') args = with(args, {"--threads", threads});
    const test::Run run = run_tool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    // The parsed document is a temporary, so its bootstrap part is kept as a copy, not as a
    // reference.
    const json got = json::parse(run.out)["bootstrap"];
    for (const char* key : {"replicates", "seed", "scales", "valid", "nodes"})
      EXPECT_EQ(got[key], want[key]) << key;
    // The five keys compared above must be all there are: an added key fails here until the test
    // names it.
    EXPECT_EQ(got.size(), 5u) << got;
    // The whole document, not only the bootstrap, has the same bytes.
    if (first.empty()) first = run.out;
    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole documents.
    EXPECT_TRUE(run.out == first);
  }
}

// One command line that must be refused. The arguments leave out --json, which the test adds to
// each case to see whether a result gets written.
struct Refusal {
  const char* what;
  std::vector<std::string> args;
  std::string err;  // all of standard error
};

TEST(BootstrapTool, SettingsAreRefusedInTheCompanionsWordsBeforeTheAnalysis) {
  const std::string replicates =
      "mirvoldane: error: the number of replicates must be a whole number from 1 to 10000000\n";
  const std::string seed =
      "mirvoldane: error: the seed must be a whole number from 0 to 9007199254740991\n";
  // Only errors in the options themselves end with this hint: a value that does not convert, or an
  // option given without --bootstrap. Refused settings come without it, so the two kinds of
  // message must not be merged.
  const std::string usage = "\nRun 'mirvoldane --help' for the options.\n";
  // Row counts in the messages are the scale times the rows, rounded: 0.01 * 32 = 0.32 gives 0,
  // and 1e9 * 32 gives 32000000000. The case with both a bad replicate count and a bad seed fixes
  // which one is reported first.
  const std::vector<Refusal> cases = {
      {"no replicates", {kTable, "--bootstrap", "0"}, replicates},
      {"a fraction of a replicate", {kTable, "--bootstrap", "2.5"}, replicates},
      {"too many replicates", {kTable, "--bootstrap", "10000001"}, replicates},
      {"not a number",
       {kTable, "--bootstrap", "many"},
       "mirvoldane: error: Could not convert: --bootstrap = many" + usage},
      {"a scale that is not a number",
       {kTable, "--bootstrap", "5", "--bootstrap-scales", "1,x"},
       "mirvoldane: error: --bootstrap-scales 1,x: \"x\" is not a number\n"},
      {"an empty scale",
       {kTable, "--bootstrap", "5", "--bootstrap-scales", "1,,2"},
       "mirvoldane: error: --bootstrap-scales 1,,2: \"\" is not a number\n"},
      {"a negative scale",
       {kTable, "--bootstrap", "5", "--bootstrap-scales", "1,-0.5"},
       "mirvoldane: error: scale -0.5 is not a positive number: every scale must be one\n"},
      {"a scale drawing 0 of the rows",
       {kTable, "--bootstrap", "5", "--bootstrap-scales", "1,0.01"},
       "mirvoldane: error: scale 0.01 draws 0 of the 32 rows: every scale must draw at least 2 "
       "(the scale times the rows, rounded)\n"},
      {"a scale drawing too many rows",
       {kTable, "--bootstrap", "5", "--bootstrap-scales", "1e9"},
       "mirvoldane: error: scale 1000000000 draws 32000000000 rows: every scale must draw at most "
       "2147483647\n"},
      {"a negative seed", {kTable, "--bootstrap", "5", "--seed", "-1"}, seed},
      {"a fraction of a seed", {kTable, "--bootstrap", "5", "--seed", "0.5"}, seed},
      {"replicates before the seed", {kTable, "--bootstrap", "0", "--seed", "-1"}, replicates},
      {"scales without --bootstrap",
       {kTable, "--bootstrap-scales", "1"},
       "mirvoldane: error: --bootstrap-scales requires --bootstrap" + usage},
      {"a seed without --bootstrap",
       {kTable, "--seed", "3"},
       "mirvoldane: error: --seed requires --bootstrap" + usage},
      // The rows a scale draws are known once the table is read: still before the
      // analysis, which would refuse the column of zero variance.
      {"scale refused before the analysis",
       {test::fixture("zero_variance.csv"), "--bootstrap", "5", "--bootstrap-scales", "0.1"},
       "mirvoldane: error: scale 0.1 draws 0 of the 3 rows: every scale must draw at least 2 (the "
       "scale times the rows, rounded)\n"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own directory, so the check for a missing r.json cannot be misled by a
    // file from another case.
    test::TempDir dir;
    const test::Run run = run_tool(with(c.args, {"--json", (dir / "r.json").string()}));
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(dir / "r.json"));
  }
}

// The JSON of one run beside its other outputs.
struct Outputs {
  test::TempDir dir;
  test::Run run;
  json doc;
  // All the files come from a single run, so a difference between them lies in how they are
  // written and not in two analyses. The JSON goes to a file, which leaves the report in run.out.
  explicit Outputs(const std::vector<std::string>& args) {
    run = run_tool(
        with(args, {"--json", (dir / "r.json").string(), "--csv", (dir / "t").string(), "--svg",
                    (dir / "t.svg").string(), "--newick", (dir / "t.nwk").string()}));
    // ASSERT_EQ cannot be used in a constructor because it returns from the function. A failed run
    // is therefore recorded here, and control still goes on to read the JSON.
    EXPECT_EQ(run.status, 0) << run.err;
    doc = json::parse(test::slurp(dir / "r.json"));
  }
  // Names are relative to the directory of the run: the CSV tables are under t/, with t.svg and
  // t.nwk beside it.
  std::string file(const std::string& name) const { return test::slurp(dir / name); }
};

TEST(BootstrapTool, CsvTablesCarryTheJsonToTheLastBit) {
  const Outputs o(kFixtureRun);
  const json& b = o.doc["bootstrap"];
  const auto rows = read_csv(o.file("t/bootstrap.csv"));
  // These names serve both as CSV headings and as keys of a JSON node, in column order. A row is
  // node and size, these 11 values from column 2, the flag at 13, and one share per scale at 14 to
  // 16; a new value here shifts the fixed indices below.
  const std::vector<std::string> fit = {"bp", "bp_se", "au",  "au_se", "bp_fit", "bp_fit_se",
                                        "v",  "c",     "rss", "df",    "fit_p"};
  std::vector<std::string> header = {"node", "size"};
  header.insert(header.end(), fit.begin(), fit.end());
  header.insert(header.end(), {"flag", "share_0.5", "share_1", "share_1.4"});
  // One row per node and the header. This must be an ASSERT, since the loop indexes the rows by
  // node.
  ASSERT_EQ(rows.size(), b["nodes"].size() + 1);
  EXPECT_EQ(rows[0], header);
  for (std::size_t i = 0; i < b["nodes"].size(); ++i) {
    const json& node = b["nodes"][i];
    const std::vector<std::string>& row = rows[i + 1];
    SCOPED_TRACE("node " + node["node"].dump());
    ASSERT_EQ(row.size(), header.size());
    EXPECT_EQ(std::stoi(row[0]), node["node"]);
    EXPECT_EQ(std::stoi(row[1]), node["size"]);
    for (std::size_t f = 0; f < fit.size(); ++f) {
      const double got = std::stod(row[2 + f]);
      const json& want = node[fit[f]];
      // JSON has no NaN, so a value that could not be computed is null there and must read back as
      // NaN from the CSV.
      if (want.is_null()) {
        EXPECT_TRUE(std::isnan(got)) << fit[f];
      } else {
        // Equal bits mean that the CSV text has enough digits to give back the very same double; a
        // shortened number fails even if it looks right.
        EXPECT_TRUE(mvtest::same_bits(got, want.get<double>())) << fit[f] << " " << row[2 + f];
      }
    }
    // An empty flag may arrive as a bare pair of quotes, which counts as the empty string of the
    // JSON.
    EXPECT_EQ(row[13] == "\"\"" ? "" : row[13], node["flag"].get<std::string>());
    for (std::size_t s = 0; s < 3; ++s) {
      // The JSON holds counts and the CSV shares. The divisor is the scale's own valid count, not
      // the 50 replicates asked for, because a replicate without a tree counts for nothing.
      const double share = node["support"][s].get<double>() / b["valid"][s].get<double>();
      EXPECT_TRUE(mvtest::same_bits(std::stod(row[14 + s]), share)) << header[14 + s];
    }
  }
  // The clusters of the cut with their nodes' AU and BP.
  const auto clusters = read_csv(o.file("t/summary_clusters.csv"));
  EXPECT_EQ(clusters[0], (std::vector<std::string>{"cluster", "node", "size", "variance", "quality",
                                                   "explained", "au", "bp"}));
  ASSERT_EQ(clusters.size(), o.doc["summary"]["clusters"].size() + 1);
  for (std::size_t c = 1; c < clusters.size(); ++c) {
    // Column 1 names the cluster's node, which leads to the AU and BP expected in columns 6 and 7.
    const json& node = node_of(b["nodes"], std::stoi(clusters[c][1]));
    EXPECT_TRUE(mvtest::same_bits(std::stod(clusters[c][6]), node["au"].get<double>()));
    EXPECT_TRUE(mvtest::same_bits(std::stod(clusters[c][7]), node["bp"].get<double>()));
  }
}

// The internal nodes in the order a Newick tree closes them: both children
// first, the first child's subtree before the second's.
void closing_order(const json& doc, int node, std::vector<int>& out) {
  const int p = doc["input"]["variables"].get<int>();
  // Numbers up to p are variables, the leaves, and end the recursion. Internal nodes follow from p
  // + 1, so with 11 variables node 12 is row 0 of internal_nodes and node 21 is row 9.
  if (node <= p) return;
  const json& row = doc["internal_nodes"][static_cast<std::size_t>(node - p - 1)];
  closing_order(doc, row["first_child"].get<int>(), out);
  closing_order(doc, row["second_child"].get<int>(), out);
  // The node comes after both subtrees, as its closing bracket does: 5 = {1,2}, 6 = {3,4}, 7 =
  // {5,6} gives 5, 6, 7.
  out.push_back(node);
}

// The label after every ")" of a Newick tree, in order.
std::vector<std::string> internal_labels(const std::string& tree) {
  std::vector<std::string> labels;
  // A label runs from the bracket to the next delimiter, so "((a,b)95:1,c)100;" gives "95" and
  // "100", and a bracket followed at once by a delimiter gives an empty label. A ")" inside a
  // variable's name would be taken for a node.
  for (std::size_t at = tree.find(')'); at != std::string::npos; at = tree.find(')', at + 1))
    labels.push_back(tree.substr(at + 1, tree.find_first_of(":;,)", at + 1) - at - 1));
  return labels;
}

TEST(BootstrapTool, NewickLabelsEveryInternalNodeWithItsAu) {
  const Outputs o(kFixtureRun);
  std::vector<int> order;
  closing_order(o.doc, 21, order);
  // A tree of 11 variables has 10 merges, so the walk from the root must have met each internal
  // node once.
  ASSERT_EQ(order.size(), 10u);
  const json fixed = fixture();
  std::vector<std::string> want;
  for (int node : order) want.push_back(whole_percent(node_of(fixed["nodes"], node)["au"]));
  EXPECT_EQ(want.back(), "100");  // the root, supported by every replicate
  EXPECT_EQ(internal_labels(o.file("t.nwk")), want) << o.file("t.nwk");
}

TEST(BootstrapTool, ReportShowsAuAndBpOfEveryMergeAndCluster) {
  const json want = fixture();
  const test::Run run = run_tool(kFixtureRun);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("50 replicates at each of 3 scales, seed 7: 0.5, 1, 1.4"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("(docs/bootstrap.md)"), std::string::npos);
  // Every merge row: node, ..., AU, BP, then the flag when there is one.
  std::istringstream in(run.out.substr(run.out.find("  node  joins")));
  std::string line;
  // The header line is consumed here, so that the next line read is the first merge.
  std::getline(in, line);
  EXPECT_NE(line.find("jump    AU    BP"), std::string::npos) << line;
  // Lines and fixture nodes are paired by position: the report must list the merges in the
  // fixture's order with nothing between them.
  for (const json& node : want["nodes"]) {
    ASSERT_TRUE(std::getline(in, line));
    std::vector<std::string> words;
    std::istringstream split(line);
    for (std::string w; split >> w;) words.push_back(w);
    const std::string flag = node["flag"].get<std::string>();
    // Only the end of the row is compared, since the columns before it vary in their number of
    // words. A flag of two words is split like the line, so "poor fit" adds two entries.
    std::vector<std::string> end = {whole_percent(node["au"]), whole_percent(node["bp"])};
    if (flag == "poor") end.insert(end.end(), {"poor", "fit"});
    if (flag == "no fit") end.insert(end.end(), {"no", "fit"});
    // This guards the step back from the end of the words below, which would otherwise start
    // before the first one.
    ASSERT_GT(words.size(), end.size()) << line;
    EXPECT_EQ(words[0], node["node"].dump()) << line;
    EXPECT_EQ(std::vector<std::string>(words.end() - static_cast<std::ptrdiff_t>(end.size()),
                                       words.end()),
              end)
        << line;
  }
  // The clusters of the cut: 20 and 19 on the bundled table.
  const std::size_t table = run.out.find("  cluster  node      size");
  ASSERT_NE(table, std::string::npos) << run.out;
  for (int node : {20, 19}) {
    const json& n = node_of(want["nodes"], node);
    const std::string row = "node " + std::to_string(node);
    // The search starts at the cluster table, because the same node may be mentioned earlier in
    // the report.
    const std::size_t at = run.out.find(row, table);
    ASSERT_NE(at, std::string::npos) << node;
    std::vector<std::string> words;
    std::istringstream split(run.out.substr(at, run.out.find('\n', at) - at));
    for (std::string w; split >> w;) words.push_back(w);
    ASSERT_GE(words.size(), 2u);
    EXPECT_EQ(words[words.size() - 2], whole_percent(n["au"])) << node;
    EXPECT_EQ(words.back(), whole_percent(n["bp"])) << node;
  }
}

TEST(BootstrapTool, SvgLabelsEveryMergeAndPassesXmllint) {
  const Outputs o(kFixtureRun);
  const json fixed = fixture();
  const std::string svg = (o.dir / "t.svg").string();
  const test::Run lint = test::run_command("xmllint", {"--noout", svg});
  EXPECT_EQ(lint.status, 0) << lint.err;
  const test::Run labels =
      test::run_command("xmllint", {"--xpath", "//*[@class='support']/text()", svg});
  std::vector<std::string> got, want;
  std::istringstream in(labels.out);
  // Each line of xmllint's output is read as one label, in document order.
  for (std::string line; std::getline(in, line);) got.push_back(line);
  // From the root down, as drawn.
  for (int node = 21; node > 11; --node) {
    const json& n = node_of(fixed["nodes"], node);
    want.push_back(whole_percent(n["au"]) + " | " + whole_percent(n["bp"]));
  }
  EXPECT_EQ(got, want) << labels.out;
  const test::Run legend =
      test::run_command("xmllint", {"--xpath", "string(//*[@class='legend'])", svg});
  EXPECT_NE(legend.out.find("AU | BP (%)"), std::string::npos) << legend.out;
}

TEST(BootstrapTool, NoOutputOfARunWithoutItHoldsAnyOfIt) {
  const Outputs o({kTable});
  EXPECT_FALSE(o.doc.contains("bootstrap"));
  EXPECT_FALSE(fs::exists(o.dir / "t" / "bootstrap.csv"));
  // Without a bootstrap the au and bp columns are gone altogether, not left empty.
  EXPECT_EQ(
      read_csv(o.file("t/summary_clusters.csv"))[0],
      (std::vector<std::string>{"cluster", "node", "size", "variance", "quality", "explained"}));
  // The labels' class is "support", so the bare word must not occur anywhere in the drawing,
  // styles included.
  EXPECT_EQ(o.file("t.svg").find("support"), std::string::npos);
  EXPECT_EQ(o.file("t.svg").find("AU"), std::string::npos);
  for (const std::string& label : internal_labels(o.file("t.nwk"))) EXPECT_EQ(label, "");
  // This is a plain search of the whole report, so any new text with a capital "AU" in it fails
  // here too.
  EXPECT_EQ(o.run.out.find("AU"), std::string::npos);
  EXPECT_EQ(o.run.out.find("bootstrap"), std::string::npos);
}

}  // namespace
}  // namespace mvcli
