// From the records of a delimited file to the numeric table the analysis
// takes: which columns are variables, their numbers, and what to do with
// missing cells. Every refusal names the line and the column.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "csv_reader.hpp"

namespace mvcli {

struct ColumnRequest {
  std::vector<std::string> keep;  // use exactly these columns, in this order
  std::vector<std::string> drop;  // leave these out of the automatic choice
  bool drop_incomplete = false;   // leave out rows with a missing cell instead of stopping
};

struct DataSet {
  std::string source;              // how the input is named in messages
  std::int64_t n = 0, p = 0;       // rows and variables
  std::vector<std::string> names;  // p variable names
  std::vector<double> x;           // n x p, column-major
  std::vector<std::string> row_labels;  // n labels: the row-name column, or "row <i>"
  std::vector<long> lines;              // input line of every kept row
  std::vector<std::string> skipped;     // columns left out as not numeric
  std::vector<long> dropped_lines;      // lines of rows left out for missing cells
  std::vector<std::string> notes;       // what the user should be told
};

// Missing-value markers, compared without case: empty, NA, N/A, NaN.
bool is_missing(const std::string& cell);

// Parses a number the way the table reader does: blanks around it, an
// optional sign, decimal or exponent notation; with decimal_comma one comma
// may stand for the decimal point. Returns false for anything else.
// Infinite results (1e999, inf) are returned as such; the caller refuses them.
bool parse_number(const std::string& cell, bool decimal_comma, double& value);

DataSet build_dataset(const CsvText& csv, const ColumnRequest& request, const std::string& source);

}  // namespace mvcli
