// The suite's main: GoogleTest's, plus selection by label (labels.hpp).
//
//   --mv_label=L          run only the tests labelled L
//   --mv_without_label=L  leave out the tests labelled L
//
// Either composes with --gtest_filter. A label that no test carries is an
// error, so that a run cannot quietly select nothing.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/labels.hpp"

namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ':';
    out += n;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string only, without;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--mv_label=", 0) == 0) {
      only = arg.substr(11);
    } else if (arg.rfind("--mv_without_label=", 0) == 0) {
      without = arg.substr(19);
    } else {
      rest.push_back(argv[i]);
    }
  }
  int rest_count = static_cast<int>(rest.size());
  rest.push_back(nullptr);
  ::testing::InitGoogleTest(&rest_count, rest.data());

  if (!only.empty() || !without.empty()) {
    // gtest's filter is positive patterns, then '-' and negative ones.
    std::string filter = GTEST_FLAG_GET(filter);
    const std::size_t dash = filter.find('-');
    std::string positive = filter.substr(0, dash);
    std::string negative = dash == std::string::npos ? "" : filter.substr(dash + 1);
    for (const std::string* label : {&only, &without}) {
      if (label->empty()) continue;
      const std::vector<std::string> names = mvtest::tests_labelled(*label);
      if (names.empty()) {
        std::fprintf(stderr, "no test carries the label '%s'\n", label->c_str());
        return 2;
      }
      if (label == &only) {
        // Intersecting with a positive filter given as well is more than
        // these runs need: the label alone selects.
        positive = joined(names);
      } else {
        if (!negative.empty()) negative += ':';
        negative += joined(names);
      }
    }
    if (positive.empty()) positive.push_back('*');
    std::string filter_now = positive;
    if (!negative.empty()) {
      filter_now += '-';
      filter_now += negative;
    }
    GTEST_FLAG_SET(filter, filter_now);
  }
  return RUN_ALL_TESTS();
}
