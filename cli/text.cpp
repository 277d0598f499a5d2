/*
 * Turns numbers, table cells and names into text that can be printed, aligned or embedded in XML.
 * The UTF-8 work rests on one decoder, decode_at, which reports a malformed byte as length 0:
 * is_utf8 turns that into a yes or no, while printable and xml_allowed walk the string with it and
 * replace what their output cannot carry. Text that fails is_utf8 is reread byte by byte through a
 * table and encoded again by append_utf8. The functions share no mutable state.
 */
#include "text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace mvcli {

std::string format_number(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
  char buf[64];
  // The shortest form of a double needs at most 24 characters, as in -2.2250738585072014e-308, so
  // the buffer is large enough and the error code is not consulted. to_chars writes no terminator,
  // hence the explicit end pointer.
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

std::string fixed(double v, int decimals) {
  if (!std::isfinite(v)) return format_number(v);
  // The largest finite double has 309 digits before the point; with sign, point and terminator
  // that leaves room for 200 decimals, and snprintf cuts anything longer.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string significant(double v, int digits) {
  if (!std::isfinite(v)) return format_number(v);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*g", digits, v);
  return buf;
}

std::size_t display_width(const std::string& s) {
  std::size_t w = 0;
  for (unsigned char c : s) w += (c & 0xC0) != 0x80;  // count lead bytes only
  return w;
}

std::string pad_right(const std::string& s, std::size_t width) {
  const std::size_t w = display_width(s);
  // Text already wide enough comes back whole; the test also keeps the unsigned width - w from
  // wrapping round to a huge count.
  return w >= width ? s : s + std::string(width - w, ' ');
}

std::string pad_left(const std::string& s, std::size_t width) {
  const std::size_t w = display_width(s);
  return w >= width ? s : std::string(width - w, ' ') + s;
}

namespace {

// The code point that starts at s[i] and its length in bytes; length 0 for a
// byte that does not start a well-formed UTF-8 sequence.
struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;
};

CodePoint decode_at(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return {b0, 1};
  std::size_t length = 0;
  // `least` is the smallest code point that needs the chosen length. The bytes C0 80 decode to 0,
  // which is below 0x80, so that overlong form is rejected at the end.
  char32_t value = 0, least = 0;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, value = b0 & 0x1F, least = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, value = b0 & 0x0F, least = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, value = b0 & 0x07, least = 0x10000;
  } else {
    return {};
  }
  // A sequence cut off by the end of the string counts as malformed, and the loop below may then
  // index without a further check.
  if (i + length > s.size()) return {};
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {};
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {};
  return {value, length};
}

// The lead byte carries the top bits and each later byte six more: 0x20AC becomes E2 82 AC. The
// value is not validated here; the caller passes only table entries and single bytes.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Windows-1252 bytes 0x80..0x9F; the rest of the upper half is Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string hex_escape(unsigned char b) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("\\x") + kDigits[b >> 4] + kDigits[b & 0xF];
}

}  // namespace

bool is_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const CodePoint cp = decode_at(s, i);
    if (cp.length == 0) return false;
    i += cp.length;
  }
  return true;
}

std::string windows_1252_to_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 2);
  for (char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    append_utf8(out, b >= 0x80 && b < 0xA0 ? char32_t{kCp1252High[b - 0x80]} : char32_t{b});
  }
  return out;
}

std::string as_utf8(std::string_view s) {
  return is_utf8(s) ? std::string(s) : windows_1252_to_utf8(s);
}

std::string printable(std::string_view s, std::size_t max_chars) {
  // Each character of the input becomes one piece of output; the pieces are
  // counted so that a cut never splits a character or an escape.
  std::string out;
  std::size_t pieces = 0, kept_bytes = 0, i = 0;
  // Leaves space for the three dots. With max_chars 5, room is 2: "abcde" is returned whole, while
  // the sixth character of "abcdef" cuts the output back to "ab" and gives "ab...".
  const std::size_t room = max_chars >= 3 ? max_chars - 3 : 0;
  while (i < s.size()) {
    const CodePoint cp = decode_at(s, i);
    std::string piece;
    if (cp.length == 0) {
      piece = hex_escape(static_cast<unsigned char>(s[i]));
    } else if (cp.value == '\t') {
      piece = "\\t";
    } else if (cp.value == '\n') {
      piece = "\\n";
    } else if (cp.value == '\r') {
      piece = "\\r";
    } else if (cp.value < 0x20 || cp.value == 0x7F) {
      piece = hex_escape(static_cast<unsigned char>(cp.value));
    } else if (cp.value >= 0x80 && cp.value < 0xA0) {
      piece = "\\u00" + hex_escape(static_cast<unsigned char>(cp.value)).substr(2);
    } else {
      piece = std::string(s.substr(i, cp.length));
    }
    // A malformed byte advances by one only, so decoding picks up again at the next byte.
    i += cp.length == 0 ? 1 : cp.length;
    // Must run before the piece is appended: it records the length of the output holding exactly
    // `room` pieces.
    if (pieces == room) kept_bytes = out.size();
    if (++pieces > max_chars) {
      out.resize(kept_bytes);
      return out + "...";
    }
    out += piece;
  }
  return out;
}

std::string quoted(std::string_view s, std::size_t max_chars) {
  std::string out(1, '"');
  out += printable(s, max_chars);
  out += '"';
  return out;
}

std::string xml_allowed(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const CodePoint cp = decode_at(s, i);
    if (cp.length == 0) {
      out += "\uFFFD";
      ++i;
      continue;
    }
    const char32_t c = cp.value;
    if (c < 0x20 && c != '\t' && c != '\n') {
      out += ' ';
    } else if (c == 0xFFFE || c == 0xFFFF) {
      out += "\uFFFD";
    } else {
      out.append(s.substr(i, cp.length));
    }
    i += cp.length;
  }
  return out;
}

std::string join(const std::vector<std::string>& items, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace mvcli
