// Every output of the whole analysis as one JSON document, variables named,
// node numbers explained (see the "node_numbering" entry it writes).
//
// The document is a tree of the small entries plus the large numeric
// matrices, which are written row by row straight from the results when the
// document is written: a table of a hundred thousand rows never becomes a
// tree of millions of JSON values. The matrices that grow with the square of
// the number of variables (covariance, correlation, membership, partitions,
// the leaf list and split of every node, the components' covariance and
// correlation) are left out unless asked for: a table of a thousand columns
// would otherwise give a document of hundreds of megabytes.
#pragma once

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bootstrap.hpp"
#include "data_table.hpp"
#include "report.hpp"
#include "results.hpp"

namespace mvcli {

struct RunSettings {
  double eps = 0.0;
  std::int32_t maxiter = 0;
  bool full_json = false;  // also write the matrices that grow with p squared
};

// Writes text to a stream through a large buffer; numbers in the shortest
// form that reads back to the same double.
class JsonSink {
 public:
  explicit JsonSink(std::FILE* out) : out_(out) { buffer_.reserve(kBuffer + 64); }
  ~JsonSink() { flush(); }
  JsonSink(const JsonSink&) = delete;
  JsonSink& operator=(const JsonSink&) = delete;

  void raw(std::string_view text) {
    buffer_.append(text);
    if (buffer_.size() >= kBuffer) flush();
  }
  void number(double v);  // null when not finite
  void integer(long long v);
  void string(std::string_view s);  // quoted and escaped; bytes that are not UTF-8 as U+FFFD
  void value(const nlohmann::ordered_json& v, int indent);
  bool flush();  // false when the stream refused a write

 private:
  static constexpr std::size_t kBuffer = std::size_t{1} << 20;
  std::FILE* out_;
  std::string buffer_;
  bool failed_ = false;
};

class JsonDocument {
 public:
  nlohmann::ordered_json tree;  // the large matrices' "values" are null here

  // A matrix written when the document is: its JSON pointer in the tree
  // (for instance "/standardised/values") and what writes its rows.
  struct Deferred {
    std::string pointer;
    std::function<void(JsonSink&, int indent)> write;
  };
  std::vector<Deferred> deferred;

  // The whole document, indented by one space per level, every matrix row on
  // a line of its own. The results the document was made from must still
  // be alive.
  void write(JsonSink& sink) const;
  std::string text() const;  // the same, as a string (small documents, tests)
};

// With a bootstrap, a "bootstrap" entry holds the support of every node
// (docs/bootstrap.md), as the shared fixture tests/fixtures/bootstrap_mtcars.json
// lays it out.
JsonDocument results_json(const DataSet& data, const Results& res, const Choice& choice,
                          const RunSettings& settings, const Bootstrap* bootstrap = nullptr);

// {"replicates", "seed", "scales", "valid", "nodes": [{"node", "size",
// "support", "flag", "bp", "bp_se", "au", "au_se", "bp_fit", "bp_fit_se",
// "v", "c", "rss", "df", "fit_p"}]}, null where a number is not defined.
nlohmann::ordered_json bootstrap_json(const Results& res, const Bootstrap& bootstrap);

}  // namespace mvcli
