// Columns far from zero for their spread, through the program: the shared
// fixture's table moved by 1e8 and 1e12 times each column's spread, and a
// column that differs from 1e8 in one row. The moved tables are exact
// translations of the table, so they must give its correlations (to 1e-9
// of the exact ones in the fixture), its standardised values, scores and
// partitions, and its means plus the offsets. A table near zero goes to
// the library as read: every number has the library's bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/analysis.hpp"
#include "support/support.hpp"
#include "tool_support.hpp"

namespace mvcli {
namespace {

using nlohmann::json;
using test::run_tool;

// Parsed on the first call and kept until the program ends, so the tests can hold references into
// it. It is const, and reading a missing key of a const json object with [] is undefined, so every
// key used below must be in the file.
const json& fixture() {
  static const json doc =
      json::parse(test::slurp(std::string(MV_SOURCE_DIR) + "/tests/fixtures/offset_columns.json"));
  return doc;
}

using Rows = std::vector<std::vector<double>>;

// Adds offset[j] to each cell of column j, so offset needs at least as many entries as a row has
// cells. With zeros it only converts the rows to doubles.
Rows moved(const json& rows, const std::vector<double>& offset) {
  Rows out;
  for (const auto& row : rows) {
    std::vector<double> cells;
    for (std::size_t j = 0; j < row.size(); ++j) cells.push_back(row[j].get<double>() + offset[j]);
    out.push_back(cells);
  }
  return out;
}

// Writes the names and cells without quoting, so a name must hold no comma, quote or line break.
std::string write_csv(const test::TempDir& dir, const std::string& file, const json& names,
                      const Rows& rows) {
  const std::string path = (dir / file).string();
  std::FILE* f = std::fopen(path.c_str(), "w");
  for (std::size_t j = 0; j < names.size(); ++j)
    std::fprintf(f, "%s%s", j ? "," : "", names[j].get<std::string>().c_str());
  std::fprintf(f, "\n");
  for (const auto& row : rows) {
    // 17 significant digits are enough for a double to read back as the same double; the bit
    // comparisons depend on this.
    for (std::size_t j = 0; j < row.size(); ++j) std::fprintf(f, "%s%.17g", j ? "," : "", row[j]);
    std::fprintf(f, "\n");
  }
  std::fclose(f);
  return path;
}

// The JSON report, parsed, and the text of the summaries file, which callers parse when they need
// the scores.
struct Analysed {
  json doc;
  std::string scores;
};

// Runs the tool twice on the same file with k = 2: the first run gives the report on standard
// output, the second writes the summaries beside the table. The checks are EXPECT because ASSERT
// cannot be used in a function that returns a value, so after a failed run the parse is still
// tried.
Analysed analyse_csv(const std::string& csv) {
  const std::string fixture_path = csv + ".summaries.json";
  const test::Run run = run_tool({csv, "-k", "2", "--json", "-", "--json-full"});
  EXPECT_EQ(run.status, 0) << run.err;
  const test::Run summaries = test::run_summaries_fixture(fixture_path, {csv, "-k", "2"});
  EXPECT_EQ(summaries.status, 0) << summaries.err;
  return {json::parse(run.out), test::slurp(fixture_path)};
}

// Flattens row by row: with c columns, the cell at row i, column j lands at i * c + j.
std::vector<double> values(const json& matrix) {
  std::vector<double> out;
  for (const auto& row : matrix["values"])
    for (const auto& v : row) out.push_back(v.get<double>());
  return out;
}

// The size check keeps the loop inside got. When it fails it leaves only this helper, and the
// calling test goes on.
void expect_close(const std::vector<double>& got, const std::vector<double>& want, double tol,
                  const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_NEAR(got[i], want[i], tol) << what << " [" << i << "]";
}

std::vector<double> flat(const json& rows) {
  std::vector<double> out;
  for (const auto& row : rows)
    for (const auto& v : row) out.push_back(v.get<double>());
  return out;
}

TEST(OffsetColumns, TableNearZeroKeepsTheLibrarysBits) {
  const json& fx = fixture();
  test::TempDir dir;
  const Rows rows = moved(fx["rows"], std::vector<double>(fx["names"].size(), 0.0));
  const Analysed got = analyse_csv(write_csv(dir, "base.csv", fx["names"], rows));
  EXPECT_FALSE(got.doc.contains("shift"));
  EXPECT_TRUE(got.doc["input"]["notes"].empty()) << got.doc["input"]["notes"];

  const auto n = static_cast<std::int32_t>(rows.size()),
             p = static_cast<std::int32_t>(rows[0].size());
  // The library takes its table column by column: row i of column j is at i + j * n.
  std::vector<double> x;
  for (std::int32_t j = 0; j < p; ++j)
    for (const auto& row : rows) x.push_back(row[static_cast<std::size_t>(j)]);
  mvtest::Analysis direct(n, p);
  direct.run(x.data());
  ASSERT_EQ(direct.ierr, 0);
  // The report's matrices are flattened by rows, the library's by columns, hence the two index
  // forms below. With n = 3 and p = 2, the standardised value at row 1, column 1 is z[3] but
  // direct.z[4].
  const std::vector<double> cor = values(got.doc["correlation"]),
                            z = values(got.doc["standardised"]);
  for (std::int32_t a = 0; a < p; ++a) {
    const auto name = fx["names"][static_cast<std::size_t>(a)].get<std::string>();
    EXPECT_TRUE(mvtest::same_bits(got.doc["mean"][name].get<double>(),
                                  direct.mean[static_cast<std::size_t>(a)]));
    for (std::int32_t b = 0; b < p; ++b)
      EXPECT_TRUE(mvtest::same_bits(cor[static_cast<std::size_t>(a * p + b)],
                                    direct.cor[static_cast<std::size_t>(a + b * p)]));
    for (std::int32_t i = 0; i < n; ++i)
      EXPECT_TRUE(mvtest::same_bits(z[static_cast<std::size_t>(i * p + a)],
                                    direct.z[static_cast<std::size_t>(i + a * n)]));
  }
}

TEST(OffsetColumns, MovedTablesGiveTheTablesOwnResults) {
  const json& fx = fixture();
  test::TempDir dir;
  const std::size_t p = fx["names"].size();
  const Analysed base = analyse_csv(
      write_csv(dir, "base.csv", fx["names"], moved(fx["rows"], std::vector<double>(p, 0.0))));
  const json base_summaries = json::parse(base.scores);
  const std::vector<double> exact_cor = flat(fx["statistics"]["correlation"]);
  for (const auto& c : fx["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const auto offset = c["offset"].get<std::vector<double>>();
    const Analysed got =
        analyse_csv(write_csv(dir, "moved.csv", fx["names"], moved(fx["rows"], offset)));
    const json& doc = got.doc;
    EXPECT_EQ(doc["input"]["notes"], json::array({c["note"]}));
    // Fatal, because the loop below reads entries of "shift".
    ASSERT_TRUE(doc.contains("shift"));
    for (std::size_t j = 0; j < p; ++j) {
      const auto name = fx["names"][j].get<std::string>();
      const bool shifted =
          std::find(c["shifted"].begin(), c["shifted"].end(), name) != c["shifted"].end();
      // A column has a nonzero shift exactly when the case lists it as shifted; the next line then
      // pins the value itself.
      EXPECT_EQ(doc["shift"][name].get<double>() != 0.0, shifted) << name;
      EXPECT_EQ(doc["shift"][name].get<double>(), c["shift"][j].get<double>()) << name;
      const double mean = fx["statistics"]["mean"][j].get<double>() + offset[j];
      const double var = fx["statistics"]["variance"][j].get<double>();
      // The first term allows for the rounding of a large mean: near 1e12 neighbouring doubles are
      // about 1.2e-4 apart, and 1e-15 * 1e12 = 1e-3 covers a few such steps. The second is
      // relative to the column's spread and takes over when the mean is small.
      EXPECT_NEAR(doc["mean"][name].get<double>(), mean,
                  1e-15 * std::fabs(mean) + 1e-9 * std::sqrt(var))
          << name;
      // Adding a constant leaves the variance alone, so no offset enters here.
      EXPECT_NEAR(doc["variance"][name].get<double>(), var, 1e-9 * var) << name;
    }
    expect_close(values(doc["correlation"]), exact_cor, 1e-9, "correlation");
    expect_close(values(doc["standardised"]), values(base.doc["standardised"]), 1e-9,
                 "standardised");
    for (std::size_t k = 0; k < p; ++k)
      EXPECT_EQ(doc["partitions"][k]["cluster_of"], base.doc["partitions"][k]["cluster_of"]) << k;
    // Scores of the analysed rows computed as for new rows: the shift must
    // be applied to the rows as well.
    const json summaries = json::parse(got.scores);
    expect_close(flat(summaries["scores"]["rows"]), flat(base_summaries["scores"]["rows"]), 1e-9,
                 "scores");
  }
}

TEST(OffsetColumns, ColumnOneAboveAHugeConstantIsAnalysed) {
  const json& nc = fixture()["near_constant"];
  test::TempDir dir;
  const Rows rows = moved(nc["rows"], {0.0, 0.0});
  const Analysed got = analyse_csv(write_csv(dir, "near.csv", nc["names"], rows));
  EXPECT_EQ(got.doc["input"]["notes"], json::array({nc["note"]}));
  // Minus its median 1e8 the column is 0, 0, 0, 1: exact statistics.
  EXPECT_EQ(got.doc["mean"]["x"].get<double>(), 100000000.25);
  // The divisor is n, not n - 1: around the mean 0.25 the squares sum to 3 * 0.0625 + 0.5625 =
  // 0.75, and 0.75 / 4 = 0.1875.
  EXPECT_EQ(got.doc["variance"]["x"].get<double>(), 0.1875);
  expect_close(values(got.doc["correlation"]), flat(nc["statistics"]["correlation"]), 1e-9,
               "correlation");
}

TEST(OffsetColumns, NoteNamesTenColumnsAndCountsTheRest) {
  const json& many = fixture()["many_columns"];
  test::TempDir dir;
  const Analysed got = analyse_csv(
      write_csv(dir, "many.csv", many["names"], moved(many["rows"], std::vector<double>(12, 0.0))));
  EXPECT_EQ(got.doc["input"]["notes"], json::array({many["note"]}));
  // Goes through the report's own shift entries, not the names in the note, so columns that the
  // note only counts are checked too.
  for (const auto& [name, shift] : got.doc["shift"].items())
    EXPECT_NE(shift.get<double>(), 0.0) << name;
}

}  // namespace
}  // namespace mvcli
