// What users of variable clustering read first, derived from a finished
// analysis alone: how well every variable sits in its cluster, how much of
// its variables' variance every cluster keeps, the latent variable of every
// cluster as a linear combination of the standardised variables, and the
// height of every node for drawing tools. docs/summaries.md defines every
// number; the functions here follow its operations in the order written, so
// that the Python and R packages, which follow the same page, agree with
// the tool to the last bit on the summaries and the heights.
#pragma once

#include <cstdint>
#include <vector>

#include "hierarchy.hpp"
#include "results.hpp"

namespace mvcli {

// Squared correlation of variable v with the latent variable of node N: from
// the variable-component covariances for an internal node, from the
// correlations for another leaf, 1 for the variable itself.
double r2_with(const Results& res, std::int32_t v, std::int32_t node);

struct VariableSummary {
  std::int32_t cluster = 0;  // 1..k, left to right
  double own_r2 = 0.0;       // with its own cluster's latent variable
  double nearest_r2 = 0.0;   // the largest with another cluster's (0 when k = 1)
  double ratio = 0.0;        // (1 - own_r2) / (1 - nearest_r2)
};

struct ClusterSummary {
  Cluster cluster;         // node, variables in walk order with their sides
  std::int32_t size = 0;   // number of variables
  double variance = 0.0;   // variance of the latent variable
  double quality = 0.0;    // largest eigenvalue of its correlations (1 alone)
  double explained = 0.0;  // quality / size
};

struct PartitionSummary {
  std::int32_t k = 0;
  std::vector<ClusterSummary> clusters;    // k, left to right
  std::vector<VariableSummary> variables;  // p, in column order
  double total_explained = 0.0;            // sum of the qualities / p
};

PartitionSummary summarise_partition(const Results& res, std::int32_t k);

// Component column that holds the latent variable of internal node N.
inline std::int32_t latent_column(std::int32_t p, std::int32_t node) { return 2 * (node - p) - 1; }

// The k cluster nodes of a cut, left to right.
std::vector<std::int32_t> cluster_nodes(const Results& res, std::int32_t k);

// Coefficients of the latent variables of the given nodes on the
// standardised variables: p x nodes.size(), column-major. Column j holds
// weight(v, 1) / weight(N, 1) for every variable v under node N (1 for a
// leaf N = v) and 0 elsewhere.
std::vector<double> score_coefficients(const Results& res, const std::vector<std::int32_t>& nodes);

// Scores of the analysed rows: the library's own latent variables (the
// component columns; a single variable's standardised column). n x nodes.size().
std::vector<double> analysed_scores(const Results& res, const std::vector<std::int32_t>& nodes);

// Scores of new rows x (rows x p, column-major, in the analysed variables'
// order): each cell standardised with the analysed means and population
// standard deviations, then combined with the coefficients, variables in
// increasing order. On the analysed rows this agrees with analysed_scores to
// a few units in the last place, not bit for bit: the library builds the
// same combination bottom-up through the merges.
std::vector<double> new_row_scores(const Results& res, const std::vector<std::int32_t>& nodes,
                                   const std::vector<double>& coefficients, const double* x,
                                   std::int64_t rows);

// Height of every node 1..2p-1 (entry 0 unused). Cumulative: h(leaf) = 0 and
// h(N) = h(N-1) + max(loss(N), 0), which never decreases. Raw: the merge
// loss of the node itself, which can decrease from one merge to the next.
enum class HeightKind { kCumulative, kLoss };
std::vector<double> node_heights(const Results& res, HeightKind kind = HeightKind::kCumulative);

}  // namespace mvcli
