// Fuzz target: the tool's CSV reader and table builder on arbitrary bytes.
//
// The first byte chooses how the tool is asked to read (delimiter, missing
// cells, a column choice built from the header); the rest is the file.
// Refusals (mvcli::Failure) are the expected answer to bad input; anything
// else escaping, a sanitizer report, or a table that breaks the promises
// the analysis relies on is a finding.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "csv_reader.hpp"
#include "data_table.hpp"
#include "failure.hpp"

namespace {

// A broken promise: says which, then ends the run as a finding.
[[noreturn]] void broken(const char* what, int line) {
  std::fprintf(stderr, "%s:%d: broken promise: %s\n", __FILE__, line, what);
  std::abort();
}
#define require(ok) ((ok) ? (void)0 : broken(#ok, __LINE__))

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t how = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  static constexpr char delimiters[4] = {0, ',', ';', '\t'};
  const char delimiter = delimiters[how & 3];
  const std::string source = "fuzz.csv";

  // The record parser on its own, which also gives the header the column
  // choice is built from.
  mvcli::ColumnRequest request;
  request.drop_incomplete = (how & 4) != 0;
  try {
    const mvcli::CsvText csv = mvcli::parse_csv(text, delimiter, source);
    require(!csv.records.empty());
    require(csv.delimiter == ',' || csv.delimiter == ';' || csv.delimiter == '\t');
    const auto& header = csv.records[0].fields;
    if ((how & 8) && header.size() >= 2) {
      request.keep = {header[1].text, header[0].text};  // a chosen order
    } else if ((how & 16) && !header.empty()) {
      request.drop = {header[0].text};
    }
  } catch (const mvcli::Failure& f) {
    require(f.status() >= 3 && f.status() <= 7);
  }

  // The one-pass reader the tool uses, straight into the numeric table; and
  // the same read split across threads, which must give the same answer.
  const auto outcome = [&](int threads) {
    std::string out;
    try {
      const mvcli::DataSet d = mvcli::read_table(text, delimiter, request, source, false, threads);
      out = std::to_string(d.n) + " " + std::to_string(d.p) + "\n";
      for (const auto* list : {&d.names, &d.row_labels, &d.skipped, &d.notes})
        for (const std::string& s : *list) out += s + "\n";
      for (long line : d.lines) out += std::to_string(line) + " ";
      for (long line : d.dropped_lines) out += std::to_string(line) + " ";
      out.append(reinterpret_cast<const char*>(d.x.data()), d.x.size() * sizeof(double));
    } catch (const mvcli::Failure& f) {
      out = "refused " + std::to_string(f.status()) + " " + f.what();
    }
    return out;
  };
  require(outcome(1) == outcome(3));

  try {
    const mvcli::DataSet d = mvcli::read_table(text, delimiter, request, source);
    // What the analysis is promised: at least 2 x 2, sizes that agree, and
    // only finite numbers.
    require(d.n >= 2 && d.p >= 2);
    require(d.x.size() == static_cast<std::size_t>(d.n * d.p));
    require(d.names.size() == static_cast<std::size_t>(d.p));
    require(d.row_labels.size() == static_cast<std::size_t>(d.n));
    for (double v : d.x) require(std::isfinite(v));
  } catch (const mvcli::Failure& f) {
    require(f.status() >= 3 && f.status() <= 7);
  }
  return 0;
}
