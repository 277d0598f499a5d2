/*
 * Splits delimited text into records of fields in one forward pass. parse_csv drops a byte order
 * mark, settles the delimiter and then drives a cursor, copying each record it yields until the
 * cursor reports the end. The cursor hands out views instead of strings, and its position and line
 * count are shared between next and read_quoted, which takes over at an opening quote and leaves
 * the position after the closing one. Malformed quoting and input without records end in a
 * Failure.
 */
#include "csv_reader.hpp"

#include "failure.hpp"
#include "text.hpp"

namespace mvcli {

std::string_view strip_bom(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

std::string delimiter_name(char delimiter) {
  switch (delimiter) {
    case ',':
      return "comma";
    case ';':
      return "semicolon";
    case '\t':
      return "tab";
    default:
      return std::string("'") + delimiter + "'";
  }
}

// Counts candidates outside quotes up to the end of the first line that has any. Ties favour the
// comma, then the semicolon: "a;b,c;d" counts two semicolons against one comma and gives ';',
// while "a;b,c" gives ','.
char detect_delimiter(std::string_view text) {
  text = strip_bom(text);
  long commas = 0, semicolons = 0, tabs = 0;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;  // "" inside quotes toggles twice: no effect
    } else if (!quoted) {
      if (c == '\n' || c == '\r') {
        if (commas + semicolons + tabs > 0) break;  // skip leading blank lines
        continue;
      }
      commas += c == ',';
      semicolons += c == ';';
      tabs += c == '\t';
    }
  }
  if (semicolons > commas && semicolons >= tabs) return ';';
  if (tabs > commas && tabs > semicolons) return '\t';
  return ',';
}

CsvCursor::CsvCursor(std::string_view text, char delimiter, const std::string& source,
                     std::size_t offset, long line)
    : text_(text), delimiter_(delimiter), source_(source), pos_(offset), line_(line) {
  // The cast keeps bytes above 127 from becoming negative indexes where char is signed.
  for (char c : {delimiter, '\n', '\r'}) ends_field_[static_cast<unsigned char>(c)] = true;
}

bool CsvCursor::next() {
  const char* const s = text_.data();
  const std::size_t size = text_.size();
  const char d = delimiter_;
  // Blanks around unquoted fields are layout; a tab never is when it is the
  // delimiter.
  const auto blank = [d](char c) { return c == ' ' || (c == '\t' && d != '\t'); };
  while (pos_ < size) {
    fields_.clear();
    // Taken before any field is read, because a quoted field may span lines and move line_ on.
    record_line_ = line_;
    record_offset_ = pos_;
    for (;;) {
      std::size_t i = pos_;
      while (i < size && blank(s[i])) ++i;
      if (i < size && s[i] == '"') {
        pos_ = i + 1;
        read_quoted(fields_.size());
      } else {
        std::size_t e = i;
        while (e < size && !ends_field_[static_cast<unsigned char>(s[e])]) ++e;
        fields_.push_back(FieldView{trim_blanks(text_.substr(i, e - i), d), false});
        pos_ = e;
      }
      // A delimiter always promises another field, so "a," at the end of the text still yields an
      // empty second one.
      if (pos_ < size && s[pos_] == d) {
        ++pos_;
        continue;
      }
      break;
    }
    if (pos_ < size) {  // a line end
      if (s[pos_] == '\r' && pos_ + 1 < size && s[pos_ + 1] == '\n') ++pos_;
      ++pos_;
      ++line_;
    }
    // A quoted empty field is data, so a line holding just "" is kept as a record.
    const bool blank_line = fields_.size() == 1 && !fields_[0].quoted && fields_[0].text.empty();
    if (!blank_line) return true;
  }
  return false;
}

void CsvCursor::read_quoted(std::size_t field) {
  const char* const s = text_.data();
  const std::size_t size = text_.size();
  const long quote_line = line_;
  std::size_t start = pos_;
  std::string* unescaped = nullptr;
  for (;;) {
    std::size_t q = start;
    for (; q < size && s[q] != '"'; ++q) {
      // A CR followed by LF is left for the LF to count, so the pair adds one line.
      if (s[q] == '\n' || (s[q] == '\r' && !(q + 1 < size && s[q + 1] == '\n'))) ++line_;
    }
    if (q == size) {
      throw Failure(kMalformed, source_ + ": line " + std::to_string(quote_line) + ", field " +
                                    std::to_string(field + 1) +
                                    ": a quote opens here and is never closed");
    }
    const bool doubled = q + 1 < size && s[q + 1] == '"';
    if (doubled || unescaped != nullptr) {
      if (unescaped == nullptr) {
        while (unescaped_.size() <= field) unescaped_.emplace_back();
        unescaped = &unescaped_[field];
        // Copying starts at the first doubled quote: a""b is stored as a, then a quote, then b.
        // The slot is reused by the same field of later records, so such a view does not outlast
        // its record.
        unescaped->assign(s + pos_, s + q);
      } else {
        unescaped->append(s + start, s + q);
      }
      if (doubled) {
        *unescaped += '"';
        start = q + 2;
        continue;
      }
    }
    fields_.push_back(FieldView{
        unescaped != nullptr ? std::string_view(*unescaped) : text_.substr(pos_, q - pos_), true});
    pos_ = q + 1;
    break;
  }
  while (pos_ < size && (s[pos_] == ' ' || (s[pos_] == '\t' && delimiter_ != '\t'))) ++pos_;
  if (pos_ < size && s[pos_] != delimiter_ && s[pos_] != '\n' && s[pos_] != '\r') {
    throw Failure(kMalformed, source_ + ": line " + std::to_string(line_) + ", field " +
                                  std::to_string(field + 1) +
                                  ": text after the closing quote of a quoted field");
  }
}

CsvText parse_csv(std::string_view text, char delimiter, const std::string& source) {
  text = strip_bom(text);
  CsvText out;
  out.delimiter = delimiter != 0 ? delimiter : detect_delimiter(text);
  CsvCursor cursor(text, out.delimiter, source);
  while (cursor.next()) {
    CsvRecord record;
    record.line = cursor.line();
    for (const FieldView& f : cursor.fields())
      record.fields.push_back(CsvField{std::string(f.text), f.quoted});
    out.records.push_back(std::move(record));
  }
  // Text made up of blank lines also ends here, since the cursor skips them.
  if (out.records.empty()) {
    throw Failure(kMalformed, source + ": the input is empty (no header row)");
  }
  return out;
}

}  // namespace mvcli
