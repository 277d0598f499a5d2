// One run of the tool, in stages: the command line read into Options
// (options.hpp), the input found, the table read and analysed and the cut
// made, then every output written. main() and the fuzz target run it whole
// through tool_main; a test helper runs the stages up to the cut.
//
// A stage that adds to the analysis before anything is written (the support
// of every node of the tree, say) takes the Analysed of the stages before it
// and leaves its own results beside them, in a field of Analysed that the
// writers read; run() calls it between analyse_input and write_outputs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "bootstrap.hpp"
#include "data_table.hpp"
#include "options.hpp"
#include "progress.hpp"
#include "report.hpp"
#include "results.hpp"

namespace mvcli {

// The file name of the bundled table, as documents name it.
inline constexpr const char* kBundledName = "mtcars.csv";

// The table a run reads.
struct InputSource {
  std::string path;    // the file to open: the file given, the bundled table, "-"
  std::string source;  // how messages and documents name it (escaped where needed)
};

// Options::file found: the bundled table when it is empty (Failure(kUnreadable)
// naming the places looked in when it is missing), standard input for "-".
InputSource locate_input(const std::string& file);

// What every output is written from: the table as read, the analysis and the
// cut the options ask for.
struct Analysed {
  DataSet data;                     // with --ranks, data.x holds the ranks
  std::vector<double> read_values;  // with --ranks, the table as read; empty otherwise
  Results res;
  Choice choice;
  Bootstrap bootstrap;  // --bootstrap: the support of every node; empty otherwise
};

// Reads the table, analyses it and makes the cut, naming each stage to the
// progress line. Throws Failure for a table that cannot be read or analysed
// and for a -k beyond the number of variables or bootstrap scales that draw
// too few or too many of the table's rows (both before the analysis).
Analysed analyse_input(const Options& options, const InputSource& input, Progress& progress);

// With --bootstrap: the support of every node of the tree, into
// analysed.bootstrap, the replicates counted on the progress line.
void add_bootstrap(const Options& options, Analysed& analysed, Progress& progress);

// Writes every output the options ask for: the files first (staged, see
// output_files.hpp), then standard output: a document or the report.
void write_outputs(const Options& options, const Analysed& analysed, Progress& progress);

// The whole run from parsed options; returns the exit status, throws Failure.
int run(const Options& options);

// Returns what body returns; a Failure it throws is reported on standard
// error as "mirvoldane: error: ..." and its status returned, and so are
// running out of memory (1) and any other exception (8, an internal error).
int report_failures(const std::function<int()>& body);

// What main() does: the command line read and run, failures reported.
// Returns the exit status.
int tool_main(int argc, const char* const* argv);

}  // namespace mvcli
