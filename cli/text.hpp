// Small text helpers shared by the writers.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace mvcli {

// Shortest text that reads back to the same double ("NaN", "Inf", "-Inf" for
// the non-finite values).
std::string format_number(double v);

// Fixed number of decimals, or of significant digits.
std::string fixed(double v, int decimals);
std::string significant(double v, int digits);

// Pads or cuts to a display width counted in characters (UTF-8 aware).
std::string pad_right(const std::string& s, std::size_t width);
std::string pad_left(const std::string& s, std::size_t width);
std::size_t display_width(const std::string& s);

// Text of the input as the tool passes it on. Names and labels reach JSON,
// SVG and the terminal, which all need well-formed UTF-8; messages quote
// cells that may hold any bytes at all.

// True when s is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_utf8(std::string_view s);

// Bytes read as Windows-1252 and written as UTF-8: the likeliest reading of
// a table saved by an older spreadsheet. The five bytes that code page
// leaves undefined become the control characters of the same number.
std::string windows_1252_to_utf8(std::string_view s);

// s itself when it is UTF-8, else its Windows-1252 reading.
std::string as_utf8(std::string_view s);

// Input text made safe to print: control characters and bytes that are not
// UTF-8 written as escapes (\t, \n, \r, \xNN), every other character as it
// is; at most max_chars characters (an escape counts as one), "..." marking
// a cut. quoted() adds the double quotes messages put around a cell or name.
constexpr std::size_t kWhole = std::numeric_limits<std::size_t>::max();
std::string printable(std::string_view s, std::size_t max_chars = kWhole);
std::string quoted(std::string_view s, std::size_t max_chars = kWhole);

// Text for an XML document: characters XML 1.0 does not allow (control
// characters other than tab and line feed; U+FFFE, U+FFFF; bytes that are
// not UTF-8) replaced, C0 controls by a space and the rest by U+FFFD. A
// carriage return goes too: XML readers would turn it into a line feed. Markup characters are left
// to xml_escape.
std::string xml_allowed(std::string_view s);

// s without the blanks (spaces and tabs) around it. A tab that is the
// delimiter (`kept`) is not a blank: it separates fields.
inline std::string_view trim_blanks(std::string_view s, char kept = 0) {
  const auto blank = [kept](char c) { return c == ' ' || (c == '\t' && kept != '\t'); };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string join(const std::vector<std::string>& items, const std::string& separator);

}  // namespace mvcli
