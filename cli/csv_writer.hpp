// The main tables of an analysis as comma-separated files in one directory:
// variables.csv, nodes.csv, covariance.csv, correlation.csv, partitions.csv,
// membership.csv, components.csv, loadings.csv, and the summaries of the
// chosen cut, summary_variables.csv and summary_clusters.csv; with --select,
// selected.csv; with --scales, scales.csv and sum_scores.csv; with --bootstrap,
// bootstrap.csv (and AU and BP in summary_clusters.csv). Numbers are written in
// the shortest form that reads back to the same double.
#pragma once

#include <string>
#include <vector>

#include "bootstrap.hpp"
#include "data_table.hpp"
#include "output_files.hpp"
#include "report.hpp"
#include "results.hpp"

namespace mvcli {

// A field quoted as needed for a comma-separated file.
std::string csv_field(const std::string& text);

// One line of a comma-separated file: the fields quoted as needed, a newline.
std::string csv_row(const std::vector<std::string>& fields);

// The file names of the tables, in the order written.
const std::vector<std::string>& csv_table_names();

// Stages the tables in dir (created when missing) and returns the paths
// they take once the outputs are committed. Throws Failure(kUnwritable)
// when the directory or a file cannot be written.
std::vector<std::string> write_csv_tables(const std::string& dir, const DataSet& data,
                                          const Results& res, const Choice& choice,
                                          StagedOutputs& outputs,
                                          const Bootstrap* bootstrap = nullptr);

// The same, written and committed at once.
std::vector<std::string> write_csv_tables(const std::string& dir, const DataSet& data,
                                          const Results& res, const Choice& choice,
                                          const Bootstrap* bootstrap = nullptr);

// bootstrap.csv: one row per internal node, the columns of docs/bootstrap.md
// (node, size, the fit's numbers, the flag, the share at every scale).
std::string bootstrap_csv(const Results& res, const Bootstrap& bootstrap);

}  // namespace mvcli
