/*
 * Reads the merge results into the forms the writers need: clusters of a cut, loss ratios, labels.
 * The tables are 1-based, with leaves as nodes 1..p and merges after them, while the C++ vectors
 * are 0-based, hence the "- 1" at each crossing. jump_ratios feeds suggest_clusters, and
 * cluster_index_of_variables builds on clusters_of, so its numbers follow the same left-to-right
 * order.
 */
#include "hierarchy.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mvcli {

double merge_loss(const Results& res, std::int32_t node) { return res.nodes_at(node, 2); }

std::vector<Cluster> clusters_of(const Results& res, std::int32_t k) {
  const std::int32_t p = res.p;
  // With p = 5 and k = 2, c is 4: three merges done, two clusters left.
  const std::int32_t c = p - k + 1;  // partition column: after c-1 merges
  std::vector<Cluster> out;
  for (std::int32_t j = 1; j <= p; ++j) {
    const std::int32_t node = res.clusord_at(j, c);
    // A zero marks the end of the column's list, which is shorter than p after the first merge.
    if (node == 0) break;
    Cluster cl;
    cl.node = node;
    for (std::int32_t w = 1; w <= p; ++w) {
      if (res.partord_at(w, c) != node) continue;
      const std::int32_t v = res.leaforder[static_cast<std::size_t>(w - 1)];
      cl.variables.push_back(v);
      cl.sides.push_back(res.member_at(v, node));
    }
    cl.quality = node > p ? res.nodes_at(node, 8) : 1.0;
    cl.share = cl.quality / static_cast<double>(cl.variables.size());
    out.push_back(std::move(cl));
  }
  return out;
}

std::vector<double> jump_ratios(const Results& res) {
  const std::int32_t p = res.p;
  // Early merges of near-duplicate variables lose almost nothing, and a
  // ratio against almost nothing says little: the loss that made k clusters
  // counts as at least the mean loss of all merges.
  double sum = 0.0;
  for (std::int32_t c = p + 1; c <= res.r(); ++c) {
    const double loss = merge_loss(res, c);
    if (loss > 0.0) sum += loss;  // also skips not-a-number
  }
  const double floor = sum / static_cast<double>(p - 1);
  std::vector<double> jumps(static_cast<std::size_t>(p) + 1,
                            std::numeric_limits<double>::quiet_NaN());
  for (std::int32_t k = 2; k <= p - 1; ++k) {
    // With p = 5 and k = 3, next is the loss of node 8 and made that of node 7.
    const double next = std::max(merge_loss(res, 2 * p - k + 1), 0.0);  // k -> k-1 clusters
    // The loss must stay the first argument: std::max then returns a not-a-number loss instead of
    // hiding it behind the floor.
    const double made = std::max(merge_loss(res, 2 * p - k), floor);    // k+1 -> k clusters
    const bool readable = !std::isnan(next) && !std::isnan(made) && made > 0.0;
    jumps[static_cast<std::size_t>(k)] = readable ? next / made : 0.0;
  }
  return jumps;
}

Suggestion suggest_clusters(const std::vector<double>& jumps) {
  Suggestion best;
  for (std::size_t k = 2; k + 1 < jumps.size(); ++k) {
    // Strictly greater keeps the smallest k on a tie and passes over not-a-number.
    if (jumps[k] > best.ratio) best = Suggestion{static_cast<std::int32_t>(k), jumps[k]};
  }
  return best;
}

std::string node_label(const std::vector<std::string>& names, std::int32_t p, std::int32_t node) {
  if (node >= 1 && node <= p) return names[static_cast<std::size_t>(node - 1)];
  return "node " + std::to_string(node);
}

std::vector<std::int32_t> cluster_index_of_variables(const Results& res, std::int32_t k) {
  std::vector<std::int32_t> index(static_cast<std::size_t>(res.p), 0);
  const auto clusters = clusters_of(res, k);
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    for (std::int32_t v : clusters[i].variables)
      index[static_cast<std::size_t>(v - 1)] = static_cast<std::int32_t>(i + 1);
  }
  return index;
}

}  // namespace mvcli
