// What one run of the tool is asked to do, read from its command line: the
// input, the analysis, the cut and the outputs. parse_options holds every
// option's name, help text and check; the run (run.hpp) reads only Options.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "analysis.hpp"
#include "bootstrap.hpp"
#include "data_table.hpp"
#include "k_rules.hpp"
#include "summaries.hpp"

namespace mvcli {

struct Options {
  // The input.
  std::string file;       // FILE: "" for the bundled table, "-" for standard input
  char delimiter = 0;     // --delimiter: 0 to detect it from the header
  ColumnRequest columns;  // --columns, --drop, --drop-incomplete
  bool decimal_comma = false;
  bool ranks = false;  // --ranks: analyse the ranks of every column

  // The analysis.
  AnalysisSettings settings;  // --eps, --maxiter
  std::int32_t threads = 0;   // --threads: 0 to leave the count to the library

  // The support of every node: --bootstrap (0: none), --bootstrap-scales,
  // --seed. The thread count is the run's (--threads).
  BootstrapSettings bootstrap;

  // The cut.
  std::int32_t k = 0;  // -k: 0 for the pick of the rule
  KRule k_rule;        // --k-rule
  bool select = false, scales = false, refine = false;

  // The outputs. A document's path is empty when it is not asked for and
  // "-" for standard output.
  std::string json, svg, html, scores, linkage, newick, reduced;
  std::string csv_dir;  // --csv: the directory of the CSV tables
  bool json_full = false, quiet = false;
  HeightKind tree_height = HeightKind::kCumulative;  // in --linkage and --newick
};

// The options that name a document, in the order in which their paths are
// checked (the first refusal is the one reported); write_outputs writes the
// documents in the same order.
struct DocumentOption {
  const char* name;
  std::string Options::*path;
};
inline constexpr DocumentOption kDocumentOptions[] = {
    {"--json", &Options::json},       {"--svg", &Options::svg},
    {"--html", &Options::html},       {"--scores", &Options::scores},
    {"--linkage", &Options::linkage}, {"--newick", &Options::newick},
    {"--reduced", &Options::reduced}};

// Whether some document goes to standard output (the report then does not).
bool writes_to_standard_output(const Options& options);

// The command line read into Options; or, for a command line answered
// already, the status to exit with: --help and --version (0, their text on
// standard output) and what the option parser refuses (3, the message on
// standard error). The tool's own refusals of option values throw
// Failure(kUsage), the first one met: --eps, an empty output path, two
// documents on standard output, --k-rule, --delimiter, the bootstrap's
// settings (those that do not depend on the table's rows).
std::variant<Options, int> parse_options(int argc, const char* const* argv);

}  // namespace mvcli
