// The delimited-text reader: delimiters, quoting, line ends, and the inputs
// it refuses with the line at fault.
#include "csv_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failure.hpp"

namespace mvcli {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Keeps only the field texts, dropping line numbers and quoted flags, so a parse can be compared
// with a nested literal in one step.
Rows texts(const CsvText& csv) {
  Rows out;
  for (const auto& rec : csv.records) {
    std::vector<std::string> row;
    for (const auto& f : rec.fields) row.push_back(f.text);
    out.push_back(row);
  }
  return out;
}

struct ParseCase {
  const char* what;
  std::string input;
  char given;  // 0: detect
  char delimiter;
  Rows rows;
  std::vector<long> lines;
};

TEST(CsvReader, SplitsRecordsAndFields) {
  // The byte order mark is a literal of its own because an a directly after \xBF would be read as
  // another hex digit.
  const std::vector<ParseCase> cases = {
      {"plain comma, LF", "a,b\n1,2\n3,4\n", 0, ',', {{"a", "b"}, {"1", "2"}, {"3", "4"}}, {1, 2, 3}},
      {"CRLF, byte order mark, no final newline", "\xEF\xBB\xBF" "a,b\r\n1,2\r\n3,4", 0, ',',
       {{"a", "b"}, {"1", "2"}, {"3", "4"}}, {1, 2, 3}},
      {"lone CR line ends", "a,b\r1,2\r", 0, ',', {{"a", "b"}, {"1", "2"}}, {1, 2}},
      {"semicolon detected", "a;b;c\n1,5;2;3\n", 0, ';', {{"a", "b", "c"}, {"1,5", "2", "3"}}, {1, 2}},
      {"tab detected, blanks kept out of tab-split fields", "a\tb\n 1 \t2\n", 0, '\t',
       {{"a", "b"}, {"1", "2"}}, {1, 2}},
      {"delimiter inside quotes does not count", "\"x,y\";b\n1;2\n", 0, ';',
       {{"x,y", "b"}, {"1", "2"}}, {1, 2}},
      {"given delimiter wins", "a;b,c\n1;2,3\n", ',', ',', {{"a;b", "c"}, {"1;2", "3"}}, {1, 2}},
      {"quoted delimiter, doubled quote, line break", "\"a,1\",\"say \"\"hi\"\"\"\n\"x\ny\",2\n5,6\n", 0,
       ',', {{"a,1", "say \"hi\""}, {"x\ny", "2"}, {"5", "6"}}, {1, 2, 4}},
      {"blank lines skipped, line numbers kept", "a,b\n\n1,2\n\r\n3,4\n\n", 0, ',',
       {{"a", "b"}, {"1", "2"}, {"3", "4"}}, {1, 3, 5}},
      {"blanks around fields and before a quote", " a , \"b \" \n 1 ,2\n", 0, ',',
       {{"a", "b "}, {"1", "2"}}, {1, 2}},
      {"empty fields", "a,b,c\n,,\n", 0, ',', {{"a", "b", "c"}, {"", "", ""}}, {1, 2}},
      {"row-name column under an empty quoted name", "\"\",\"x\"\n\"r1\",1\n", 0, ',', {{"", "x"}, {"r1", "1"}}, {1, 2}},
  };
  for (const auto& c : cases) {
    // Names the case in any failure message; the EXPECT checks let the remaining cases run.
    SCOPED_TRACE(c.what);
    const CsvText csv = parse_csv(c.input, c.given, "t.csv");
    EXPECT_EQ(csv.delimiter, c.delimiter);
    EXPECT_EQ(texts(csv), c.rows);
    std::vector<long> lines;
    for (const auto& rec : csv.records) lines.push_back(rec.line);
    EXPECT_EQ(lines, c.lines);
  }
}

// Both fields of the second record have empty text, so only the flag tells them apart.
TEST(CsvReader, QuotedFlagSeparatesEmptyFromQuotedEmpty) {
  const CsvText csv = parse_csv("a,b\n\"\",\n", 0, "t.csv");
  // ASSERT stops the test here, since the next lines index records[1].
  ASSERT_EQ(csv.records.size(), 2u);
  EXPECT_TRUE(csv.records[1].fields[0].quoted);
  EXPECT_FALSE(csv.records[1].fields[1].quoted);
}

TEST(CsvReader, RefusesMalformedInputNamingTheLine) {
  struct Bad {
    std::string input;
    std::string message;
  };
  const std::vector<Bad> cases = {
      {"", "t.csv: the input is empty"},
      {"\xEF\xBB\xBF\n\r\n\n", "t.csv: the input is empty"},
      {"a,b\n1,\"2\n3,4\n", "t.csv: line 2, field 2: a quote opens here and is never closed"},
      {"a,b\n1,\"2\"x\n", "t.csv: line 2, field 2: text after the closing quote"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    try {
      parse_csv(c.input, 0, "t.csv");
      // Reached only when parse_csv returns without throwing; the failure is recorded and the loop
      // goes on.
      ADD_FAILURE() << "accepted";
    } catch (const Failure& f) {
      EXPECT_EQ(f.status(), kMalformed);
      // Searches for the message as a substring, so what() may carry more text around it.
      EXPECT_NE(std::string(f.what()).find(c.message), std::string::npos) << f.what();
    }
  }
}

}  // namespace
}  // namespace mvcli
