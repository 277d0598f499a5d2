// From the records of a delimited file to the numeric table the analysis
// takes: which columns are variables, their numbers, and what to do with
// missing cells. Every refusal names the line and the column.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "csv_reader.hpp"

namespace mvcli {

struct ColumnRequest {
  std::vector<std::string> keep;  // use exactly these columns, in this order
  std::vector<std::string> drop;  // leave these out of the automatic choice
  bool drop_incomplete = false;   // leave out rows with a missing cell instead of stopping
};

struct DataSet {
  std::string source;                   // how the input is named in messages
  std::int64_t n = 0, p = 0;            // rows and variables
  std::vector<std::string> names;       // p variable names
  std::vector<double> x;                // n x p, column-major
  std::vector<std::string> row_labels;  // n labels: the row-name column, or "row <i>"
  std::vector<long> lines;              // input line of every kept row
  std::vector<std::string> skipped;     // columns left out as not numeric
  std::vector<long> dropped_lines;      // lines of rows left out for missing cells
  std::vector<std::string> notes;       // what the user should be told
};

// Missing-value markers, compared without case: empty, NA, N/A, NaN.
bool is_missing(std::string_view cell);

// Parses a number the way the table reader does: blanks around it, an
// optional sign, decimal or exponent notation; with decimal_comma one comma
// may stand for the decimal point. Returns false for anything else.
// Infinite results (1e999, inf) are returned as such; the caller refuses them.
// Numbers closer to zero than a double holds in full (1e-400, 1e-310) are
// returned as the nearest double, 0 or subnormal.
bool parse_number(std::string_view cell, bool decimal_comma, double& value);

// Reads a delimited text (delimiter 0: detect it) into the numeric table:
// one pass over the text that keeps the numbers of every column and, of the
// cells, only where each record starts, so that a refusal can quote its
// cell. Then chooses the columns and checks their values. Throws Failure
// with the status and a message naming the line and the column.
// A comma is the decimal mark of numbers in semicolon files, and in any
// file with decimal_comma. A file that is compressed, an archive or UTF-16
// or UTF-32 text is refused as such (kMalformed).
// Up to `threads` threads read a large body side by side; the table, its
// notes and its refusals are the same for every count.
DataSet read_table(std::string_view text, char delimiter, const ColumnRequest& request,
                   const std::string& source, bool decimal_comma = false, int threads = 1);

}  // namespace mvcli
