#include "csv_reader.hpp"

#include "failure.hpp"

namespace mvcli {
namespace {

std::string_view strip_bom(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string delimiter_name(char delimiter) {
  switch (delimiter) {
    case ',': return "comma";
    case ';': return "semicolon";
    case '\t': return "tab";
    default: return std::string("'") + delimiter + "'";
  }
}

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

CsvText parse_csv(std::string_view text, char delimiter, const std::string& source) {
  text = strip_bom(text);
  CsvText out;
  out.delimiter = delimiter != 0 ? delimiter : detect_delimiter(text);
  const char d = out.delimiter;

  long line = 1;
  CsvRecord record;
  record.line = 1;
  CsvField field;
  enum class State { FieldStart, Unquoted, Quoted, AfterQuote } state = State::FieldStart;
  long quote_line = 0;

  auto end_field = [&] {
    if (!field.quoted) {
      // Unquoted fields lose surrounding blanks (never the delimiter itself,
      // which may be a tab).
      std::size_t b = 0, e = field.text.size();
      while (b < e && is_blank(field.text[b]) && field.text[b] != d) ++b;
      while (e > b && is_blank(field.text[e - 1]) && field.text[e - 1] != d) --e;
      field.text = field.text.substr(b, e - b);
    }
    record.fields.push_back(std::move(field));
    field = CsvField{};
  };
  auto end_record = [&] {
    end_field();
    const bool blank = record.fields.size() == 1 && !record.fields[0].quoted &&
                       record.fields[0].text.empty();
    if (!blank) out.records.push_back(std::move(record));
    record = CsvRecord{};
  };

  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool newline = c == '\n' || c == '\r';
    if (newline && state != State::Quoted) {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      end_record();
      ++line;
      record.line = line;
      state = State::FieldStart;
      continue;
    }
    switch (state) {
      case State::FieldStart:
        if (c == '"') {
          field.text.clear();  // blanks before an opening quote are layout
          field.quoted = true;
          quote_line = line;
          state = State::Quoted;
        } else if (c == d) {
          end_field();
        } else if (is_blank(c)) {
          field.text += c;
        } else {
          field.text += c;
          state = State::Unquoted;
        }
        break;
      case State::Unquoted:
        if (c == d) {
          end_field();
          state = State::FieldStart;
        } else {
          field.text += c;
        }
        break;
      case State::Quoted:
        if (c == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field.text += '"';
            ++i;
          } else {
            state = State::AfterQuote;
          }
        } else {
          if (c == '\n' || (c == '\r' && !(i + 1 < text.size() && text[i + 1] == '\n'))) ++line;
          field.text += c;
        }
        break;
      case State::AfterQuote:
        if (c == d) {
          end_field();
          state = State::FieldStart;
        } else if (!is_blank(c)) {
          throw Failure(kMalformed, source + ": line " + std::to_string(line) + ", field " +
                                        std::to_string(record.fields.size() + 1) +
                                        ": text after the closing quote of a quoted field");
        }
        break;
    }
  }
  if (state == State::Quoted) {
    throw Failure(kMalformed, source + ": line " + std::to_string(quote_line) + ", field " +
                                  std::to_string(record.fields.size() + 1) +
                                  ": a quote opens here and is never closed");
  }
  end_record();
  if (out.records.empty()) {
    throw Failure(kMalformed, source + ": the input is empty (no header row)");
  }
  return out;
}

}  // namespace mvcli
