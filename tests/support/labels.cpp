/*
 * Splits each test's comma-separated labels into one (test, label) pair per label, which a linear
 * scan later matches by exact label.
 */
#include "support/labels.hpp"

#include <utility>

namespace mvtest {
namespace {

// Filled before main by the MV_LABELLED_TEST constants, read once by main.
std::vector<std::pair<std::string, std::string>>& registry() {
  // Built on first call, so constants in other source files can register whatever the
  // initialisation order.
  static std::vector<std::pair<std::string, std::string>> entries;  // name, label
  return entries;
}

}  // namespace

bool label_test(const char* suite, const char* name, const char* labels) {
  const std::string full = std::string(suite) + "." + name;
  std::string all = labels;
  std::size_t start = 0;
  while (start <= all.size()) {
    const std::size_t comma = all.find(',', start);
    // Without a comma the count is oversized and substr stops at the end; "a,,b" yields a, an
    // empty piece skipped below, then b.
    const std::string one = all.substr(start, comma - start);
    if (!one.empty()) registry().emplace_back(full, one);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

std::vector<std::string> tests_labelled(const std::string& label) {
  std::vector<std::string> names;
  for (const auto& [name, l] : registry())
    if (l == label) names.push_back(name);
  return names;
}

}  // namespace mvtest
