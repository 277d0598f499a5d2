// Fuzz target: a whole run of the command-line tool. The first line of the
// input holds the options (words separated by spaces), the rest is the
// table. Every run happens in a scratch directory that is emptied after it,
// so whatever output files the options name land there.
//
// Only crashes and sanitizer reports are findings: exit statuses are the
// tool's answer to its input. Options that could reach outside the scratch
// directory (a word with '/' or '..') or run unboundedly long (an iteration limit
// chosen by the input, a table of hundreds of columns, a bootstrap of more than
// a few replicates or at scales that draw many times the rows) are left out.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "run.hpp"

namespace {

namespace fs = std::filesystem;

// Takes every character and keeps none: the tool's report and messages are
// not what this target checks.
class Discard : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

Discard discard;
fs::path scratch;

constexpr std::size_t kMaxHeaderDelimiters = 32;

// Whether every number between commas in the value of a bootstrap option is
// at most `limit` (anything that is not a number the tool refuses itself).
bool small_values(std::string_view value, double limit) {
  std::string text(value);
  for (char& c : text)
    if (c == ',') c = ' ';
  const char* at = text.c_str();
  while (*at != '\0') {
    char* end = nullptr;
    const double v = std::strtod(at, &end);
    if (end == at) {
      ++at;
      continue;
    }
    if (!(v <= limit)) return false;
    at = end;
  }
  return true;
}

// A bootstrap option's value, given after the option or as "--option=value",
// that would make the run long.
bool long_bootstrap(std::string_view previous, std::string_view word) {
  const auto value_of = [&](std::string_view option, std::string_view& value) {
    if (previous == option) {
      value = word;
      return true;
    }
    if (word.substr(0, option.size() + 1) == std::string(option) + "=") {
      value = word.substr(option.size() + 1);
      return true;
    }
    return false;
  };
  std::string_view value;
  if (value_of("--bootstrap", value)) return !small_values(value, 20.0);
  if (value_of("--bootstrap-scales", value)) return !small_values(value, 4.0);
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/mv-fuzz-tool-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) std::abort();
  scratch = pattern;
  // Reading standard input ("-") finds it empty instead of waiting.
  if (std::freopen("/dev/null", "r", stdin) == nullptr) std::abort();
  std::cout.rdbuf(&discard);
  std::cerr.rdbuf(&discard);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t eol = input.find('\n');
  const std::string_view options = input.substr(0, eol == std::string_view::npos ? size : eol);
  const std::string_view table =
      eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);

  std::size_t delimiters = 0;
  for (char c : table.substr(0, table.find('\n'))) delimiters += c == ',' || c == ';' || c == '\t';
  if (delimiters > kMaxHeaderDelimiters) return 0;

  std::vector<std::string> words = {"mirvoldane", "in.csv"};
  std::size_t start = 0;
  std::string_view previous;
  while (start <= options.size()) {
    std::size_t end = options.find(' ', start);
    if (end == std::string_view::npos) end = options.size();
    const std::string_view w = options.substr(start, end - start);
    if (!w.empty() && w.find('/') == std::string_view::npos &&
        w.find("..") == std::string_view::npos && w.find("maxiter") == std::string_view::npos &&
        !long_bootstrap(previous, w)) {
      words.emplace_back(w);
      previous = w;  // a word left out leaves the option before it waiting for its value
    }
    start = end + 1;
  }
  {
    std::ofstream f(scratch / "in.csv", std::ios::binary);
    f.write(table.data(), static_cast<std::streamsize>(table.size()));
  }
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  std::cout.clear();
  std::cerr.clear();
  const int status = mvcli::tool_main(static_cast<int>(words.size()), argv.data());
  if (status < 0 || status > 8) __builtin_trap();

  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(scratch, ec)) fs::remove_all(entry.path(), ec);
  return 0;
}
