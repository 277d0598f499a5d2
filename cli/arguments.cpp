/*
 * Vets option values while they are still text: both number options share one digit and range
 * check, and only the wording of the refusal differs.
 */
#include "arguments.hpp"

#include <cstdint>
#include <limits>

#include "text.hpp"

namespace mvcli {

namespace {

// Digits only (a leading + allowed), at least 1, within the 32-bit sizes of
// the library.
bool positive_int32(const std::string& value) {
  std::size_t i = !value.empty() && value[0] == '+' ? 1 : 0;
  // An empty value or a lone + has no digit to read, so it is refused from the start.
  bool whole = i < value.size();
  std::int64_t k = 0;
  for (; whole && i < value.size(); ++i) {
    const char c = value[i];
    whole = c >= '0' && c <= '9';
    // k stops growing once it passes the limit, so a long run of digits cannot overflow:
    // 2147483647 and one more digit give at most 21474836479, which fits in 64 bits.
    if (whole && k <= std::numeric_limits<std::int32_t>::max()) k = 10 * k + (c - '0');
  }
  return whole && k >= 1 && k <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

std::string maxiter_refusal(const std::string& value) {
  if (positive_int32(value)) return "";
  return "maxiter must be an integer from 1 to " +
         std::to_string(std::numeric_limits<std::int32_t>::max()) + ", not " + quoted(value);
}

std::string k_refusal(const std::string& value) {
  if (positive_int32(value)) return "";
  return "k must be a whole number from 1 to p (the number of variables), not " + quoted(value);
}

std::string empty_path_refusal(const std::string& value, bool directory) {
  if (!value.empty()) return "";
  return directory ? "the directory name is empty; name a directory"
                   : "the file name is empty; name a file, or - for standard output";
}

}  // namespace mvcli
