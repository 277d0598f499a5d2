// Readings of a finished analysis that every writer shares: the clusters of
// a cut, the suggested number of clusters, node labels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "results.hpp"

namespace mvcli {

struct Cluster {
  std::int32_t node = 0;                // the cluster's node (a leaf for a single variable)
  std::vector<std::int32_t> variables;  // its variables in walk order
  std::vector<std::int32_t> sides;      // member(v, node) of each: 1, 2, or 0 when unclassified
  double quality = 0.0;                 // largest eigenvalue of its correlations (1 alone)
  double share = 0.0;                   // quality / number of variables
};

// The k clusters left after the first p-k merges, left to right in walk order.
std::vector<Cluster> clusters_of(const Results& res, std::int32_t k);

// The merge loss of internal node p+i: the smaller eigenvalue of the pair.
double merge_loss(const Results& res, std::int32_t node);

// Number of clusters suggested by the largest relative jump of the merge
// loss: for k = 2 .. p-1, the loss of the merge that would leave k-1 clusters
// divided by the loss of the merge that made k, or by the mean loss of all
// merges when that is larger (so that the tiny losses of merging
// near-duplicate variables do not decide). With p = 2 there is no jump
// to read and the suggestion is 1.
struct Suggestion {
  std::int32_t k = 1;
  double ratio = 0.0;  // the winning ratio (0 when p = 2)
};

// The ratio for every k, worked out in one pass: entry k for 2 <= k <= p-1
// (0 where a loss is not-a-number or the divisor is not above 0); entries
// 0, 1 and p, which have no jump to read, are not-a-number.
std::vector<double> jump_ratios(const Results& res);

// The largest of those ratios and its k (the first k on a tie).
Suggestion suggest_clusters(const std::vector<double>& jumps);

// "mpg" for a leaf, "node 14" for an internal node.
std::string node_label(const std::vector<std::string>& names, std::int32_t p, std::int32_t node);

// Cluster index (1-based, left to right) of every variable for a cut into k.
std::vector<std::int32_t> cluster_index_of_variables(const Results& res, std::int32_t k);

}  // namespace mvcli
