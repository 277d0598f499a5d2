// Small text helpers shared by the writers.
#pragma once

#include <string>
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

std::string join(const std::vector<std::string>& items, const std::string& separator);

}  // namespace mvcli
