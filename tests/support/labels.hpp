// Labels on tests, for the runs of scripts/test.sh that take only some of
// the suite: the ThreadSanitizer run takes the tests labelled "threads",
// the valgrind run leaves out those labelled "no_valgrind". The label is
// written with the test itself, so renaming a test keeps it in its runs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mvtest {

// Records that test suite.name carries the comma-separated labels; returns
// true so that it can initialise a namespace-scope constant.
bool label_test(const char* suite, const char* name, const char* labels);

// The full names (suite.name) of the tests that carry `label`.
std::vector<std::string> tests_labelled(const std::string& label);

}  // namespace mvtest

// TEST(suite, name) carrying `labels` (comma-separated, e.g. "threads").
#define MV_LABELLED_TEST(suite, name, labels)                    \
  [[maybe_unused]] static const bool mv_label_##suite##_##name = \
      ::mvtest::label_test(#suite, #name, labels);               \
  TEST(suite, name)
