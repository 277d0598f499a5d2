// A small, strict reader of delimited text: comma, semicolon or tab
// separated, double-quoted fields (with "" for a quote, delimiters and line
// breaks inside), LF, CRLF or CR line ends, and an optional UTF-8 byte order
// mark. It only splits text into records; what the fields mean is decided by
// data_table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mvcli {

struct CsvField {
  std::string text;
  bool quoted = false;
};

struct CsvRecord {
  std::vector<CsvField> fields;
  long line = 0;  // line of the input on which the record starts, from 1
};

struct CsvText {
  char delimiter = ',';
  std::vector<CsvRecord> records;  // records[0] is the header; blank lines are left out
};

// The delimiter among ',', ';' and '\t' that occurs most often outside quotes
// in the first record (ties: comma, then semicolon, then tab; comma when none).
char detect_delimiter(std::string_view text);

// Splits text into records. delimiter 0 means detect. `source` names the
// input in messages. Throws Failure(kMalformed) on an empty input, an
// unclosed quote or text after a closing quote.
CsvText parse_csv(std::string_view text, char delimiter, const std::string& source);

// How a delimiter is shown to people: "comma", "semicolon", "tab".
std::string delimiter_name(char delimiter);

}  // namespace mvcli
