#include "data_table.hpp"

#include <fast_float/fast_float.h>
#include <immintrin.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <system_error>
#include <thread>

#include "failure.hpp"
#include "text.hpp"

namespace mvcli {
namespace {

constexpr std::size_t kCellChars = 40;  // longest cell quoted whole in a message

// A cell as shown in a message: quoted, escaped, cut when long.
std::string show_cell(std::string_view cell) { return quoted(cell, kCellChars); }

// A name as shown in a message.
std::string quote(std::string_view name) { return quoted(name); }

bool equals_lower(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != lower[i]) return false;
  }
  return true;
}

// Why a cell that is not a number is refused, in words.
std::string refusal(std::string_view cell) {
  for (std::string_view inf : {"inf", "-inf", "+inf", "infinity", "-infinity", "+infinity"}) {
    if (equals_lower(cell, inf))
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

enum class Reading { NotNumber, Number, Tiny };

// Whether the number written in [first, last), read as value, is a nonzero
// number that came out as 0 or as a subnormal double.
bool is_tiny(const char* first, const char* last, double value) {
  if (value != 0.0 && std::fpclassify(value) != FP_SUBNORMAL) return false;
  const char* mantissa_end =
      std::find_if(first, last, [](char ch) { return ch == 'e' || ch == 'E'; });
  return std::any_of(first, mantissa_end, [](char ch) { return ch >= '1' && ch <= '9'; });
}

// The number in a cell; Tiny for a nonzero number that reads as 0 or as a
// subnormal double (closer to zero than a double holds in full).
Reading read_number(std::string_view cell, bool decimal_comma, double& value) {
  cell = trim_blanks(cell);
  char buffer[64];
  std::string long_cell;
  if (decimal_comma && cell.find('.') == std::string_view::npos &&
      std::count(cell.begin(), cell.end(), ',') == 1) {
    char* copy = buffer;
    if (cell.size() > sizeof buffer) {
      long_cell.resize(cell.size());
      copy = long_cell.data();
    }
    std::copy(cell.begin(), cell.end(), copy);
    copy[cell.find(',')] = '.';
    cell = std::string_view(copy, cell.size());
  }
  const char* first = cell.data();
  const char* last = cell.data() + cell.size();
  if (first != last && *first == '+') ++first;
  if (first == last) return Reading::NotNumber;
  // Only digits, a point, an exponent or a sign start a number we accept
  // ("inf" and "nan" spelt out are not numbers in a data table).
  const char c = *first == '-' && first + 1 != last ? first[1] : *first;
  if (!((c >= '0' && c <= '9') || c == '.')) return Reading::NotNumber;
  const auto res = fast_float::from_chars(first, last, value, fast_float::chars_format::general);
  if (res.ptr != last) return Reading::NotNumber;
  if (res.ec == std::errc::result_out_of_range) {
    // from_chars leaves value untouched here: give the overflowed or
    // underflowed result its IEEE value, so that the caller can tell.
    value = std::strtod(std::string(first, last).c_str(), nullptr);
  } else if (res.ec != std::errc()) {
    return Reading::NotNumber;
  }
  return is_tiny(first, last, value) ? Reading::Tiny : Reading::Number;
}

// What the one pass over the records learns of a column.
struct ColumnScan {
  bool number = false, text = false;
  std::int64_t first_text_row = -1;  // body row of its first text cell
  // Where a comma is the decimal mark: the first number cell (body row)
  // written with a comma, with a point, with a point that looks like a
  // thousands separator ("1.234"), and with neither.
  std::int64_t first_comma = -1, first_point = -1, first_grouped = -1, first_plain = -1;
};

// Which decimal mark a number cell uses, in a table where a comma may be one.
enum class Mark { Comma, Point, Grouped, None };

Mark decimal_mark(std::string_view cell) {
  cell = trim_blanks(cell);
  if (cell.find(',') != std::string_view::npos) return Mark::Comma;
  const std::size_t point = cell.find('.');
  if (point == std::string_view::npos) return Mark::None;
  // An optional sign, 1 to 3 digits not starting with 0, a point, 3 digits.
  const std::size_t sign = !cell.empty() && (cell[0] == '-' || cell[0] == '+') ? 1 : 0;
  const std::size_t lead = point - sign;
  const auto digits = [&](std::size_t from, std::size_t to) {
    return std::all_of(cell.begin() + static_cast<std::ptrdiff_t>(from),
                       cell.begin() + static_cast<std::ptrdiff_t>(to),
                       [](char c) { return c >= '0' && c <= '9'; });
  };
  const bool grouped = lead >= 1 && lead <= 3 && cell[sign] != '0' && cell.size() == point + 4 &&
                       digits(sign, point) && digits(point + 1, cell.size());
  return grouped ? Mark::Grouped : Mark::Point;
}

void note_mark(ColumnScan& column, std::string_view cell, std::int64_t row) {
  std::int64_t* first = nullptr;
  switch (decimal_mark(cell)) {
    case Mark::Comma:
      first = &column.first_comma;
      break;
    case Mark::Point:
      first = &column.first_point;
      break;
    case Mark::Grouped:
      first = &column.first_grouped;
      break;
    case Mark::None:
      first = &column.first_plain;
      break;
  }
  if (*first < 0) *first = row;
}

// A file that is not delimited UTF-8 text at all: what it is, and what to
// do, rather than a puzzling fault in its first lines.
void refuse_other_formats(std::string_view text, const std::string& source) {
  struct Format {
    std::string_view magic;
    const char* is;
    const char* then;
  };
  using namespace std::string_view_literals;
  static constexpr Format kFormats[] = {
      {"\xFF\xFE\0\0"sv, "UTF-32 text (it starts with a UTF-32 byte order mark)",
       "save it as UTF-8, or convert it: iconv -f UTF-32 -t UTF-8"},
      {"\0\0\xFE\xFF"sv, "UTF-32 text (it starts with a UTF-32 byte order mark)",
       "save it as UTF-8, or convert it: iconv -f UTF-32 -t UTF-8"},
      {"\xFF\xFE"sv, "UTF-16 text (it starts with a UTF-16 byte order mark)",
       "save it as UTF-8, or convert it: iconv -f UTF-16 -t UTF-8"},
      {"\xFE\xFF"sv, "UTF-16 text (it starts with a UTF-16 byte order mark)",
       "save it as UTF-8, or convert it: iconv -f UTF-16 -t UTF-8"},
      {"\x1F\x8B"sv, "gzip-compressed",
       "decompress it first (gunzip), or read it through a pipe: zcat FILE | mirvoldane -"},
      {"BZh"sv, "bzip2-compressed",
       "decompress it first (bunzip2), or read it through a pipe: bzcat FILE | mirvoldane -"},
      {"\xFD"
       "7zXZ\0"sv,
       "xz-compressed",
       "decompress it first (unxz), or read it through a pipe: xzcat FILE | mirvoldane -"},
      {"\x28\xB5\x2F\xFD"sv, "zstd-compressed",
       "decompress it first (unzstd), or read it through a pipe: zstdcat FILE | mirvoldane -"},
      {"PK\x03\x04"sv, "a zip archive (a spreadsheet workbook such as .xlsx is one)",
       "save the sheet as CSV from the spreadsheet program"},
  };
  for (const Format& f : kFormats) {
    if (text.substr(0, f.magic.size()) == f.magic) {
      throw Failure(kMalformed,
                    source + ": the file is " + f.is + ", not a delimited text table; " + f.then);
    }
  }
  // UTF-16 without a byte order mark: its ASCII characters come with a zero
  // byte each, which no text table holds.
  if (text.size() >= 4 && ((text[0] != 0 && text[1] == 0 && text[2] != 0 && text[3] == 0) ||
                           (text[0] == 0 && text[1] != 0 && text[2] == 0 && text[3] != 0))) {
    throw Failure(
        kMalformed,
        source +
            ": the file looks like UTF-16 text (every other byte is zero), not a "
            "delimited text table; save it as UTF-8, or convert it: iconv -f UTF-16 -t UTF-8");
  }
}

// The body of a table after one pass: every cell of every column as a double
// (not-a-number for a missing or text cell; the column scans tell which),
// column j of the body at cells[j * capacity], and where every row starts.
struct Scan {
  char delimiter = ',';
  std::vector<std::string> names;  // header, decoded as UTF-8
  bool row_names = false;          // column 1 is unnamed and holds row labels
  bool decimal_comma = false;      // one comma in a number cell is its decimal mark
  std::vector<ColumnScan> columns;
  std::vector<double> cells;
  std::size_t capacity = 0;  // rows cells has room for
  std::size_t rows = 0;
  std::vector<std::size_t> offsets;                       // where each body row starts in the text
  std::vector<long> lines;                                // its line
  std::vector<std::string> labels;                        // the row-label column, when there is one
  std::vector<std::pair<std::size_t, std::size_t>> tiny;  // (row, column) of cells read as Tiny
  std::optional<Failure> header_fault, ragged_fault;
  std::vector<std::string> notes;

  double at(std::size_t row, std::size_t column) const { return cells[column * capacity + row]; }
};

// What one stretch of the body gives: the pass reads a stretch of whole
// records from its first byte to its last, with the rows it keeps at
// cells[j * stride + first_row + i], i counted from 0 in the stretch, and
// their offsets and lines at offsets[i] and lines[i] (the scan's, from
// first_row on); rows in its column scans, tiny cells and faults are
// counted the same way.
struct Stretch {
  std::size_t begin = 0, end = 0;  // its bytes in the text
  long line = 0;                   // the line its first byte is on
  std::size_t first_row = 0, capacity = 0;
  bool quote = false;  // a quote character somewhere in it
  std::size_t line_ends = 0;
  std::size_t rows = 0;
  std::vector<ColumnScan> columns;
  std::size_t* offsets = nullptr;
  long* lines = nullptr;
  std::vector<std::string> labels;
  std::vector<std::pair<std::size_t, std::size_t>> tiny;
  std::optional<Failure> ragged_fault;
  std::optional<std::string> label_note;
};

// What a stretch holds that the pass must know before it reads it: its line
// ends (a CR LF pair is one, as the cursor counts them) and whether a quote
// character occurs, which may hide a line end. survey_ref is the plain
// statement; survey_avx2 counts 32 bytes at a time with the same result.
void survey_ref(Stretch& s, const char* text) {
  std::size_t ends = 0;
  bool quote = false;
  for (std::size_t i = s.begin; i < s.end; ++i) {
    const char c = text[i];
    ends += c == '\n' ? (i > s.begin && text[i - 1] == '\r' ? 0 : 1) : c == '\r';
    quote = quote || c == '"';
  }
  s.line_ends = ends;
  s.quote = quote;
}

[[gnu::target("avx2,popcnt")]] void survey_avx2(Stretch& s, const char* text) {
  const char* const first = text + s.begin;
  const std::size_t size = s.end - s.begin;
  const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r'),
                dq = _mm256_set1_epi8('"');
  std::size_t ends = 0;
  std::uint32_t quotes = 0, cr_before = 0;  // cr_before: the byte before the block is a CR
  std::size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + i));
    const auto lfs = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)));
    const auto crs = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, cr)));
    quotes |= static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, dq)));
    const std::uint32_t pairs = ((crs << 1) | cr_before) & lfs;  // LFs after a CR
    ends += static_cast<std::size_t>(__builtin_popcount(lfs) + __builtin_popcount(crs) -
                                     __builtin_popcount(pairs));
    cr_before = crs >> 31;
  }
  Stretch tail;
  tail.begin = s.begin + i;
  tail.end = s.end;
  survey_ref(tail, text);
  // A tail that starts with the LF of a CR LF split from the blocks.
  const bool split_pair = i > 0 && i < size && first[i - 1] == '\r' && first[i] == '\n';
  s.line_ends = ends + tail.line_ends - (split_pair ? 1 : 0);
  s.quote = quotes != 0 || tail.quote;
}

void survey(Stretch& s, const char* text) {
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) {
    survey_avx2(s, text);
  } else {
    survey_ref(s, text);
  }
}

// Runs work(0), ..., work(count - 1), each on a thread of its own but the
// first, which runs on the caller's; an exception is passed on, the first
// by index, once every one has finished.
template <class Work>
void run_side_by_side(std::size_t count, const Work& work) {
  std::vector<std::exception_ptr> faults(count);
  auto guarded = [&](std::size_t k) {
    try {
      work(k);
    } catch (...) {
      faults[k] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(count > 0 ? count - 1 : 0);
  for (std::size_t k = 1; k < count; ++k) {
    try {
      threads.emplace_back(guarded, k);
    } catch (const std::system_error&) {
      guarded(k);  // no thread to be had: the caller's reads it
    }
  }
  if (count > 0) guarded(0);
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& f : faults)
    if (f) std::rethrow_exception(f);
}

// Where a stretch that ought to start near `at` starts: after the first line
// end at or past it.
std::size_t line_start_after(std::string_view text, std::size_t at) {
  const std::size_t q = text.find_first_of("\r\n", at);
  if (q == std::string_view::npos) return text.size();
  return q + (text[q] == '\r' && q + 1 < text.size() && text[q + 1] == '\n' ? 2 : 1);
}

// The least text a stretch of its own is given. A thread costs about what
// reading a few tens of kilobytes does, which a table that small never
// notices; a small floor lets the fuzz target's inputs of a few kilobytes
// be split too.
constexpr std::size_t kStretchBytes = std::size_t{1} << 10;

void read_header(Scan& scan, const CsvCursor& cursor, const std::string& source) {
  const auto& fields = cursor.fields();
  const std::size_t width = fields.size();
  auto at_line = [&] { return source + ": line " + std::to_string(cursor.line()); };
  std::map<std::string, std::size_t> by_name;
  bool recoded = false;
  for (std::size_t j = 0; j < width; ++j) {
    const std::string_view raw = fields[j].text;
    std::string name = as_utf8(raw);
    if (name != raw && !recoded) {
      recoded = true;
      scan.notes.push_back(
          "the header is not valid UTF-8: its names are read as Windows-1252 text "
          "(column " +
          std::to_string(j + 1) + ": " + quote(name) + ")");
    }
    scan.names.push_back(name);
    if (name.empty()) {
      if (j == 0 && width > 1) {
        scan.row_names = true;
        continue;
      }
      if (!scan.header_fault) {
        scan.header_fault = Failure(kMalformed, at_line() + ": column " + std::to_string(j + 1) +
                                                    " of the header has no name");
      }
      continue;
    }
    const auto [it, fresh] = by_name.emplace(name, j);
    if (!fresh && !scan.header_fault) {
      scan.header_fault = Failure(
          kMalformed, at_line() + ": the column name " + quote(name) + " appears twice (columns " +
                          std::to_string(it->second + 1) + " and " + std::to_string(j + 1) + ")");
    }
  }
  if (scan.row_names) {
    scan.notes.insert(scan.notes.begin(),
                      "column 1 has no name: its cells are taken as row labels, not analysed");
  }
}

// Reads a record of plain numbers straight from the text: no quote, no
// blank around a cell, no missing cell, one decimal mark at most in every
// number, and the line end right after the last. fast_float says where
// each number ends, and that must be the delimiter, or the line end after
// the last field: then the cells are exactly the fields the cursor would
// split, and each reads as the cursor's path reads it. The mark is a point,
// or a comma where a comma is the decimal mark and not the delimiter: a
// number with one comma and no point is what read_number reads with the
// comma made a point. Anything else is left to that path, which tells what
// is wrong with it in its words.
class PlainRecords {
 public:
  static constexpr std::size_t kNot = std::string_view::npos;

  // text ends where the stretch ends.
  PlainRecords(std::string_view text, char delimiter, bool decimal_comma, std::size_t width,
               bool row_names)
      : text_(text),
        delimiter_(delimiter),
        decimal_comma_(decimal_comma),
        options_(fast_float::chars_format::general, decimal_comma && delimiter != ',' ? ',' : '.'),
        width_(width),
        row_names_(row_names),
        usable_(delimiter == ',' || delimiter == ';' || delimiter == '\t') {}

  // The record at pos, starting on `line`, as the next row of the stretch,
  // column j at cells[j * stride]; take_label(text, line) keeps a row
  // label. Returns where the next record starts, or kNot, with nothing of
  // the stretch changed that the cursor's path would not change the same way.
  template <class TakeLabel>
  std::size_t read(std::size_t pos, long line, double* cells, std::size_t stride, Stretch& st,
                   TakeLabel& take_label) const {
    const char* const begin = text_.data();
    const char* const end = begin + text_.size();
    const char* at = begin + pos;
    // A delimiter that could be part of a number would end no number.
    if (!usable_) return kNot;
    const std::size_t row = st.rows;
    std::size_t j = 0;
    std::string_view label;
    if (row_names_) {
      const char* stop = at;
      while (stop != end && *stop != delimiter_ && *stop != '\n' && *stop != '\r') ++stop;
      if (stop == end || *stop != delimiter_) return kNot;
      label = std::string_view(at, static_cast<std::size_t>(stop - at));
      if (!label.empty() && (blank(label.front()) || label.front() == '"' || blank(label.back())))
        return kNot;
      at = stop + 1;
      j = 1;
    }
    const std::size_t tiny_before = st.tiny.size();
    for (; j < width_; ++j) {
      if (at == end) return undo(st, tiny_before);
      // The first characters read_number lets through to fast_float.
      const char c = *at;
      const char after = at + 1 != end ? at[1] : '\0';
      const char mark = options_.decimal_point;
      if (!(digit(c) || c == mark || (c == '-' && (digit(after) || after == mark))))
        return undo(st, tiny_before);
      double value = 0.0;
      const auto res = fast_float::from_chars_advanced(at, end, value, options_);
      if (res.ec != std::errc()) return undo(st, tiny_before);
      const char* const stop = res.ptr;
      const bool last = j + 1 == width_;
      const bool ends =
          last ? stop == end || *stop == '\n' || *stop == '\r' : stop != end && *stop == delimiter_;
      if (!ends) return undo(st, tiny_before);
      cells[j * stride] = value;
      if (is_tiny(at, stop, value)) st.tiny.emplace_back(row, j);
      ColumnScan& column = st.columns[j];
      column.number = true;
      if (decimal_comma_)
        note_mark(column, std::string_view(at, static_cast<std::size_t>(stop - at)),
                  static_cast<std::int64_t>(row));
      at = stop;
      if (!last) ++at;
    }
    if (at != end) at += *at == '\r' && at + 1 != end && at[1] == '\n' ? 2 : 1;
    ++st.rows;
    st.offsets[row] = pos;
    st.lines[row] = line;
    if (row_names_) take_label(label, line);
    return static_cast<std::size_t>(at - begin);
  }

 private:
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  bool blank(char c) const { return c == ' ' || (c == '\t' && delimiter_ != '\t'); }
  // The cells written so far are written again by the cursor's path; the
  // column flags and first rows it sets the same way; tiny cells it would
  // list twice.
  static std::size_t undo(Stretch& st, std::size_t tiny_before) {
    st.tiny.resize(tiny_before);
    return kNot;
  }

  std::string_view text_;
  char delimiter_;
  bool decimal_comma_;
  fast_float::parse_options options_;
  std::size_t width_;
  bool row_names_;
  bool usable_;
};

// The records of one stretch, read by the plain path where they are plain
// and by the cursor where not. The block has room for them: a stretch holds
// no more records than line ends (one more if it does not end with one), and
// a record of `width` fields takes at least `width` bytes, its delimiters
// and its line end.
void read_stretch(std::string_view text, const Scan& scan, double* block, const std::string& source,
                  Stretch& st) {
  const std::size_t width = scan.names.size();
  const char delimiter = scan.delimiter;
  const bool decimal_comma = scan.decimal_comma;
  const std::string_view mine = text.substr(0, st.end);
  double* const cells = block + st.first_row;
  const std::size_t stride = scan.capacity;
  st.columns.resize(width);
  const double missing = std::numeric_limits<double>::quiet_NaN();
  const auto take_label = [&](std::string_view raw, long line) {
    std::string label = as_utf8(raw);
    if (label != raw && !st.label_note) {
      st.label_note = "row labels that are not valid UTF-8 are read as Windows-1252 text (line " +
                      std::to_string(line) + ": " + quote(label) + ")";
    }
    st.labels.push_back(std::move(label));
  };

  CsvCursor cursor(mine, delimiter, source, st.begin, st.line);
  const PlainRecords plain{mine, delimiter, decimal_comma, width, scan.row_names};
  std::size_t pos = st.begin;
  long line = st.line;
  for (;;) {
    // Most records are plain numbers: read them without the cursor, and
    // hand it anything else.
    if (!st.ragged_fault) {
      const std::size_t after = plain.read(pos, line, cells + st.rows, stride, st, take_label);
      if (after != PlainRecords::kNot) {
        pos = after;
        ++line;
        continue;
      }
    }
    cursor.move_to(pos, line);
    if (!cursor.next()) break;
    pos = cursor.next_offset();
    line = cursor.next_line();
    const auto& fields = cursor.fields();
    if (fields.size() != width) {
      if (!st.ragged_fault) {
        st.ragged_fault =
            Failure(kMalformed, source + ": line " + std::to_string(cursor.line()) + ": " +
                                    std::to_string(fields.size()) +
                                    (fields.size() == 1 ? " field" : " fields") +
                                    " where the header has " + std::to_string(width) +
                                    " (delimiter: " + delimiter_name(delimiter) + ")");
      }
      continue;
    }
    if (st.ragged_fault) continue;  // the table is refused: only syntax is still checked
    const std::size_t row = st.rows++;
    st.offsets[row] = cursor.offset();
    st.lines[row] = cursor.line();
    std::size_t j = 0;
    if (scan.row_names) {
      take_label(fields[0].text, cursor.line());
      j = 1;
    }
    for (; j < width; ++j) {
      double& cell = cells[j * stride + row];
      const std::string_view field = fields[j].text;
      ColumnScan& column = st.columns[j];
      if (is_missing(field)) {
        cell = missing;
        continue;
      }
      switch (read_number(field, decimal_comma, cell)) {
        case Reading::Tiny:
          st.tiny.emplace_back(row, j);
          [[fallthrough]];
        case Reading::Number:
          column.number = true;
          if (decimal_comma) note_mark(column, field, static_cast<std::int64_t>(row));
          break;
        case Reading::NotNumber:
          cell = missing;
          if (!column.text) column.first_text_row = static_cast<std::int64_t>(row);
          column.text = true;
          break;
      }
    }
  }
}

// The first row of `from` that is set, moved by `base`, where `into` has none.
void take_first(std::int64_t& into, std::int64_t from, std::size_t base) {
  if (into < 0 && from >= 0) into = from + static_cast<std::int64_t>(base);
}

// Joins the stretches into the scan in file order, as one pass over the
// whole body would have left it: rows close up where a stretch kept fewer
// than it had room for, and of every first (text cell, decimal mark, ragged
// row, label note) the earliest stretch's counts.
void join_stretches(std::vector<Stretch>& stretches, Scan& scan) {
  const std::size_t width = scan.names.size();
  const std::size_t first_column = scan.row_names ? 1 : 0;
  bool label_noted = false;
  std::size_t rows = 0;
  for (const Stretch& st : stretches) rows += st.rows;
  scan.labels = std::move(stretches.front().labels);
  if (scan.row_names) scan.labels.reserve(rows);
  for (Stretch& st : stretches) {
    const std::size_t base = scan.rows;
    if (st.first_row != base) {  // forward copies: base < first_row
      for (std::size_t j = first_column; j < width; ++j) {
        double* col = scan.cells.data() + j * scan.capacity;
        std::copy_n(col + st.first_row, st.rows, col + base);
      }
      std::copy_n(scan.offsets.begin() + static_cast<std::ptrdiff_t>(st.first_row), st.rows,
                  scan.offsets.begin() + static_cast<std::ptrdiff_t>(base));
      std::copy_n(scan.lines.begin() + static_cast<std::ptrdiff_t>(st.first_row), st.rows,
                  scan.lines.begin() + static_cast<std::ptrdiff_t>(base));
    }
    for (std::size_t j = 0; j < width; ++j) {
      ColumnScan& into = scan.columns[j];
      const ColumnScan& from = st.columns[j];
      into.number = into.number || from.number;
      into.text = into.text || from.text;
      take_first(into.first_text_row, from.first_text_row, base);
      take_first(into.first_comma, from.first_comma, base);
      take_first(into.first_point, from.first_point, base);
      take_first(into.first_grouped, from.first_grouped, base);
      take_first(into.first_plain, from.first_plain, base);
    }
    for (const auto& [r, j] : st.tiny) scan.tiny.emplace_back(r + base, j);
    if (&st != &stretches.front())
      std::move(st.labels.begin(), st.labels.end(), std::back_inserter(scan.labels));
    if (st.label_note && !label_noted) {
      label_noted = true;
      scan.notes.push_back(std::move(*st.label_note));
    }
    if (st.ragged_fault && !scan.ragged_fault) scan.ragged_fault = std::move(st.ragged_fault);
    scan.rows += st.rows;
    st = Stretch();
  }
  scan.offsets.resize(scan.rows);
  scan.lines.resize(scan.rows);
}

// The one pass: syntax errors stop it at once; faults of the header and of
// the row widths are kept and raised after it, in the order a reader of the
// file would meet them. A body without a quote character splits at its line
// ends into stretches read side by side, one per thread; with a quote, a
// line end may be inside a field, and one stretch reads it all. Either way
// the scan is the one a single walk over the records leaves.
Scan scan_table(std::string_view text, char delimiter, bool decimal_comma,
                const std::string& source, int threads) {
  Scan scan;
  scan.delimiter = delimiter;
  scan.decimal_comma = decimal_comma;
  CsvCursor cursor(text, delimiter, source);
  if (!cursor.next()) throw Failure(kMalformed, source + ": the input is empty (no header row)");
  read_header(scan, cursor, source);
  const std::size_t width = scan.names.size();
  scan.columns.resize(width);

  const std::size_t body = cursor.next_offset();
  const std::size_t bytes = text.size() - body;
  const std::size_t wanted = std::clamp<std::size_t>(
      bytes / kStretchBytes, 1, static_cast<std::size_t>(std::max(threads, 1)));
  std::vector<Stretch> stretches(1);
  stretches[0].begin = body;
  for (std::size_t k = 1; k < wanted; ++k) {
    const std::size_t at = line_start_after(text, body + bytes / wanted * k);
    if (at <= stretches.back().begin || at >= text.size()) continue;
    stretches.back().end = at;
    stretches.emplace_back().begin = at;
  }
  stretches.back().end = text.size();
  run_side_by_side(stretches.size(), [&](std::size_t k) { survey(stretches[k], text.data()); });
  const bool quote =
      std::any_of(stretches.begin(), stretches.end(), [](const Stretch& st) { return st.quote; });
  if (quote && stretches.size() > 1) {
    std::size_t line_ends = 0;
    for (const Stretch& st : stretches) line_ends += st.line_ends;
    stretches.resize(1);
    stretches[0].end = text.size();
    stretches[0].line_ends = line_ends;
  }

  long line = cursor.next_line();
  for (Stretch& st : stretches) {
    const std::size_t size = st.end - st.begin;
    const char last = size > 0 ? text[st.end - 1] : '\n';
    const std::size_t records = st.line_ends + (last != '\n' && last != '\r' ? 1 : 0);
    st.capacity = std::min(records, size / width + 1);
    st.first_row = scan.capacity;
    st.line = line;
    scan.capacity += st.capacity;
    line += static_cast<long>(st.line_ends);
  }
  scan.cells.assign(scan.capacity * width, 0.0);
  scan.offsets.resize(scan.capacity);
  scan.lines.resize(scan.capacity);
  for (Stretch& st : stretches) {
    st.offsets = scan.offsets.data() + st.first_row;
    st.lines = scan.lines.data() + st.first_row;
  }
  run_side_by_side(stretches.size(), [&](std::size_t k) {
    read_stretch(text, scan, scan.cells.data(), source, stretches[k]);
  });
  join_stretches(stretches, scan);
  if (scan.header_fault) throw *scan.header_fault;
  if (scan.ragged_fault) throw *scan.ragged_fault;
  return scan;
}

struct Column {
  std::size_t index = 0;  // position in the record
  std::string name;
};

enum class Kind { Numeric, Text, Mixed, Empty };

Kind kind_of(const ColumnScan& c) {
  if (c.number && c.text) return Kind::Mixed;
  if (c.number) return Kind::Numeric;
  return c.text ? Kind::Text : Kind::Empty;
}

// Reads one cell again from the text, for a message.
class Cells {
 public:
  Cells(std::string_view text, const Scan& scan, const std::string& source)
      : text_(text), scan_(scan), source_(source) {}
  std::string operator()(std::size_t row, std::size_t column) const {
    CsvCursor cursor(text_, scan_.delimiter, source_, scan_.offsets[row], scan_.lines[row]);
    cursor.next();
    return std::string(cursor.fields()[column].text);
  }

 private:
  std::string_view text_;
  const Scan& scan_;
  const std::string& source_;
};

// Said of a text cell that would be a number if a comma were its decimal
// mark, where it is not.
std::string decimal_comma_hint(const Scan& scan, std::string_view cell) {
  double value = 0.0;
  if (scan.decimal_comma || read_number(cell, true, value) == Reading::NotNumber) return "";
  return "; " + show_cell(cell) +
         " looks like a number with a decimal comma: read such cells with --decimal-comma";
}

// Which columns are variables: those named with --columns, or every numeric
// column not dropped; text columns are left out with a note.
std::vector<Column> choose_columns(const Scan& scan, const Cells& cell,
                                   const ColumnRequest& request, const std::string& source,
                                   DataSet& data) {
  auto at_line = [&](std::size_t row) {
    return source + ": line " + std::to_string(scan.lines[row]);
  };
  auto find = [&](const std::string& name) {
    for (std::size_t j = 0; j < scan.names.size(); ++j) {
      if (scan.names[j] == name && !(j == 0 && scan.row_names)) return Column{j, name};
    }
    std::vector<std::string> all;
    for (const auto& f : scan.names)
      if (!f.empty()) all.push_back(printable(f));
    throw Failure(kUsage, "no column named " + quote(name) + " in " + source +
                              "; its columns are: " + join(all, ", "));
  };

  std::vector<Column> chosen;
  if (!request.keep.empty()) {
    for (const std::string& name : request.keep) {
      const Column col = find(name);
      for (const Column& c : chosen)
        if (c.name == name)
          throw Failure(kUsage, "column " + quote(name) + " is named twice in --columns");
      const ColumnScan& scanned = scan.columns[col.index];
      if (scanned.text) {
        const auto row = static_cast<std::size_t>(scanned.first_text_row);
        const std::string text = cell(row, col.index);
        throw Failure(kUnusable, at_line(row) + ", column " + quote(name) + ": " + refusal(text) +
                                     decimal_comma_hint(scan, text));
      }
      if (kind_of(scanned) == Kind::Empty) {
        throw Failure(kUnusable, "column " + quote(name) + " of " + source + " has no values");
      }
      chosen.push_back(col);
    }
    return chosen;
  }
  std::vector<std::size_t> dropped;
  for (const std::string& name : request.drop) dropped.push_back(find(name).index);
  for (std::size_t j = scan.row_names ? 1 : 0; j < scan.names.size(); ++j) {
    if (std::find(dropped.begin(), dropped.end(), j) != dropped.end()) continue;
    const Column col{j, scan.names[j]};
    const ColumnScan& scanned = scan.columns[j];
    const auto row = static_cast<std::size_t>(scanned.first_text_row);
    switch (kind_of(scanned)) {
      case Kind::Numeric:
        chosen.push_back(col);
        break;
      case Kind::Mixed:
        throw Failure(kUnusable, at_line(row) + ", column " + quote(col.name) + ": " +
                                     refusal(cell(row, j)) +
                                     ", though other cells of the column are numbers; "
                                     "correct it, or leave the column out with --drop " +
                                     quote(col.name) + decimal_comma_hint(scan, cell(row, j)));
      case Kind::Text:
        data.skipped.push_back(col.name);
        data.notes.push_back("column " + quote(col.name) + " is not numeric (line " +
                             std::to_string(scan.lines[row]) + " holds " + show_cell(cell(row, j)) +
                             "): left out" + decimal_comma_hint(scan, cell(row, j)));
        break;
      case Kind::Empty:
        data.skipped.push_back(col.name);
        data.notes.push_back("column " + quote(col.name) + " has no values: left out");
        break;
    }
  }
  return chosen;
}

// Where a comma is the decimal mark, a column that also holds numbers with
// a point is refused (one of the two readings is wrong, and which cannot be
// told); points that look like thousands separators beside whole numbers
// ("1.234" beside "987") are read as decimal points, with a note.
void check_decimal_marks(const Scan& scan, const Cells& cell, const std::vector<Column>& chosen,
                         const std::string& source, DataSet& data) {
  if (!scan.decimal_comma) return;
  auto at = [&](std::int64_t row) { return static_cast<std::size_t>(row); };
  for (const Column& c : chosen) {
    const ColumnScan& col = scan.columns[c.index];
    const std::int64_t point = col.first_point < 0 ? col.first_grouped
                               : col.first_grouped < 0
                                   ? col.first_point
                                   : std::min(col.first_point, col.first_grouped);
    if (col.first_comma >= 0 && point >= 0) {
      throw Failure(kUnusable,
                    source + ": line " + std::to_string(scan.lines[at(col.first_comma)]) +
                        ", column " + quote(c.name) + ": " +
                        show_cell(cell(at(col.first_comma), c.index)) +
                        " has a decimal comma, but line " + std::to_string(scan.lines[at(point)]) +
                        " holds " + show_cell(cell(at(point), c.index)) +
                        " with a decimal point; a column must use one decimal mark: correct the "
                        "cells, or leave the column out with --drop " +
                        quote(c.name));
    }
    if (col.first_grouped >= 0 && col.first_point < 0 && col.first_comma < 0 &&
        col.first_plain >= 0) {
      data.notes.push_back(
          "column " + quote(c.name) + ": cells such as " +
          show_cell(cell(at(col.first_grouped), c.index)) + " (line " +
          std::to_string(scan.lines[at(col.first_grouped)]) +
          ") may be thousands written with a point, beside whole numbers such as " +
          show_cell(cell(at(col.first_plain), c.index)) + " (line " +
          std::to_string(scan.lines[at(col.first_plain)]) +
          "); they are read with the point as the decimal mark");
    }
  }
}

// The rows that enter the analysis: missing cells stop the run or drop the
// row, a value beyond double precision stops it, row by row and, within a
// row, column by column in the order chosen.
std::vector<std::size_t> choose_rows(const Scan& scan, const Cells& cell,
                                     const std::vector<Column>& chosen,
                                     const ColumnRequest& request, const std::string& source,
                                     DataSet& data) {
  std::vector<std::size_t> kept;
  // Most tables hold only finite numbers: a walk down each column says so
  // without the row-by-row walk across them.
  bool all_finite = true;
  for (const Column& c : chosen) {
    const double* col = scan.cells.data() + c.index * scan.capacity;
    all_finite =
        all_finite && std::all_of(col, col + scan.rows, [](double v) { return std::isfinite(v); });
  }
  for (std::size_t r = 0; r < scan.rows; ++r) {
    bool complete = true;
    for (std::size_t k = 0; k < chosen.size() && !all_finite; ++k) {
      const double v = scan.at(r, chosen[k].index);
      auto here = [&] {
        return source + ": line " + std::to_string(scan.lines[r]) + ", column " +
               quote(chosen[k].name);
      };
      if (std::isnan(v)) {  // missing: text cells never reach a chosen column
        if (!request.drop_incomplete) {
          throw Failure(kUnusable, here() + ": missing value " +
                                       show_cell(cell(r, chosen[k].index)) +
                                       "; leave out incomplete rows with --drop-incomplete");
        }
        complete = false;
        break;
      }
      if (!std::isfinite(v)) {
        throw Failure(kUnusable, here() + ": " + show_cell(cell(r, chosen[k].index)) +
                                     " is beyond the range of double precision");
      }
    }
    if (!complete) {
      data.dropped_lines.push_back(scan.lines[r]);
      continue;
    }
    kept.push_back(r);
  }
  return kept;
}

// The chosen columns of the kept rows, column-major, in the scan's own block
// when the columns keep their file order (each value moves only towards the
// start), else in a block of their own.
std::vector<double> take_values(Scan& scan, const std::vector<Column>& chosen,
                                const std::vector<std::size_t>& rows) {
  const std::size_t n = rows.size(), p = chosen.size();
  bool in_order = true;
  for (std::size_t k = 0; k < p; ++k)
    in_order =
        in_order && chosen[k].index >= k && (k == 0 || chosen[k].index > chosen[k - 1].index);
  const bool every_row = n == scan.rows;
  std::vector<double> fresh;
  double* out = nullptr;
  if (in_order) {
    out = scan.cells.data();
  } else {
    fresh.resize(n * p);
    out = fresh.data();
  }
  for (std::size_t k = 0; k < p; ++k) {
    const double* col = scan.cells.data() + chosen[k].index * scan.capacity;
    double* dest = out + k * n;
    if (every_row) {
      if (dest != col) std::copy(col, col + n, dest);  // forward copy: dest <= col
    } else {
      for (std::size_t i = 0; i < n; ++i) dest[i] = col[rows[i]];
    }
  }
  if (!in_order) return fresh;
  std::vector<double> values = std::move(scan.cells);
  values.resize(n * p);
  // A block much larger than the table (text columns, blank lines) is given back.
  if (values.size() < values.capacity() - values.capacity() / 10) values.shrink_to_fit();
  return values;
}

}  // namespace

bool is_missing(std::string_view cell) {
  const std::string_view s = trim_blanks(cell);
  return s.empty() || equals_lower(s, "na") || equals_lower(s, "n/a") || equals_lower(s, "nan");
}

bool parse_number(std::string_view cell, bool decimal_comma, double& value) {
  return read_number(cell, decimal_comma, value) != Reading::NotNumber;
}

DataSet read_table(std::string_view text, char delimiter, const ColumnRequest& request,
                   const std::string& source, bool decimal_comma, int threads) {
  refuse_other_formats(text, source);
  text = strip_bom(text);
  if (delimiter == 0) delimiter = detect_delimiter(text);
  Scan scan = scan_table(text, delimiter, decimal_comma || delimiter == ';', source, threads);
  const Cells cell(text, scan, source);
  DataSet data;
  data.source = source;
  data.notes = scan.notes;
  if (scan.rows == 0) {
    throw Failure(kUnusable,
                  source + ": no data rows below the header; the analysis needs at least 2");
  }

  const std::vector<Column> chosen = choose_columns(scan, cell, request, source, data);
  if (chosen.size() < 2) {
    std::string msg = source + ": " + std::to_string(chosen.size()) +
                      (chosen.size() == 1 ? " numeric column (" + quote(chosen[0].name) + ")"
                                          : std::string(" numeric columns")) +
                      "; the analysis needs at least 2";
    std::vector<std::string> skipped;
    for (const auto& s : data.skipped) skipped.push_back(printable(s));
    if (!skipped.empty()) msg += " (not numeric: " + join(skipped, ", ") + ")";
    throw Failure(kUnusable, msg);
  }

  check_decimal_marks(scan, cell, chosen, source, data);
  const std::vector<std::size_t> rows = choose_rows(scan, cell, chosen, request, source, data);
  if (!data.dropped_lines.empty()) {
    data.notes.push_back(std::to_string(data.dropped_lines.size()) +
                         (data.dropped_lines.size() == 1 ? " row" : " rows") +
                         " with missing cells left out (lines " + lines_list(data.dropped_lines) +
                         ")");
  }
  const std::size_t n = rows.size(), p = chosen.size();
  if (n < 2) {
    throw Failure(kUnusable, source + ": " + std::to_string(n) +
                                 (n == 1 ? " complete data row" : " complete data rows") +
                                 "; the analysis needs at least 2");
  }
  if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) ||
      p > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 2)) {
    throw Failure(kUnusable, source + ": the table is too large for the library's 32-bit sizes");
  }

  // Cells closer to zero than a double holds: read as the nearest double,
  // said once, naming the first.
  {
    std::vector<char> is_chosen(scan.names.size(), 0), is_kept(scan.rows, 0);
    for (const Column& c : chosen) is_chosen[c.index] = 1;
    for (std::size_t r : rows) is_kept[r] = 1;
    std::size_t count = 0;
    std::pair<std::size_t, std::size_t> first{};
    for (const auto& [r, j] : scan.tiny) {
      if (!is_chosen[j] || !is_kept[r]) continue;
      if (count++ == 0) first = {r, j};
    }
    if (count > 0) {
      data.notes.push_back(
          "line " + std::to_string(scan.lines[first.first]) + ", column " +
          quote(scan.names[first.second]) + ": " + show_cell(cell(first.first, first.second)) +
          " is closer to zero than double precision holds and is read as " +
          format_number(scan.at(first.first, first.second)) +
          (count > 1 ? " (" + std::to_string(count) + " such cells)" : std::string()));
    }
  }

  for (std::size_t r : rows) {
    data.lines.push_back(scan.lines[r]);
    data.row_labels.push_back(scan.row_names ? std::move(scan.labels[r])
                                             : "row " + std::to_string(r + 1));
  }
  data.x = take_values(scan, chosen, rows);

  // A constant column has no variance to share: refuse it by name.
  for (std::size_t k = 0; k < p; ++k) {
    const double* col = data.x.data() + k * n;
    if (std::all_of(col, col + n, [&](double v) { return v == col[0]; })) {
      throw Failure(kUnusable, "column " + quote(chosen[k].name) + " of " + source +
                                   " is constant (every row holds " + format_number(col[0]) +
                                   "): a variable without variance cannot be clustered; "
                                   "leave it out with --drop " +
                                   quote(chosen[k].name));
    }
  }

  data.n = static_cast<std::int64_t>(n);
  data.p = static_cast<std::int64_t>(p);
  for (const Column& c : chosen) data.names.push_back(c.name);
  return data;
}

}  // namespace mvcli
