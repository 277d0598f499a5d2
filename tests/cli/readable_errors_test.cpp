// Inputs and options a user gets wrong, each answered with what is wrong and
// what to do: files that are not text tables, numbers with the other
// decimal mark, -k that is not a whole number, an empty output path, and
// names that would send control characters through a Newick tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tool_support.hpp"

namespace mvcli {
namespace {

using nlohmann::json;
using test::run_tool;
using namespace std::string_literals;

// good.csv's first two columns as UTF-16: every ASCII byte followed (LE) or
// preceded (BE) by a zero.
std::string utf16(const std::string& text, bool little_endian) {
  std::string out;
  for (char c : text) out += little_endian ? std::string{c, '\0'} : std::string{'\0', c};
  return out;
}

struct Case {
  const char* what;
  std::string content;               // the input file
  std::vector<std::string> options;  // after the file
  int status;
  std::string said;               // on standard error
  std::string not_said = "\x01";  // never on standard error
};

TEST(ReadableErrors, EachMistakeIsNamedWithWhatToDo) {
  const std::string table = "x1,x2\n1.5,2.0\n2.5,2.9\n3.0,4.1\n4.5,4.4\n";
  const std::string utf16_said =
      "the file is UTF-16 text (it starts with a UTF-16 byte order mark), not a "
      "delimited text table; save it as UTF-8";
  const std::string hint =
      "looks like a number with a decimal comma: read such cells with --decimal-comma";
  const std::vector<Case> cases = {
      {"UTF-16, little-endian", "\xFF\xFE"s + utf16(table, true), {}, 5, utf16_said},
      {"UTF-16, big-endian", "\xFE\xFF"s + utf16(table, false), {}, 5, utf16_said},
      {"UTF-16 without a mark",
       utf16(table, true),
       {},
       5,
       "looks like UTF-16 text (every other byte is zero)"},
      {"UTF-32", "\xFF\xFE\0\0"s + "x\0\0\0"s, {}, 5, "the file is UTF-32 text"},
      {"gzip",
       "\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03"s + "\xAB\xCD",
       {},
       5,
       "the file is gzip-compressed, not a delimited text table; decompress it first (gunzip)"},
      {"a workbook",
       "PK\x03\x04\x14\x00"s,
       {},
       5,
       "a zip archive (a spreadsheet workbook such as .xlsx is one)"},
      // Semicolon files: a comma is the decimal mark.
      {"both decimal marks in one column",
       "a;b\n1,5;1\n2,5;2\n3.5;4\n4;3\n",
       {},
       6,
       "line 2, column \"a\": \"1,5\" has a decimal comma, but line 4 holds \"3.5\" with a decimal "
       "point; "
       "a column must use one decimal mark"},
      {"thousands with a point beside whole numbers",
       "a;b\n1,5;1.234\n2,5;987\n3,5;12\n4;3\n",
       {"-q"},
       0,
       "note: column \"b\": cells such as \"1.234\" (line 2) may be thousands written with a "
       "point, beside "
       "whole numbers such as \"987\" (line 3); they are read with the point as the decimal mark"},
      {"three decimals beside other decimals",
       "a;b\n1,5;1.234\n2,5;0.5\n3,5;12\n4;3\n",
       {"-q"},
       0,
       "",
       "thousands"},
      // Tab and comma files: a comma is not, unless asked.
      {"decimal commas in a tab file",
       "a\tb\tc\n1,5\t1\t3\n2,5\t9\t4\n3,5\t12\t1\n",
       {"-q"},
       0,
       "note: column \"a\" is not numeric (line 2 holds \"1,5\"): left out; \"1,5\" " + hint},
      {"a decimal comma among numbers",
       "a\tb\n1\t1\n2,5\t9\n3\t12\n",
       {"-q"},
       6,
       "line 3, column \"a\": \"2,5\" is not a number, though other cells of the column are "
       "numbers; correct "
       "it, or leave the column out with --drop \"a\"; \"2,5\" " +
           hint},
      {"a named column of decimal commas",
       "a\tb\tc\n1,5\t1\t3\n2,5\t9\t4\n",
       {"-c", "a,b"},
       6,
       "column \"a\": \"1,5\" is not a number; \"1,5\" " + hint},
      {"text that is not a number",
       "a\tb\tc\nx\t1\t3\ny\t9\t4\nz\t1\t2\n",
       {"-q"},
       0,
       "left out\n",
       hint},
      // -k is a whole number from 1 to p, said before the table is read.
      {"k with decimals",
       table,
       {"-k", "1.5"},
       3,
       "--clusters: k must be a whole number from 1 to p (the number of variables), not \"1.5\""},
      {"k that is not a number", table, {"-k", "abc"}, 3, "k must be a whole number from 1 to p"},
      {"k zero", table, {"-k", "0"}, 3, "k must be a whole number from 1 to p"},
      {"k negative", table, {"-k", "-2"}, 3, "k must be a whole number from 1 to p"},
      // --maxiter in the packages' words.
      {"maxiter zero",
       table,
       {"--maxiter", "0"},
       3,
       "--maxiter: maxiter must be an integer from 1 to 2147483647, not \"0\""},
      {"maxiter with decimals",
       table,
       {"--maxiter", "2.5"},
       3,
       "maxiter must be an integer from 1"},
      {"--html ''", table, {"--html", ""}, 3, "--html: the file name is empty"},
      // An empty path is refused, not taken for no output.
      {"--json ''",
       table,
       {"--json", ""},
       3,
       "--json: the file name is empty; name a file, or - for standard output"},
      {"--svg ''", table, {"--svg", ""}, 3, "--svg: the file name is empty"},
      {"--scores ''", table, {"--scores", ""}, 3, "--scores: the file name is empty"},
      {"--linkage ''", table, {"--linkage", ""}, 3, "--linkage: the file name is empty"},
      {"--newick ''", table, {"--newick", ""}, 3, "--newick: the file name is empty"},
      {"--csv ''", table, {"--csv", ""}, 3, "--csv: the directory name is empty; name a directory"},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = (dir / "input").string();
    std::ofstream(path, std::ios::binary) << c.content;
    std::vector<std::string> args = {path};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const test::Run run = run_tool(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(c.not_said), std::string::npos) << run.err;
    if (c.status != 0) {
      EXPECT_EQ(run.out, "");
    }
  }
}

// With --decimal-comma, a tab file and a comma file with quoted cells read
// the numbers a semicolon file gives.
TEST(ReadableErrors, DecimalCommaReadsEveryDelimiterAlike) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> tables = {
      {"a;b\n1,5;1\n2,5;9\n3,25;12\n", {}},
      {"a\tb\n1,5\t1\n2,5\t9\n3,25\t12\n", {"--decimal-comma"}},
      {"a,b\n\"1,5\",1\n\"2,5\",9\n\"3,25\",12\n", {"--decimal-comma"}},
  };
  test::TempDir dir;
  for (const auto& [content, options] : tables) {
    SCOPED_TRACE(content);
    std::ofstream(dir / "t", std::ios::binary) << content;
    std::vector<std::string> args = {(dir / "t").string(), "--json", "-"};
    args.insert(args.end(), options.begin(), options.end());
    const test::Run run = run_tool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const json doc = json::parse(run.out);
    EXPECT_EQ(doc["mean"]["a"].get<double>(), (1.5 + 2.5 + 3.25) / 3);
    EXPECT_EQ(doc["mean"]["b"].get<double>(), 22.0 / 3);
  }
}

// Names holding control characters (the fixture has U+0001 in one) reach
// the tree written out, never raw.
TEST(ReadableErrors, NewickWritesControlCharactersOfNamesAsEscapes) {
  const test::Run run = run_tool({test::fixture("xml_forbidden.csv"), "--newick", "-"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("'b\\x01c'"), std::string::npos) << run.out;
  EXPECT_TRUE(std::none_of(run.out.begin(), run.out.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && c != '\n') || b == 0x7F;
  })) << run.out;
}

}  // namespace
}  // namespace mvcli
