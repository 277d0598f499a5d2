// From records to the numeric table: which columns are variables, numbers,
// missing cells, and every refusal with its place and status.
#include "data_table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "failure.hpp"

namespace mvcli {
namespace {

// Feeds small CSV texts to read_table through one helper and compares the DataSet that comes back,
// or the Failure thrown, with values worked out by hand. Accepted tables are checked by column
// names, values, row labels, source lines and notes. Refused ones are checked by a fragment of the
// message and, in the last test, by the status too. The number and missing-marker tests call
// parse_number and is_missing directly, with no table around them. Each table is read under the
// source name t.csv, so that name appears in the expected messages.
DataSet build(const std::string& text, const ColumnRequest& request = {}) {
  return read_table(text, 0, request, "t.csv");
}

// Matches by substring, so a test pins only the part of a note it cares about. An empty list of
// notes gives false.
bool mentions(const std::vector<std::string>& notes, const std::string& part) {
  for (const auto& n : notes)
    if (n.find(part) != std::string::npos) return true;
  return false;
}

TEST(ParseNumber, AcceptsNumbersOnly) {
  struct Case {
    const char* cell;
    bool decimal_comma;
    bool ok;
    double value;
  };
  // A number too small for a double, 1e-400, counts as a number and becomes 0. With a decimal
  // comma the point is no thousands separator, so 1.000,5 is refused rather than read as 1000.5.
  const std::vector<Case> cases = {
      {"1", false, true, 1.0},          {" -2.5 ", false, true, -2.5},
      {"+3e2", false, true, 300.0},     {".5", false, true, 0.5},
      {"-.5", false, true, -0.5},       {"1e-400", false, true, 0.0},
      {"1,5", true, true, 1.5},         {"1,5", false, false, 0},
      {"1.000,5", true, false, 0},      {"abc", false, false, 0},
      {"1x", false, false, 0},          {"inf", false, false, 0},
      {"nan", false, false, 0},         {"-", false, false, 0},
      {"0x10", false, false, 0},        {"", false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    // No case expects -99, so a parser that returned true without writing its result would fail
    // the value check.
    double v = -99.0;
    EXPECT_EQ(parse_number(c.cell, c.decimal_comma, v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
  const std::string long_comma = std::string(70, '1') + ",5";  // longer than any short buffer
  double v = 0.0;
  ASSERT_TRUE(parse_number(long_comma, true, v));
  // The same digits with a point go through std::stod, so the comma form must give exactly the
  // same double.
  EXPECT_EQ(v, std::stod(std::string(70, '1') + ".5"));
  // Overflow still parses as a number and yields infinity, unlike the word inf above. Refusing it
  // is left to the table, as the 1e999 cases further down show.
  ASSERT_TRUE(parse_number("1e999", false, v));
  EXPECT_TRUE(std::isinf(v));
}

TEST(DataTable, MissingMarkers) {
  for (const char* cell : {"", "  ", "NA", "na", "N/A", "NaN", "nan"}) EXPECT_TRUE(is_missing(cell)) << cell;
  // The whole cell must be a marker: NAN1 only starts with one. A lone dash is neither missing nor
  // a number.
  for (const char* cell : {"0", "NAN1", "none", "-"}) EXPECT_FALSE(is_missing(cell)) << cell;
}

TEST(DataTable, RowNameColumnAndTextColumnsAreLeftOutWithNotes) {
  const DataSet d = build(
      "\"\",\"x\",\"kind\",\"y\"\n"
      "\"car a\",1,\"big\",10\n"
      "\"car b\",2,\"small\",30\n"
      "\"car c\",4,\"big\",20\n");
  EXPECT_EQ(d.n, 3);
  EXPECT_EQ(d.p, 2);
  EXPECT_EQ(d.names, (std::vector<std::string>{"x", "y"}));
  // The value of row i in column j sits at i + j * n, counted from 0: y of car b is at 1 + 1 * 3 =
  // 4, which holds 30.
  EXPECT_EQ(d.x, (std::vector<double>{1, 2, 4, 10, 30, 20}));  // column-major
  EXPECT_EQ(d.row_labels, (std::vector<std::string>{"car a", "car b", "car c"}));
  EXPECT_EQ(d.lines, (std::vector<long>{2, 3, 4}));
  EXPECT_EQ(d.skipped, (std::vector<std::string>{"kind"}));
  EXPECT_TRUE(mentions(d.notes, "column 1 has no name"));
  EXPECT_TRUE(mentions(d.notes, "column \"kind\" is not numeric (line 2 holds \"big\")"));
}

TEST(DataTable, ColumnsAreChosenAndDroppedByName) {
  const std::string text = "a,b,c,d\n1,5,9,0\n2,7,8,1\n3,6,7,3\n";
  // The request holds the columns to keep, the columns to drop and whether incomplete rows go.
  // Kept columns come out in the order asked for, here c before a.
  DataSet d = build(text, ColumnRequest{{"c", "a"}, {}, false});
  EXPECT_EQ(d.names, (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(d.x, (std::vector<double>{9, 8, 7, 1, 2, 3}));
  d = build(text, ColumnRequest{{}, {"b", "d"}, false});
  EXPECT_EQ(d.names, (std::vector<std::string>{"a", "c"}));
  // With no unnamed first column the labels are made up, and they count data rows from 1, not file
  // lines.
  EXPECT_EQ(d.row_labels, (std::vector<std::string>{"row 1", "row 2", "row 3"}));
}

TEST(DataTable, DropIncompleteLeavesOutRowsWithMissingCellsInChosenColumns) {
  const std::string text = "a,b,note\n1,2,\nNA,3,x\n4,,y\n5,7,z\n6,1,\n";
  const DataSet d = build(text, ColumnRequest{{}, {}, true});
  EXPECT_EQ(d.n, 3);
  EXPECT_EQ(d.x, (std::vector<double>{1, 5, 6, 2, 7, 1}));
  EXPECT_EQ(d.lines, (std::vector<long>{2, 5, 6}));
  EXPECT_EQ(d.dropped_lines, (std::vector<long>{3, 4}));
  EXPECT_TRUE(mentions(d.notes, "2 rows with missing cells left out (lines 3, 4)"));
}

// The values of the chosen columns and kept rows, whichever order the
// columns are named in and whichever rows are dropped: the table is
// compacted in its own block when the columns keep their file order, and
// copied out when they do not.
TEST(DataTable, ValuesFollowTheChosenColumnsAndKeptRows) {
  const std::string text = "a,b,c,d\n1,5,9,0\n2,NA,8,1\n3,6,7,3\n4,8,,2\n";
  struct Case {
    std::vector<std::string> keep;
    std::vector<double> x;
    std::vector<long> lines;
  };
  const std::vector<Case> cases = {
      {{"a", "b", "d"}, {1, 3, 4, 5, 6, 8, 0, 3, 2}, {2, 4, 5}},
      {{"d", "a"}, {0, 1, 3, 2, 1, 2, 3, 4}, {2, 3, 4, 5}},
      {{"c", "b"}, {9, 7, 5, 6}, {2, 4}},
      {{"b", "d"}, {5, 6, 8, 0, 3, 2}, {2, 4, 5}},
  };
  for (const auto& c : cases) {
    // The first two names tell the cases apart; a new case needs at least two columns for this
    // line.
    SCOPED_TRACE(c.keep[0] + c.keep[1]);
    const DataSet d = build(text, ColumnRequest{c.keep, {}, true});
    EXPECT_EQ(d.x, c.x);
    EXPECT_EQ(d.lines, c.lines);
  }
}

// A refusal quotes its cell as the file holds it, found again after quoted
// fields that span lines; and a fault of the CSV syntax anywhere in the file
// is reported before the faults of the table's shape.
TEST(DataTable, RefusalsQuoteTheirCellAndKeepTheirPrecedence) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\"\",c,d\n\"two\nlines\",1,2\nr,3,\" 1e999 \"\ns,4,5\n", "line 4, column \"d\": \" 1e999 \" is beyond the range"},
      {"a,b\n1,2\n3,\" NA \"\n", "line 3, column \"b\": missing value \" NA \""},
      {"a,b\n1,2,3\n\"x\"y,1\n", "line 3, field 1: text after the closing quote"},
      {"a,a\n1,2,3\n", "the column name \"a\" appears twice"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    try {
      build(text);
      ADD_FAILURE() << "accepted";
    } catch (const Failure& f) {
      EXPECT_NE(std::string(f.what()).find(message), std::string::npos) << f.what();
    }
  }
}

TEST(DataTable, SemicolonFilesMayUseDecimalCommas) {
  // The semicolon separates the fields, which frees the comma for decimals; plain integers and
  // exponents still parse beside them, so -1e1 gives -10.
  const DataSet d = build("a;b\n1,5;2\n2,25;-1e1\n");
  EXPECT_EQ(d.x, (std::vector<double>{1.5, 2.25, 2, -10}));
}

// One table that must be refused. The cases fill it by position, so the order of the members
// matters.
struct Refusal {
  const char* what;
  std::string text;
  ColumnRequest request;
  int status;
  std::string message;
};

TEST(DataTable, RefusesUnusableTablesWithPlaceAndStatus) {
  // Faults of the table's shape give kMalformed, wrong column requests kUsage, and well-formed
  // tables that cannot be analysed kUnusable. A text cell in a column that also holds numbers is
  // refused, whereas an all-text column is refused only when asked for by name. Constancy is
  // judged on values, so 2 and 2.0 are equal.
  const std::vector<Refusal> cases = {
      {"ragged row", "a,b,c\n1,2,3\n4,5\n", {}, kMalformed,
       "t.csv: line 3: 2 fields where the header has 3 (delimiter: comma)"},
      {"duplicate name", "a,b,a\n1,2,3\n4,5,6\n", {}, kMalformed,
       "the column name \"a\" appears twice (columns 1 and 3)"},
      {"unnamed column after the first", "a,,c\n1,2,3\n4,5,6\n", {}, kMalformed,
       "line 1: column 2 of the header has no name"},
      {"text cell among numbers", "a,b\n1,2\n3,oops\n5,6\n", {}, kUnusable,
       "t.csv: line 3, column \"b\": \"oops\" is not a number, though other cells of the column "
       "are numbers; correct it, or leave the column out with --drop \"b\""},
      {"infinite cell", "a,b\n1,2\n3,-Inf\n5,6\n", {}, kUnusable,
       "line 3, column \"b\": \"-Inf\" is infinite"},
      {"number beyond double", "a,b\n1,2\n3,1e999\n5,6\n", {}, kUnusable,
       "line 3, column \"b\": \"1e999\" is beyond the range of double precision"},
      {"missing cell", "a,b\n1,2\n3,NA\n5,6\n", {}, kUnusable,
       "line 3, column \"b\": missing value \"NA\"; leave out incomplete rows with --drop-incomplete"},
      {"empty cell", "a,b\n1,2\n,4\n5,6\n", {}, kUnusable, "line 3, column \"a\": missing value \"\""},
      {"named text column", "a,b,s\n1,2,x\n3,4,y\n", {{"a", "s"}, {}, false}, kUnusable,
       "line 2, column \"s\": \"x\" is not a number"},
      {"unknown column name", "a,b\n1,2\n3,4\n", {{"a", "zz"}, {}, false}, kUsage,
       "no column named \"zz\" in t.csv; its columns are: a, b"},
      {"unknown dropped column", "a,b\n1,2\n3,4\n", {{}, {"zz"}, false}, kUsage,
       "no column named \"zz\""},
      {"column named twice", "a,b\n1,2\n3,4\n", {{"a", "a"}, {}, false}, kUsage,
       "column \"a\" is named twice"},
      {"one numeric column", "a,s\n1,x\n2,y\n", {}, kUnusable,
       "t.csv: 1 numeric column (\"a\"); the analysis needs at least 2 (not numeric: s)"},
      {"no numeric column", "s,t\nx,y\n", {}, kUnusable, "0 numeric columns"},
      {"header only", "a,b\n", {}, kUnusable, "t.csv: no data rows below the header; the analysis needs at least 2"},
      {"one row", "a,b\n1,2\n", {}, kUnusable, "t.csv: 1 complete data row; the analysis needs at least 2"},
      {"one complete row left", "a,b\n1,2\nNA,3\n", {{}, {}, true}, kUnusable, "1 complete data row"},
      {"constant column", "a,b,c\n1,2,3\n4,2,5\n6,2.0,1\n", {}, kUnusable,
       "column \"b\" of t.csv is constant (every row holds 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      build(c.text, c.request);
      // Reached only if nothing was thrown. It records the failure without ending the test, so the
      // remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const Failure& f) {
      EXPECT_EQ(f.status(), c.status);
      EXPECT_NE(std::string(f.what()).find(c.message), std::string::npos) << f.what();
    }
  }
}

// A record of plain numbers is read straight from the text, any other by
// the general path: the same cells give the same bits either way. Each
// number is written twice, once in a plain record and once in a record a
// blank sends to the general path.
TEST(DataTable, PlainRecordsReadAsTheGeneralPathDoes) {
  const std::vector<std::string> numbers = {"0.1",
                                            "-0",
                                            "7.",
                                            ".5",
                                            "-.5",
                                            "1e308",
                                            "4.9e-324",
                                            "1e-320",
                                            "2.2250738585072011e-308",
                                            "9007199254740993",
                                            "123456789012345678901234567890.5",
                                            "0.30000000000000004441",
                                            "-1.5E+3",
                                            "000123.4500"};
  for (const bool comma : {false, true}) {
    SCOPED_TRACE(comma ? "decimal commas" : "decimal points");
    std::string text = comma ? "a;b\n" : "a,b\n";
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      std::string cell = numbers[i];
      if (comma && cell.find('.') != std::string::npos) cell[cell.find('.')] = ',';
      const std::string other = std::to_string(i);
      const char* delimiter = comma ? ";" : ",";
      text += cell + delimiter + other + "\n";        // plain
      text += " " + cell + delimiter + other + "\n";  // general: a blank before a cell
    }
    const DataSet d = read_table(text, 0, {}, "t.csv", false, 1);
    ASSERT_EQ(d.n, static_cast<std::int64_t>(2 * numbers.size()));
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      SCOPED_TRACE(numbers[i]);
      std::uint64_t plain = 0, general = 0;
      std::memcpy(&plain, &d.x[2 * i], sizeof plain);
      std::memcpy(&general, &d.x[2 * i + 1], sizeof general);
      EXPECT_EQ(plain, general);
      EXPECT_EQ(d.x[2 * i], std::strtod(numbers[i].c_str(), nullptr));
    }
    // 4.9e-324, 1e-320 and 2.2250738585072011e-308 (just below the least
    // normal double) in both forms; the first is named.
    EXPECT_TRUE(mentions(d.notes, "line 14, column \"a\": \"4" + std::string(comma ? "," : ".") +
                                      "9e-324\" is closer to zero than double precision holds"));
    EXPECT_TRUE(mentions(d.notes, "(6 such cells)"));
  }
}

// A table large enough to be read in eight stretches of several kilobytes:
// cells[i][j] is row i (line i + 2) and column j, edited by each case before
// it is written out.
struct BigTable {
  std::vector<std::string> names{"a", "b", "c", "d"};
  std::vector<std::vector<std::string>> cells;
  char delimiter = ',';
  std::string line_end = "\n";

  BigTable() {
    char buffer[32];
    for (int i = 0; i < 3000; ++i) {
      cells.emplace_back();
      for (int j = 0; j < 4; ++j) {
        std::snprintf(buffer, sizeof buffer, "%.6f", ((i * 37 + j * 101) % 1009) / 7.0 - 50.0);
        cells.back().push_back(buffer);
      }
    }
  }
  std::string text() const {
    std::string out;
    for (std::size_t j = 0; j < names.size(); ++j) {
      if (j > 0) out += delimiter;
      out += names[j];
    }
    out += line_end;
    for (const auto& row : cells) {
      for (std::size_t j = 0; j < row.size(); ++j) {
        if (j > 0) out += delimiter;
        out += row[j];
      }
      out += line_end;
    }
    return out;
  }
};

// What a read gives, refusal or table, in a form two reads compare by:
// the values by their bits, every note in its order.
std::string outcome(const std::string& text, const ColumnRequest& request, bool decimal_comma,
                    int threads) {
  try {
    const DataSet d = read_table(text, 0, request, "t.csv", decimal_comma, threads);
    std::string out = std::to_string(d.n) + "x" + std::to_string(d.p) + "\n";
    for (const auto& name : d.names) out += "name " + name + "\n";
    for (const auto& note : d.notes) out += "note " + note + "\n";
    for (const auto& s : d.skipped) out += "skipped " + s + "\n";
    for (long line : d.dropped_lines) out += "dropped " + std::to_string(line) + "\n";
    for (std::size_t i = 0; i < d.lines.size(); ++i)
      out += std::to_string(d.lines[i]) + " " + d.row_labels[i] + "\n";
    for (double v : d.x) {
      std::uint64_t bits = 0;
      std::memcpy(&bits, &v, sizeof bits);
      out += std::to_string(bits) + "\n";
    }
    return out;
  } catch (const Failure& f) {
    return "refused " + std::to_string(f.status()) + ": " + f.what();
  }
}

// The body of a large table is read in stretches side by side: for every
// thread count the table, its notes and its refusals are those of one
// walk. In each case the fault or first that decides the outcome sits past
// the first stretch, and a later one of the same kind follows it, so a
// stretch that reported its own first, or rows counted from its own start,
// would show.
TEST(DataTable, ThreadsReadTheSameTableNotesAndRefusals) {
  struct Case {
    const char* what;
    std::function<void(BigTable&)> edit;
    ColumnRequest request;
    bool decimal_comma;
    std::string expected;  // part of the outcome, placed by the edit itself
  };
  const auto set = [](BigTable& t, int row, int column, const std::string& cell) {
    t.cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = cell;
  };
  const std::vector<Case> cases = {
      {"plain table", [](BigTable&) {}, {}, false, "3000x4"},
      {"text cells",
       [&](BigTable& t) { set(t, 2100, 1, "oops"), set(t, 2900, 1, "late"); },
       {},
       false,
       "line 2102, column \"b\": \"oops\" is not a number, though"},
      {"text column",
       [&](BigTable& t) {
         for (auto& row : t.cells) row[3] = "w" + row[3];
       },
       {},
       false,
       "note column \"d\" is not numeric (line 2 holds"},
      {"missing cells",
       [&](BigTable& t) { set(t, 1700, 2, "NA"), set(t, 2600, 0, ""); },
       {},
       false,
       "line 1702, column \"c\": missing value \"NA\""},
      {"missing cells dropped",
       [&](BigTable& t) { set(t, 1700, 2, "NA"), set(t, 2600, 0, ""); },
       {{}, {}, true},
       false,
       "2 rows with missing cells left out (lines 1702, 2602)"},
      {"tiny cells",
       [&](BigTable& t) {
         set(t, 1900, 3, "1e-320"), set(t, 2800, 0, "1e-400"), set(t, 2999, 1, "-0.0");
       },
       {},
       false,
       "line 1902, column \"d\": \"1e-320\" is closer to zero than double precision "
       "holds and is read as 1e-320 (2 such cells)"},
      {"beyond double",
       [&](BigTable& t) { set(t, 2200, 1, "1e999"), set(t, 2500, 0, "-1e400"); },
       {},
       false,
       "line 2202, column \"b\": \"1e999\" is beyond the range"},
      {"ragged rows",
       [&](BigTable& t) {
         t.cells[2300].pop_back();
         t.cells[2700].push_back("1");
       },
       {},
       false,
       "line 2302: 3 fields where the header has 4"},
      {"header fault before ragged rows",
       [&](BigTable& t) {
         t.names[2] = "a";
         t.cells[2300].pop_back();
       },
       {},
       false,
       "the column name \"a\" appears twice"},
      {"blank lines and CR LF",
       [&](BigTable& t) {
         t.line_end = "\r\n";
         set(t, 800, 3, "1.5" + t.line_end), set(t, 2000, 3, "2.5" + t.line_end + "  ");
         set(t, 2400, 1, "x");  // two blank lines above: line 2404
       },
       {},
       false,
       "line 2404, column \"b\": \"x\" is not a number"},
      {"cells the plain path leaves alone",
       [&](BigTable& t) {
         set(t, 1500, 0, " 4.25 "), set(t, 2500, 1, "+3"), set(t, 2600, 2, "7e");
       },
       {},
       false,
       "line 2602, column \"c\": \"7e\" is not a number"},
      {"a quote: one stretch",
       [&](BigTable& t) { set(t, 2500, 2, "\"12\n3\""), set(t, 2700, 2, "\"4\""); },
       {},
       false,
       "line 2502, column \"c\": \"12\\n3\" is not a number"},
      {"decimal marks",
       [&](BigTable& t) {
         t.delimiter = ';';
         for (auto& row : t.cells)
           for (auto& cell : row) cell[cell.find('.')] = ',';
         set(t, 2300, 0, "1.5"), set(t, 2800, 0, "2.5");
       },
       {},
       false,
       "holds \"1.5\" with a decimal point"},
      {"grouped points",
       [&](BigTable& t) {
         for (std::size_t i = 0; i < t.cells.size(); ++i) t.cells[i][2] = std::to_string(i % 977);
         set(t, 2300, 2, "1.234"), set(t, 2800, 2, "5.678");
       },
       {},
       true,
       "cells such as \"1.234\" (line 2302) may be thousands"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BigTable table;
    c.edit(table);
    const std::string text = table.text();
    const std::string one = outcome(text, c.request, c.decimal_comma, 1);
    EXPECT_NE(one.find(c.expected), std::string::npos) << one.substr(0, 400);
    for (int threads : {2, 3, 8})
      EXPECT_EQ(outcome(text, c.request, c.decimal_comma, threads), one) << threads;
  }
}

// Row labels with the body split: the first label that is not UTF-8 is
// named, though a later stretch holds another, and every label stays with
// its row.
TEST(DataTable, ThreadsKeepRowLabelsAndTheirNote) {
  BigTable table;
  table.names[0] = "";
  // (Appended in two steps: g++ 12 warns falsely about "r" + to_string.)
  for (std::size_t i = 0; i < table.cells.size(); ++i) {
    table.cells[i][0] = "r";
    table.cells[i][0] += std::to_string(i);
  }
  table.cells[1600][0] = "caf\xe9";
  table.cells[2900][0] = "na\xefve";
  const std::string text = table.text();
  const std::string one = outcome(text, {}, false, 1);
  EXPECT_NE(one.find("(line 1602: \"caf\xc3\xa9\")"), std::string::npos) << one.substr(0, 400);
  EXPECT_NE(one.find("\n2999 r2997\n"), std::string::npos);
  for (int threads : {2, 3, 8}) EXPECT_EQ(outcome(text, {}, false, threads), one) << threads;
}

}  // namespace
}  // namespace mvcli
