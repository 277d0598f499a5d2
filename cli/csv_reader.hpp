// A small, strict reader of delimited text: comma, semicolon or tab
// separated, double-quoted fields (with "" for a quote, delimiters and line
// breaks inside), LF, CRLF or CR line ends, and an optional UTF-8 byte order
// mark. It only splits text into records; what the fields mean is decided by
// data_table.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace mvcli {

// One field of the record a CsvCursor stands on: unquoted fields lose the
// blanks around them, quoted ones keep everything between the quotes.
struct FieldView {
  std::string_view text;
  bool quoted = false;
};

// Walks the records of a text one at a time without copying it: a table of
// a hundred megabytes is read in one pass and never held as strings. Blank
// lines are skipped. The fields stay valid until the next call of next().
class CsvCursor {
 public:
  // text without its byte order mark (see strip_bom); delimiter ',', ';' or
  // '\t'. A cursor may start at the offset and line of an earlier record to
  // read it again.
  CsvCursor(std::string_view text, char delimiter, const std::string& source,
            std::size_t offset = 0, long line = 1);

  // Moves to the next record; false at the end of the text. Throws
  // Failure(kMalformed) on an unclosed quote or text after a closing quote.
  bool next();

  const std::vector<FieldView>& fields() const { return fields_; }
  long line() const { return record_line_; }             // where the record starts, from 1
  std::size_t offset() const { return record_offset_; }  // its first byte in the text

  // Where the next record is looked for, and the line it starts on: a
  // reader that reads some records by other means hands the cursor back
  // the place after them with move_to.
  std::size_t next_offset() const { return pos_; }
  long next_line() const { return line_; }
  void move_to(std::size_t offset, long line) {
    pos_ = offset;
    line_ = line;
  }

 private:
  void read_quoted(std::size_t field);

  std::string_view text_;
  char delimiter_;
  const std::string& source_;
  std::size_t pos_;
  long line_;
  long record_line_ = 0;
  std::size_t record_offset_ = 0;
  std::vector<FieldView> fields_;
  bool ends_field_[256] = {};  // the delimiter and the line ends
  std::deque<std::string>
      unescaped_;  // quoted fields that held "", by field position (stable addresses)
};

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

// The text after a UTF-8 byte order mark, if it starts with one.
std::string_view strip_bom(std::string_view text);

// The delimiter among ',', ';' and '\t' that occurs most often outside quotes
// in the first record (ties: comma, then semicolon, then tab; comma when none).
char detect_delimiter(std::string_view text);

// Every record of a text as strings (for small inputs and tests; the table
// reader walks a CsvCursor instead). delimiter 0 means detect. `source`
// names the input in messages. Throws Failure(kMalformed) on an empty input,
// an unclosed quote or text after a closing quote.
CsvText parse_csv(std::string_view text, char delimiter, const std::string& source);

// How a delimiter is shown to people: "comma", "semicolon", "tab".
std::string delimiter_name(char delimiter);

}  // namespace mvcli
