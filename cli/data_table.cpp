#include "data_table.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>

#include "failure.hpp"
#include "text.hpp"

namespace mvcli {
namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string quote(const std::string& name) { return "\"" + name + "\""; }

// A cell as shown in a message: quoted, cut when long.
std::string show_cell(const std::string& cell) {
  if (cell.size() <= 40) return quote(cell);
  return quote(cell.substr(0, 37) + "...");
}

// Why a cell that is not a number is refused, in words.
std::string refusal(const std::string& cell) {
  const std::string l = lower(cell);
  if (l == "inf" || l == "-inf" || l == "+inf" || l == "infinity" || l == "-infinity" ||
      l == "+infinity") {
    return show_cell(cell) + " is infinite; the analysis needs finite numbers";
  }
  return show_cell(cell) + " is not a number";
}

std::string lines_list(const std::vector<long>& lines) {
  std::string out;
  const std::size_t shown = std::min<std::size_t>(lines.size(), 10);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(lines[i]);
  }
  if (lines.size() > shown) out += ", ...";
  return out;
}

// How one candidate column reads: every present cell a number, none, or a mix.
enum class Kind { Numeric, Text, Mixed, Empty };

struct Column {
  std::size_t index = 0;  // position in the record
  std::string name;
};

}  // namespace

bool is_missing(const std::string& cell) {
  std::size_t b = 0, e = cell.size();
  while (b < e && (cell[b] == ' ' || cell[b] == '\t')) ++b;
  while (e > b && (cell[e - 1] == ' ' || cell[e - 1] == '\t')) --e;
  const std::string s = lower(cell.substr(b, e - b));
  return s.empty() || s == "na" || s == "n/a" || s == "nan";
}

bool parse_number(const std::string& cell, bool decimal_comma, double& value) {
  std::size_t b = 0, e = cell.size();
  while (b < e && (cell[b] == ' ' || cell[b] == '\t')) ++b;
  while (e > b && (cell[e - 1] == ' ' || cell[e - 1] == '\t')) --e;
  std::string s = cell.substr(b, e - b);
  if (decimal_comma && s.find('.') == std::string::npos &&
      std::count(s.begin(), s.end(), ',') == 1) {
    s[s.find(',')] = '.';
  }
  const char* first = s.data();
  const char* last = s.data() + s.size();
  if (first != last && *first == '+') ++first;
  if (first == last) return false;
  // Only digits, a point, an exponent or a sign start a number we accept
  // ("inf" and "nan" spelt out are not numbers in a data table).
  const char c = *first == '-' && first + 1 != last ? first[1] : *first;
  if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.')) return false;
  const auto res = std::from_chars(first, last, value, std::chars_format::general);
  if (res.ptr != last) return false;
  if (res.ec == std::errc::result_out_of_range) {
    // from_chars leaves value untouched here: give the overflowed or
    // underflowed result its IEEE value, so that the caller can tell.
    value = std::strtod(std::string(first, last).c_str(), nullptr);
    return true;
  }
  return res.ec == std::errc();
}

DataSet build_dataset(const CsvText& csv, const ColumnRequest& request, const std::string& source) {
  DataSet data;
  data.source = source;
  const CsvRecord& header = csv.records.front();
  const std::size_t width = header.fields.size();
  const bool decimal_comma = csv.delimiter == ';';
  auto at_line = [&](long line) { return source + ": line " + std::to_string(line); };

  // Header: names, the unnamed row-label column, duplicates.
  bool row_names = false;
  std::map<std::string, std::size_t> by_name;
  for (std::size_t j = 0; j < width; ++j) {
    const std::string& name = header.fields[j].text;
    if (name.empty()) {
      if (j == 0 && width > 1) {
        row_names = true;
        continue;
      }
      throw Failure(kMalformed, at_line(header.line) + ": column " + std::to_string(j + 1) +
                                    " of the header has no name");
    }
    const auto [it, fresh] = by_name.emplace(name, j);
    if (!fresh) {
      throw Failure(kMalformed, at_line(header.line) + ": the column name " + quote(name) +
                                    " appears twice (columns " + std::to_string(it->second + 1) +
                                    " and " + std::to_string(j + 1) + ")");
    }
  }
  if (row_names) {
    data.notes.push_back("column 1 has no name: its cells are taken as row labels, not analysed");
  }

  // Body: every record as wide as the header.
  const std::vector<CsvRecord> body(csv.records.begin() + 1, csv.records.end());
  for (const CsvRecord& rec : body) {
    if (rec.fields.size() != width) {
      throw Failure(kMalformed, at_line(rec.line) + ": " + std::to_string(rec.fields.size()) +
                                    (rec.fields.size() == 1 ? " field" : " fields") +
                                    " where the header has " + std::to_string(width) +
                                    " (delimiter: " + delimiter_name(csv.delimiter) + ")");
    }
  }

  if (body.empty()) {
    throw Failure(kUnusable, source + ": no data rows below the header; the analysis needs at least 2");
  }

  auto find = [&](const std::string& name) {
    const auto it = by_name.find(name);
    if (it == by_name.end()) {
      std::vector<std::string> all;
      for (const auto& f : header.fields)
        if (!f.text.empty()) all.push_back(f.text);
      throw Failure(kUsage, "no column named " + quote(name) + " in " + source +
                                "; its columns are: " + join(all, ", "));
    }
    return Column{it->second, name};
  };
  auto kind_of = [&](const Column& col, const CsvRecord** first_text) {
    bool number = false, text = false;
    *first_text = nullptr;
    for (const CsvRecord& rec : body) {
      const std::string& cell = rec.fields[col.index].text;
      if (is_missing(cell)) continue;
      double v;
      if (parse_number(cell, decimal_comma, v)) {
        number = true;
      } else {
        text = true;
        if (*first_text == nullptr) *first_text = &rec;
      }
    }
    if (number && text) return Kind::Mixed;
    if (number) return Kind::Numeric;
    return text ? Kind::Text : Kind::Empty;
  };

  // Which columns are variables.
  std::vector<Column> chosen;
  if (!request.keep.empty()) {
    for (const std::string& name : request.keep) {
      const Column col = find(name);
      for (const Column& c : chosen)
        if (c.name == name) throw Failure(kUsage, "column " + quote(name) + " is named twice in --columns");
      const CsvRecord* bad = nullptr;
      const Kind kind = kind_of(col, &bad);
      if (bad != nullptr) {
        throw Failure(kUnusable, at_line(bad->line) + ", column " + quote(name) + ": " +
                                     refusal(bad->fields[col.index].text));
      }
      if (kind == Kind::Empty) {
        throw Failure(kUnusable, "column " + quote(name) + " of " + source + " has no values");
      }
      chosen.push_back(col);
    }
  } else {
    std::vector<std::size_t> dropped;
    for (const std::string& name : request.drop) dropped.push_back(find(name).index);
    for (std::size_t j = row_names ? 1 : 0; j < width; ++j) {
      if (std::find(dropped.begin(), dropped.end(), j) != dropped.end()) continue;
      const Column col{j, header.fields[j].text};
      const CsvRecord* bad = nullptr;
      switch (kind_of(col, &bad)) {
        case Kind::Numeric:
          chosen.push_back(col);
          break;
        case Kind::Mixed:
          throw Failure(kUnusable, at_line(bad->line) + ", column " + quote(col.name) + ": " +
                                       refusal(bad->fields[j].text) +
                                       ", though other cells of the column are numbers; "
                                       "correct it, or leave the column out with --drop " +
                                       quote(col.name));
        case Kind::Text:
          data.skipped.push_back(col.name);
          data.notes.push_back("column " + quote(col.name) + " is not numeric (line " +
                               std::to_string(bad->line) + " holds " +
                               show_cell(bad->fields[j].text) + "): left out");
          break;
        case Kind::Empty:
          data.skipped.push_back(col.name);
          data.notes.push_back("column " + quote(col.name) + " has no values: left out");
          break;
      }
    }
  }
  if (chosen.size() < 2) {
    std::string msg = source + ": " + std::to_string(chosen.size()) +
                      (chosen.size() == 1 ? " numeric column (" + quote(chosen[0].name) + ")"
                                          : std::string(" numeric columns")) +
                      "; the analysis needs at least 2";
    if (!data.skipped.empty()) msg += " (not numeric: " + join(data.skipped, ", ") + ")";
    throw Failure(kUnusable, msg);
  }

  // Values, row by row; missing cells stop the run or drop the row.
  const std::size_t p = chosen.size();
  std::vector<std::vector<double>> columns(p);
  for (std::size_t r = 0; r < body.size(); ++r) {
    const CsvRecord& rec = body[r];
    std::vector<double> row(p);
    bool complete = true;
    for (std::size_t k = 0; k < p && complete; ++k) {
      const std::string& cell = rec.fields[chosen[k].index].text;
      if (is_missing(cell)) {
        if (!request.drop_incomplete) {
          throw Failure(kUnusable, at_line(rec.line) + ", column " + quote(chosen[k].name) +
                                       ": missing value " + show_cell(cell) +
                                       "; leave out incomplete rows with --drop-incomplete");
        }
        complete = false;
        break;
      }
      double v = 0.0;
      parse_number(cell, decimal_comma, v);  // numeric by the choice above
      if (!std::isfinite(v)) {
        throw Failure(kUnusable, at_line(rec.line) + ", column " + quote(chosen[k].name) + ": " +
                                     show_cell(cell) + " is beyond the range of double precision");
      }
      row[k] = v;
    }
    if (!complete) {
      data.dropped_lines.push_back(rec.line);
      continue;
    }
    for (std::size_t k = 0; k < p; ++k) columns[k].push_back(row[k]);
    data.lines.push_back(rec.line);
    data.row_labels.push_back(row_names ? rec.fields[0].text : "row " + std::to_string(r + 1));
  }
  if (!data.dropped_lines.empty()) {
    data.notes.push_back(std::to_string(data.dropped_lines.size()) +
                         (data.dropped_lines.size() == 1 ? " row" : " rows") +
                         " with missing cells left out (lines " + lines_list(data.dropped_lines) +
                         ")");
  }
  const std::size_t n = data.lines.size();
  if (n < 2) {
    throw Failure(kUnusable, source + ": " + std::to_string(n) +
                                 (n == 1 ? " complete data row" : " complete data rows") +
                                 "; the analysis needs at least 2");
  }
  if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) ||
      p > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 2)) {
    throw Failure(kUnusable, source + ": the table is too large for the library's 32-bit sizes");
  }

  // A constant column has no variance to share: refuse it by name.
  for (std::size_t k = 0; k < p; ++k) {
    const auto& col = columns[k];
    if (std::all_of(col.begin(), col.end(), [&](double v) { return v == col.front(); })) {
      throw Failure(kUnusable, "column " + quote(chosen[k].name) + " of " + source +
                                   " is constant (every row holds " + format_number(col.front()) +
                                   "): a variable without variance cannot be clustered; "
                                   "leave it out with --drop " + quote(chosen[k].name));
    }
  }

  data.n = static_cast<std::int64_t>(n);
  data.p = static_cast<std::int64_t>(p);
  data.x.reserve(n * p);
  for (std::size_t k = 0; k < p; ++k) {
    data.names.push_back(chosen[k].name);
    data.x.insert(data.x.end(), columns[k].begin(), columns[k].end());
  }
  return data;
}

}  // namespace mvcli
