// The cluster summaries in the tool's outputs: two tables for the report,
// two CSV files, one JSON object per partition (the same layout in --json
// and in the shared fixture of docs/summaries.md), and the scores file.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bootstrap.hpp"
#include "data_table.hpp"
#include "k_rules.hpp"
#include "results.hpp"
#include "scales.hpp"
#include "summaries.hpp"

namespace mvcli {

// The per-variable R-squared table, grouped by cluster in walk order, and
// the per-cluster table with the total over the partition; the selected
// variables are marked with a star. With a bootstrap, the per-cluster table
// shows the AU and BP of every cluster's node (none for a single variable).
std::string render_summary_tables(const std::vector<std::string>& names,
                                  const PartitionSummary& sum,
                                  const std::vector<std::int32_t>& selected = {},
                                  const Bootstrap* bootstrap = nullptr);

// {"k", "total_explained", "clusters": [...], "variables": [...]}.
nlohmann::ordered_json partition_json(const std::vector<std::string>& names,
                                      const PartitionSummary& sum);

// summary_variables.csv (one row per variable, column order) and
// summary_clusters.csv (one row per cluster, left to right; with a bootstrap,
// the au and bp of every cluster's node, NaN for a single variable).
std::string summary_variables_csv(const std::vector<std::string>& names,
                                  const PartitionSummary& sum);
std::string summary_clusters_csv(const PartitionSummary& sum, const Bootstrap* bootstrap = nullptr);

// The k cluster scores of every analysed row, as the library computed them,
// one row per data row led by its label.
std::string scores_csv(const DataSet& data, const Results& res, std::int32_t k);

// {"threshold", "share", "eigen", "explained", "jump", "rows": [{"k", "jump",
// "largest_second_eigenvalue", "total_explained"}]}.
nlohmann::ordered_json k_rules_json(const KRules& rules);

// One entry per cluster: {"cluster", "variables", "keys", "alpha_raw",
// "alpha_standardised", "item_rest"}.
nlohmann::ordered_json scales_json(const std::vector<std::string>& names,
                                   const std::vector<Scale>& scales);

// The shared fixture: the summaries of every partition, the k of every
// rule, the second eigenvalues, selected variables and scales of every
// partition, the linkage and, for the cut into scores_k clusters, the
// coefficients, the analysed rows' scores computed as for new rows and the
// sum scores. eps and maxiter are the analysis's, for the second eigenvalues.
nlohmann::ordered_json summaries_document(const DataSet& data, const Results& res,
                                          const std::string& source, std::int32_t scores_k,
                                          double eps, std::int32_t maxiter);

}  // namespace mvcli
