// The mirvoldane program run as a user runs it: on the bundled table, on
// small fixtures, and on every kind of bad input, checking the report, the
// JSON (against a direct call of the library), the SVG and the CSV tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/analysis.hpp"
#include "support/support.hpp"
#include "tool_support.hpp"

namespace mvcli {
namespace {

using nlohmann::json;
using test::fixture;
using test::run_tool;

// Starts the program as a separate process and checks its exit status, its standard error and the
// documents it writes. The first tests cover refusals, equivalent ways of writing one table, and
// text that is hard to pass on; iconv and xmllint judge the encoding and the XML independently of
// the program. The BundledTable tests share one copy of the table, read by read_mtcars, and one
// direct library analysis of it, both made once before the first of them runs. The JSON is held
// against that analysis bit for bit, and the report, the picture and the CSV tables against its
// names, leaf order and correlations.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // Moves on by one character after a hit, so overlapping hits count too: "aa" is found twice in
  // "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// One refused run. The message need only be part of standard error, so a case can name just the
// words that matter; what labels the case when it fails.
struct BadInput {
  const char* what;
  std::vector<std::string> args;
  int status;
  std::string message;
};

TEST(Tool, EveryBadInputGetsOneClearMessageAndItsStatus) {
  const std::string missing_dir = "/nonexistent-mvcli-dir";
  const std::string under_a_file = fixture("good.csv") + "/t";  // cannot be created, even by root
  // The expected statuses follow the list in the help: 3 for the command line, 4 for input that
  // cannot be read, 5 for a malformed table, 6 for data that cannot be analysed and 7 for an
  // output that cannot be written.
  const std::vector<BadInput> cases = {
      {"no such file", {fixture("no_such.csv")}, 4, "cannot open " + fixture("no_such.csv") + ": no such file"},
      {"a directory", {fixture("")}, 4, "it is a directory"},
      {"empty file", {fixture("empty.csv")}, 5, "empty.csv: the input is empty (no header row)"},
      {"only blank lines", {fixture("blank.csv")}, 5, "the input is empty"},
      {"ragged rows", {fixture("ragged.csv")}, 5, "ragged.csv: line 4: 2 fields where the header has 3"},
      {"duplicate names", {fixture("duplicate.csv")}, 5, "the column name \"a\" appears twice (columns 1 and 3)"},
      {"unclosed quote", {fixture("unclosed_quote.csv")}, 5, "line 2, field 2: a quote opens here and is never closed"},
      {"fewer than 2 columns", {fixture("one_numeric_column.csv")}, 6,
       "1 numeric column (\"a\"); the analysis needs at least 2 (not numeric: label)"},
      {"fewer than 2 rows", {fixture("one_row.csv")}, 6, "1 complete data row; the analysis needs at least 2"},
      {"constant column", {fixture("constant.csv")}, 6, "column \"b\" of " + fixture("constant.csv") + " is constant"},
      {"non-numeric cell", {fixture("text_cell.csv")}, 6, "line 3, column \"b\": \"oops\" is not a number"},
      {"missing cell", {fixture("missing.csv")}, 6,
       "line 3, column \"c\": missing value \"NA\"; leave out incomplete rows with --drop-incomplete"},
      {"infinite cell", {fixture("infinite.csv")}, 6, "line 3, column \"b\": \"Inf\" is infinite"},
      {"beyond double", {fixture("beyond_double.csv")}, 6, "\"1e999\" is beyond the range of double precision"},
      {"huge values", {fixture("huge.csv")}, 6, "column \"b\" of " + fixture("huge.csv") + ": its values are too large"},
      {"tiny values", {fixture("tiny.csv")}, 6, "column \"c\" of " + fixture("tiny.csv") + ": its variance is too small"},
      // Values that differ but whose variance rounds to zero: the library's own flag. The
      // statistics are refused column by column, whichever refusal each column meets.
      {"zero variance", {fixture("zero_variance.csv")}, 6,
       "column \"b\" of " + fixture("zero_variance.csv") +
           " has zero variance in double precision (its values are too close to one another for "
           "their size): leave it out with --drop"},
      {"too small before zero variance", {fixture("tiny_before_zero_variance.csv")}, 6,
       "column \"c\" of " + fixture("tiny_before_zero_variance.csv") +
           ": its variance is too small for double precision"},
      {"zero variance before too large", {fixture("zero_variance_before_huge.csv")}, 6,
       "column \"b\" of " + fixture("zero_variance_before_huge.csv") + " has zero variance"},
      {"named text column", {fixture("with_text.csv"), "-c", "x1,group"}, 6,
       "line 2, column \"group\": \"a\" is not a number"},
      {"unknown column", {fixture("good.csv"), "--columns", "x1,zz"}, 3,
       "no column named \"zz\" in " + fixture("good.csv") + "; its columns are: x1, x2, x3, x4"},
      {"k too large", {fixture("good.csv"), "-k", "5"}, 3, "-k 5: the table has 4 variables, so k goes from 1 to 4"},
      {"k zero", {fixture("good.csv"), "-k", "0"}, 3, "--clusters"},
      {"unknown option", {"--frobnicate"}, 3, "--frobnicate"},
      {"bad delimiter", {fixture("good.csv"), "-d", "|"}, 3, "--delimiter |: use comma, semicolon or tab"},
      {"columns and drop", {fixture("good.csv"), "-c", "x1,x2", "-x", "x3"}, 3, "excludes"},
      {"unwritable JSON", {fixture("good.csv"), "--json", missing_dir + "/r.json"}, 7,
       "cannot write the JSON to " + missing_dir + "/r.json"},
      {"unwritable SVG", {fixture("good.csv"), "--svg", missing_dir + "/t.svg"}, 7, "cannot write the SVG picture"},
      {"unwritable HTML", {fixture("good.csv"), "--html", missing_dir + "/r.html"}, 7,
       "cannot write the HTML report to " + missing_dir + "/r.html"},
      {"HTML and JSON both to stdout", {fixture("good.csv"), "--html", "-", "--json", "-"}, 3,
       "--json - and --html - cannot both use standard output"},
      {"CSV directory is a file", {fixture("good.csv"), "--csv", fixture("good.csv")}, 7, "cannot create the directory"},
      // A failed output leaves nothing on standard output, whichever document goes there.
      {"JSON to stdout, CSV directory unwritable", {fixture("good.csv"), "--json", "-", "--csv", under_a_file}, 7,
       "cannot create the directory"},
      {"SVG to stdout, CSV directory unwritable", {fixture("good.csv"), "--svg", "-", "--csv", under_a_file}, 7,
       "cannot create the directory"},
      {"JSON to stdout, SVG file unwritable", {fixture("good.csv"), "--json", "-", "--svg", missing_dir + "/t.svg"}, 7,
       "cannot write the SVG picture"},
      {"SVG to stdout, JSON file unwritable", {fixture("good.csv"), "--svg", "-", "--json", missing_dir + "/r.json"}, 7,
       "cannot write the JSON"},
      {"report, CSV directory unwritable", {fixture("good.csv"), "--csv", under_a_file}, 7,
       "cannot create the directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const test::Run run = run_tool(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // Searching backwards from position 0 can match only at the start, so this tests the prefix of
    // the message.
    EXPECT_TRUE(run.err.rfind("mirvoldane: error: ", 0) == 0) << run.err;
    // The one hit allowed is the "error" of the prefix, so neither a message nor a file name in
    // these cases may contain the word.
    EXPECT_EQ(count_of(run.err, "error"), 1u) << run.err;  // one message, not a cascade
    EXPECT_EQ(run.out, "");
  }
}

TEST(Tool, HelpDocumentsEveryExitStatus) {
  const test::Run run = run_tool({"--help"});
  EXPECT_EQ(run.status, 0);
  // The leading spaces and the digit tie each fragment to its line in the status list, so a number
  // elsewhere in the help does not satisfy it.
  for (const char* line : {"Exit status:", "  0  analysis done", "  1  out of memory", "  3  bad command line",
                           "  4  input cannot be read", "  5  input is not a well-formed table",
                           "  6  data cannot be analysed", "  7  an output file", "  8  internal error",
                           "--drop-incomplete", "--json", "--csv", "--svg", "--html", "-k,--clusters",
                           "(such as 1e-400) are read as the nearest", "read as Windows-1252"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  }
}

// The same table written four ways gives the same numbers to the last bit.
TEST(Tool, DelimitersQuotingLineEndsAndStdinReadTheSameTable) {
  auto numbers = [](const test::Run& run) {
    json doc = json::parse(run.out);
    // The input section describes the file itself, which differs between the variants by design.
    // What remains after the erasures must be equal as a whole.
    doc.erase("input");
    doc["standardised"].erase("rows");  // row labels differ where the file names its rows
    doc["components"]["scores"].erase("rows");
    return doc;
  };
  const test::Run base = run_tool({fixture("good.csv"), "--json", "-"});
  ASSERT_EQ(base.status, 0) << base.err;
  const json want = numbers(base);
  // The tab file is read twice, once with the delimiter left to the program and once with it
  // named. The file with a text column must give the same numbers once that column is dropped.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {fixture("good_semicolon.csv"), "--json", "-"},
           {fixture("good_tab.tsv"), "--json", "-"},
           {fixture("good_tab.tsv"), "--delimiter", "tab", "--json", "-"},
           {fixture("with_text.csv"), "--drop", "group", "--json", "-"},
       }) {
    SCOPED_TRACE(args[0]);
    const test::Run run = run_tool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(numbers(run), want);
  }
  // The lone "-" names standard input, which run_command connects to good.csv; for the other runs
  // it is /dev/null.
  const test::Run piped = run_tool({"-", "--json", "-"}, fixture("good.csv"));
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(numbers(piped), want);
  // The comparison above erased the input section, so the name given to piped input is checked by
  // itself.
  EXPECT_EQ(json::parse(piped.out)["input"]["source"], "standard input");
}

TEST(Tool, SkippedColumnsAndDroppedRowsAreReported) {
  test::Run run = run_tool({fixture("with_text.csv")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("note: column 1 has no name: its cells are taken as row labels"), std::string::npos);
  EXPECT_NE(run.out.find("note: column \"group\" is not numeric (line 2 holds \"a\"): left out"), std::string::npos);

  run = run_tool({fixture("missing.csv"), "--drop-incomplete", "-q"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "mirvoldane: note: 1 row with missing cells left out (lines 3)\n");

  run = run_tool({fixture("good.csv"), "-c", "x4,x1,x3", "--json", "-"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The variables keep the order given to -c, not their order in the file.
  EXPECT_EQ(json::parse(run.out)["variables"], json({"x4", "x1", "x3"}));
}

// ---- Hostile text and extreme cells: every output stays well-formed ----

bool well_formed_utf8(const std::string& path) {
  // Converting UTF-8 to UTF-8 changes nothing, but iconv exits with a non-zero status at the first
  // invalid sequence. A missing file fails as well.
  return test::run_command("iconv", {"-f", "UTF-8", "-t", "UTF-8", path}).status == 0;
}

bool has_control_bytes(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Plain char may be signed, and then the bytes of an accented letter would be negative and
    // pass for values below 0x20.
    const auto b = static_cast<unsigned char>(c);
    // Newlines are the only control bytes let through; a tab or a carriage return counts as a hit.
    return (b < 0x20 && c != '\n') || b == 0x7F;
  });
}

// One fixture and what its run must give. A status other than 0 means a refusal, for which the
// variables stay empty; an empty said on a successful run means that no note is looked for.
struct HostileCase {
  const char* file;
  int status;
  std::string said;  // in the message (failure) or in the notes of the JSON (success)
  std::vector<std::string> variables;  // when the run succeeds
};

// Each fixture is run once asking for every output: the report on standard
// output, the JSON, the SVG and the CSV tables as files. A refused run
// writes nothing on standard output; every output of any run is UTF-8, the
// JSON parses and the SVG passes xmllint.
TEST(Tool, HostileTextAndTinyCellsGiveWellFormedOutputs) {
  // The 37 characters and the three dots make 40. Each character takes two bytes, so a cut made by
  // bytes would give a different string.
  std::string e37;
  for (int i = 0; i < 37; ++i) e37 += "\u00e9";
  const std::vector<HostileCase> cases = {
      // A 45-character cell of two-byte characters is cut after 37 characters, not bytes.
      {"long_accented_cell.csv", 6, "column \"b\": \"" + e37 + "...\" is not a number", {}},
      {"long_accented_text_column.csv", 0, "(line 2 holds \"" + e37 + "...\"): left out", {"a", "b"}},
      // Invalid bytes and control characters are quoted as escapes.
      {"raw_bytes_cell.csv", 6, "\"\\xFF\\x1B[31mred\\x07\" is not a number", {}},
      // Cells below the smallest double read as the nearest double, said once.
      {"underflow.csv", 0,
       "line 3, column \"b\": \"1e-400\" is closer to zero than double precision holds and is read as 0 "
       "(2 such cells)",
       {"a", "b", "c"}},
      {"windows_1252.csv", 0, "its names are read as Windows-1252 text (column 2: \"caf\u00e9\")",
       {"caf\u00e9", "na\u00efve", "x"}},
      {"xml_forbidden.csv", 0, "", {"a\ufffe", "b\u0001c", "c\uffff"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // A new directory for each case, so a file left by one run cannot pass for the output of the
    // next.
    test::TempDir dir;
    const std::string json_path = (dir / "r.json").string(), svg_path = (dir / "t.svg").string(),
                      csv_dir = (dir / "tables").string();
    const test::Run run = run_tool({fixture(c.file), "--json", json_path, "--svg", svg_path, "--csv", csv_dir});
    EXPECT_EQ(run.status, c.status) << run.err;
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // iconv opens the file.
    std::ofstream(dir / "out") << run.out;
    std::ofstream(dir / "err") << run.err;
    EXPECT_TRUE(well_formed_utf8((dir / "out").string())) << run.out;
    EXPECT_TRUE(well_formed_utf8((dir / "err").string())) << run.err;
    EXPECT_FALSE(has_control_bytes(run.err)) << run.err;
    EXPECT_FALSE(has_control_bytes(run.out)) << run.out;  // names in the report too
    if (c.status != 0) {
      EXPECT_EQ(run.out, "");
      EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
      // The remaining checks need the output files, which a refused run is not expected to have
      // written.
      continue;
    }
    const json doc = json::parse(test::slurp(json_path));  // throws on invalid UTF-8
    // The JSON must keep the names as they are, even U+0001 and U+FFFE, which it can carry. XML
    // 1.0 forbids both, so the SVG made from the same names is checked by xmllint below.
    EXPECT_EQ(doc["variables"], json(c.variables));
    if (!c.said.empty()) {
      bool found = false;
      // The position of the note in the list does not matter; one note containing the text is
      // enough.
      for (const auto& note : doc["input"]["notes"]) found = found || note.get<std::string>().find(c.said) != std::string::npos;
      EXPECT_TRUE(found) << doc["input"]["notes"];
      EXPECT_NE(run.out.find(c.said), std::string::npos);  // the report shows the notes too
    }
    // With --noout xmllint only parses the file and prints no document, so its exit status is the
    // verdict.
    const test::Run lint = test::run_command("xmllint", {"--noout", svg_path});
    EXPECT_EQ(lint.status, 0) << lint.err;
    for (const auto& entry : std::filesystem::directory_iterator(csv_dir))
      EXPECT_TRUE(well_formed_utf8(entry.path().string())) << entry.path();
  }
}

// Row labels that are not UTF-8 are read as Windows-1252 too.
TEST(Tool, RowLabelsThatAreNotUtf8ReadAsWindows1252) {
  const test::Run run = run_tool({fixture("windows_1252.csv"), "--json", "-"});
  ASSERT_EQ(run.status, 0) << run.err;
  const json doc = json::parse(run.out);
  // In Windows-1252 the euro sign is byte 0x80 and the capital Y with diaeresis is 0x9F, where
  // Latin-1 has control characters. The expected labels thus tell the two readings apart.
  EXPECT_EQ(doc["standardised"]["rows"], json({"\u20ac row", "row \u0178", "third"}));
}

// ---- The bundled table, against a direct call of the library ----

struct Table {
  std::vector<std::string> names;
  // Row i of variable j is at x[i + j * n], the layout in which the library is given the table.
  std::vector<double> x;  // column-major
  std::int32_t n = 0, p = 0;
};

// mtcars.csv read with nothing but splitting at commas: its names and row
// labels are quoted and hold no commas.
Table read_mtcars() {
  std::istringstream in(test::slurp(std::string(MV_CLI_DATA_DIR) + "/mtcars.csv"));
  std::string line;
  std::vector<std::vector<double>> rows;
  Table t;
  auto split = [](const std::string& l) {
    std::vector<std::string> out;
    std::stringstream s(l);
    for (std::string f; std::getline(s, f, ',');) out.push_back(f);
    return out;
  };
  std::getline(in, line);
  // Drops the first and last character, the quotes: five characters of "mpg" with its quotes
  // become mpg. A field of fewer than two characters would make the length wrap.
  for (const auto& f : split(line)) t.names.push_back(f.substr(1, f.size() - 2));
  // The first header field belongs to the row labels. Without this step every name would sit one
  // place away from its column of numbers.
  t.names.erase(t.names.begin());
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto f = split(line);
    std::vector<double> row;
    // Starts at 1 because field 0 is the row label, which std::stod would refuse with an
    // exception.
    for (std::size_t j = 1; j < f.size(); ++j) row.push_back(std::stod(f[j]));
    rows.push_back(row);
  }
  t.n = static_cast<std::int32_t>(rows.size());
  t.p = static_cast<std::int32_t>(t.names.size());
  // The file comes row by row, but x must hold one whole variable after another, so the outer loop
  // runs over the columns. With 32 rows, the second variable starts at x[32].
  for (std::int32_t j = 0; j < t.p; ++j)
    for (const auto& row : rows) t.x.push_back(row[static_cast<std::size_t>(j)]);
  return t;
}

mvtest::Analysis analyse_directly(const Table& t) {
  mvtest::Analysis a(t.n, t.p);
  a.run(t.x.data());
  // An EXPECT, since the function returns a value: a failed analysis is recorded, and the object
  // is still handed back.
  EXPECT_EQ(a.ierr, 0);
  return a;
}

// A JSON number equals a double to the last bit; null stands for a
// non-finite value.
::testing::AssertionResult same(const json& got, double want) {
  // JSON has no way to write NaN or infinity, so any non-finite value must appear as null, and
  // null is accepted for nothing else.
  if (!std::isfinite(want)) {
    if (got.is_null()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "want null for " << want << ", got " << got;
  }
  // Asking a string or null for a double would throw and end the test; this reports the one bad
  // value, and the comparison goes on.
  if (!got.is_number()) return ::testing::AssertionFailure() << "not a number: " << got;
  if (mvtest::same_bits(got.get<double>(), want)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got << " want " << want;
}

// The JSON nests a matrix by rows, while the library's array runs down the columns. With 32 rows,
// row 2 of column 3, counted from 0, is want[2 + 3 * 32] = want[98].
void expect_matrix(const json& m, const std::vector<double>& want, std::size_t rows, std::size_t cols,
                   const char* what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(m["values"].size(), rows);
  for (std::size_t i = 0; i < rows; ++i) {
    // A row of the wrong length ends this matrix only; the calling test goes on to its next check.
    ASSERT_EQ(m["values"][i].size(), cols);
    for (std::size_t j = 0; j < cols; ++j) EXPECT_TRUE(same(m["values"][i][j], want[i + j * rows])) << i << "," << j;
  }
}

// Holds the table and its direct analysis for the whole suite, so the library runs once and not
// before each test. The tests share these objects and must only read them.
class BundledTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    table_ = new Table(read_mtcars());
    // Must follow the line above, because the analysis is computed from the shared table.
    direct_ = new mvtest::Analysis(analyse_directly(*table_));
  }
  static void TearDownTestSuite() {
    delete direct_;
    delete table_;
  }
  static Table* table_;
  static mvtest::Analysis* direct_;
};
// Null until SetUpTestSuite has run, so the objects may be used only inside tests of this suite.
Table* BundledTable::table_ = nullptr;
mvtest::Analysis* BundledTable::direct_ = nullptr;

TEST_F(BundledTable, JsonHoldsEveryOutputOfTheLibraryToTheLastBit) {
  const test::Run run = run_tool({"--json", "-", "--json-full"});
  ASSERT_EQ(run.status, 0) << run.err;
  const json doc = json::parse(run.out);
  const Table& t = *table_;
  const mvtest::Analysis& d = *direct_;
  const auto P = static_cast<std::size_t>(t.p), N = static_cast<std::size_t>(t.n);
  const std::int32_t p = t.p, r = 2 * t.p - 1;
  // With 11 variables there are R = 21 nodes, 11 leaves and 10 merges, and S = 20 component
  // columns, two for each merge.
  const std::size_t S = 2 * P - 2, R = 2 * P - 1;
  ASSERT_EQ(doc["variables"], json(t.names));
  EXPECT_EQ(doc["input"]["rows"], t.n);
  for (std::size_t j = 0; j < P; ++j) {
    EXPECT_TRUE(same(doc["mean"][t.names[j]], d.mean[j])) << t.names[j];
    EXPECT_TRUE(same(doc["variance"][t.names[j]], d.var[j])) << t.names[j];
    EXPECT_TRUE(same(doc["leaves"][j]["weight"], d.weight[j]));
    // The array weight has two columns of R entries, the weight and then its square, so the square
    // for variable j is 21 places further on.
    EXPECT_TRUE(same(doc["leaves"][j]["weight_squared"], d.weight[j + R]));
  }
  expect_matrix(doc["covariance"], d.cov, P, P, "covariance");
  expect_matrix(doc["correlation"], d.cor, P, P, "correlation");
  expect_matrix(doc["standardised"], d.z, N, P, "standardised");
  // The order of these keys is the order of the columns in the library's nodes array: the loop
  // below pairs key c with column c, so moving one name would compare the wrong numbers.
  const char* node_cols[] = {"lambda1", "lambda2_loss", "pct_of_pair_lambda1", "pct_of_pair_lambda2",
                             "pct_of_total_lambda1", "pct_of_total_lambda2",
                             "cumulative_pct_of_total_lost", "quality", "lambda1_over_quality"};
  ASSERT_EQ(doc["internal_nodes"].size(), P - 1);
  for (std::size_t i = 0; i + 1 < P; ++i) {
    const json& node = doc["internal_nodes"][i];
    SCOPED_TRACE(node.dump().substr(0, 60));
    // Leaves take the numbers 1 to 11, so the merges are nodes 12 to 21 in the order made.
    EXPECT_EQ(node["node"], p + 1 + static_cast<std::int32_t>(i));
    EXPECT_EQ(node["first_child"], d.merge[i]);
    // The merge array holds three columns of P - 1 entries: first child, second child and leaf
    // count. For 11 variables the second child of merge i is merge[i + 10].
    EXPECT_EQ(node["second_child"], d.merge[i + (P - 1)]);
    EXPECT_EQ(node["leaf_count"], d.merge[i + 2 * (P - 1)]);
    for (std::size_t c = 0; c < 9; ++c) EXPECT_TRUE(same(node[node_cols[c]], d.nodes[i + c * (P - 1)])) << node_cols[c];
    EXPECT_TRUE(same(node["coef_first_child"], d.coef[i]));
    EXPECT_TRUE(same(node["coef_second_child"], d.coef[i + (P - 1)]));
    // In weight the internal nodes follow the P leaves, so merge i is entry P + i.
    EXPECT_TRUE(same(node["weight"], d.weight[P + i]));
    EXPECT_TRUE(same(node["weight_squared"], d.weight[P + i + R]));
    std::vector<std::string> under;
    // Row P + i of leaflist lists the node's variables by number from 1, with 0 after the last: 3,
    // 7, 0 means names[2] and names[6]. The root holds all P variables and has no closing 0, so
    // the bound on j is needed as well.
    for (std::size_t j = 0; j < P && d.leaflist[P + i + j * R] != 0; ++j)
      under.push_back(t.names[static_cast<std::size_t>(d.leaflist[P + i + j * R] - 1)]);
    EXPECT_EQ(node["variables"], json(under));
  }
  EXPECT_TRUE(same(doc["variance_totals"]["lost_by_merges"], d.tot[0]));
  EXPECT_TRUE(same(doc["variance_totals"]["root_lambda1"], d.tot[1]));
  EXPECT_TRUE(same(doc["variance_totals"]["trace"], d.tot[2]));
  EXPECT_EQ(doc["walk_order"]["leaf_nodes"], json(d.leaforder));
  // The JSON list leaves out the last entry of nodeorder, so the range ends one before it.
  EXPECT_EQ(doc["walk_order"]["internal_nodes"], json(std::vector<std::int32_t>(d.nodeorder.begin(), d.nodeorder.end() - 1)));
  for (std::size_t c = 0; c < P; ++c) {
    const json& part = doc["partitions"][c];
    // The partitions here run from many clusters to few: index 0 has 11 clusters and index 10 has
    // one.
    EXPECT_EQ(part["clusters"], p - static_cast<std::int32_t>(c));
    std::vector<std::int32_t> walk, listed;
    for (std::size_t j = 0; j < P; ++j) {
      EXPECT_EQ(part["cluster_of"][t.names[j]], d.part[j + c * P]);
      walk.push_back(d.partord[j + c * P]);
      // Column c of clusord has room for P entries, but only the clusters of that partition fill
      // it. The zeros in the rest are padding and do not appear in the JSON.
      if (d.clusord[j + c * P] != 0) listed.push_back(d.clusord[j + c * P]);
    }
    EXPECT_EQ(part["cluster_of_in_walk_order"], json(walk));
    EXPECT_EQ(part["clusters_in_walk_order"], json(listed));
  }
  // The member array has one row per variable and 21 columns, as many as there are leaves and
  // internal nodes together. Its entries are compared exactly, with no tolerance.
  for (std::size_t v = 0; v < P; ++v)
    for (std::int32_t c = 0; c < r; ++c)
      EXPECT_EQ(doc["membership"]["values"][v][static_cast<std::size_t>(c)], d.member[v + static_cast<std::size_t>(c) * P]);
  // The row count passed here is also the stride through the library's array, so swapping the two
  // sizes would read the wrong elements as well as fail the shape checks.
  expect_matrix(doc["components"]["scores"], d.comp, N, S, "scores");
  expect_matrix(doc["components"]["variable_covariance"], d.vcov, P, S, "vcov");
  expect_matrix(doc["components"]["scaled_loadings"], d.vload, P, S, "vload");
  expect_matrix(doc["components"]["covariance"], d.ccov, S, S, "ccov");
  expect_matrix(doc["components"]["correlation"], d.ccor, S, S, "ccor");
}

TEST_F(BundledTable, ReportShowsTheDendrogramAndTheSuggestedClusters) {
  const test::Run run = run_tool({});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string& out = run.out;
  EXPECT_NE(out.find("Data: mtcars.csv (bundled table), 32 rows, 11 variables\n"), std::string::npos) << out;
  EXPECT_NE(out.find("note: column 1 has no name"), std::string::npos);

  // Dendrogram: the leaves appear in walk order, one per row.
  const std::size_t dendro = out.find("Dendrogram:");
  const std::size_t merges = out.find("Merges in the order made");
  ASSERT_NE(dendro, std::string::npos);
  ASSERT_NE(merges, std::string::npos);
  std::size_t at = dendro;
  for (std::int32_t leaf : direct_->leaforder) {
    const std::string& name = table_->names[static_cast<std::size_t>(leaf - 1)];
    // The search goes on from the previous leaf, so a name found only above it counts as missing.
    // The spaces around the name keep it from matching inside a longer word.
    at = out.find("  " + name + " ", at);
    // A failed search gives npos, the largest value of its type, so this one comparison catches
    // both a missing leaf and one found only after the dendrogram.
    ASSERT_LT(at, merges) << name << " out of walk order";
  }

  // The suggested cut: its clusters as the JSON lists them, each variable
  // on exactly one side line of the partition.
  const json doc = json::parse(run_tool({"--json", "-"}).out);
  const auto k = doc["chosen_partition"]["k"].get<int>();
  // No -k was passed, so the JSON must say that the number of clusters was not given.
  EXPECT_EQ(doc["chosen_partition"]["given"], false);
  const std::size_t part = out.find("Partition into " + std::to_string(k) + " clusters (suggested");
  ASSERT_NE(part, std::string::npos) << out;
  const std::string section = out.substr(part);
  EXPECT_EQ(count_of(section, "  Cluster "), static_cast<std::size_t>(k));
  for (const auto& cl : doc["chosen_partition"]["clusters"]) {
    const int node = cl["node"].get<int>();
    std::string head = "(";
    // A merged cluster is headed by its node and a single variable by its name, as in "(node 15):
    // 3 variable" or "(qsec): 1 variable". Stopping before the plural ending lets one pattern fit
    // both.
    head.append(node > table_->p ? "node " + std::to_string(node) : table_->names[static_cast<std::size_t>(node - 1)]);
    head.append("): ").append(std::to_string(cl["variables"].size())).append(" variable");
    EXPECT_NE(section.find(head), std::string::npos) << head;
  }
  std::vector<std::string> listed;
  std::istringstream lines(section);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t colon = line.find("side ");
    // Keeps only lines where a colon and a space follow the word "side"; the position held in
    // colon is that of the word, not of the colon.
    if (colon == std::string::npos || line.find(": ", colon) == std::string::npos) continue;
    std::stringstream items(line.substr(line.find(": ", colon) + 2));
    // Splits the text after the colon at commas and drops the leading blanks, so "mpg, vs" gives
    // mpg and vs.
    for (std::string item; std::getline(items, item, ',');) listed.push_back(item.substr(item.find_first_not_of(' ')));
  }
  // The sides list variables by cluster and the table by column, so both lists are sorted first.
  // Equality then means that each variable appears exactly once: a repeated or missing name
  // changes the list.
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> names = table_->names;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(listed, names);

  const test::Run three = run_tool({"-k", "3"});
  ASSERT_EQ(three.status, 0);
  // The heading says whether k was chosen by the user or suggested, so both wordings are checked.
  EXPECT_NE(three.out.find("Partition into 3 clusters (chosen with -k)"), std::string::npos);
  EXPECT_EQ(count_of(three.out.substr(three.out.find("Partition into")), "  Cluster "), 3u);
}

TEST_F(BundledTable, SvgIsWellFormedWithOneLabelPerVariable) {
  test::TempDir dir;
  const auto svg = (dir / "tree.svg").string();
  const test::Run run = run_tool({"--svg", svg, "-q"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Checked before the labels are taken out, so that broken XML is reported as such.
  const test::Run lint = test::run_command("xmllint", {"--noout", svg});
  EXPECT_EQ(lint.status, 0) << lint.err;
  const test::Run labels =
      test::run_command("xmllint", {"--xpath", "//*[local-name()='text'][@class='leaf']/text()", svg});
  std::vector<std::string> got;
  std::istringstream in(labels.out);
  for (std::string line; std::getline(in, line);) got.push_back(line);
  // XPath gives the nodes in document order, so the labels must be written in the order of the
  // table's columns, not in walk order. The names are selected by local-name() because SVG
  // elements belong to a namespace, where a plain element name would match nothing.
  EXPECT_EQ(got, table_->names);
}

TEST_F(BundledTable, CsvTablesReadBackToTheSameNumbers) {
  test::TempDir dir;
  const test::Run run = run_tool({"--csv", (dir / "tables").string(), "-q"});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* f : {"variables.csv", "nodes.csv", "covariance.csv", "correlation.csv", "partitions.csv",
                        "membership.csv", "components.csv", "loadings.csv"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "tables" / f)) << f;
  }
  std::istringstream in(test::slurp(dir / "tables" / "correlation.csv"));
  std::string line;
  std::getline(in, line);
  // The column names are written without quotes; only the empty corner cell has them.
  EXPECT_EQ(line, "\"\",mpg,cyl,disp,hp,drat,wt,qsec,vs,am,gear,carb");
  const auto P = static_cast<std::size_t>(table_->p);
  for (std::size_t i = 0; i < P; ++i) {
    ASSERT_TRUE(std::getline(in, line));
    std::stringstream cells(line);
    std::string cell;
    // Takes the row label off first, so the loop below starts at the first number.
    std::getline(cells, cell, ',');
    EXPECT_EQ(cell, table_->names[i]);
    for (std::size_t j = 0; j < P; ++j) {
      std::getline(cells, cell, ',');
      // The CSV gives a matrix row by row and the library's array runs down the columns, hence i +
      // j * P. Equal bits hold only if the text carries enough digits to restore each double.
      EXPECT_TRUE(mvtest::same_bits(std::stod(cell), direct_->cor[i + j * P])) << i << "," << j << " " << cell;
    }
  }
}

}  // namespace
}  // namespace mvcli
