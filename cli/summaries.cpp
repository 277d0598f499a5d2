/*
 * Derives per-variable and per-cluster figures, latent-variable scores and node heights from a
 * finished Results, which it only reads. Nodes 1..p are single variables and p+1..2p-1 are merges,
 * so the functions test a node against p before choosing a table. summarise_partition gets its
 * R-squared values from r2_with. For scores, cluster_nodes gives the nodes of a cut and
 * score_coefficients their weights; new_row_scores needs both in the same node order, while
 * analysed_scores copies columns the library has already computed.
 */
#include "summaries.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mvcli {
namespace {

std::size_t idx(std::int64_t v) { return static_cast<std::size_t>(v); }

// Whether each variable lies under the node, indexed 0..p-1.
std::vector<bool> under(const Results& res, std::int32_t node) {
  std::vector<bool> in(idx(res.p), false);
  if (node <= res.p) {
    in[idx(node - 1)] = true;
    return in;
  }
  // The list of a node may hold fewer than p variables: the first entry outside 1..p ends it, so a
  // zero after three variables stops the walk at j = 4.
  for (std::int32_t j = 1; j <= res.p; ++j) {
    const std::int32_t v = res.leaflist_at(node, j);
    if (v < 1 || v > res.p) break;
    in[idx(v - 1)] = true;
  }
  return in;
}

}  // namespace

double r2_with(const Results& res, std::int32_t v, std::int32_t node) {
  const std::int32_t p = res.p;
  if (node == v) return 1.0;
  if (node <= p) {
    const double c = res.cor_at(v, node);
    return c * c;
  }
  // With p = 11, node 12 reads component column 1 and node 13 column 3: latent variables sit in
  // the odd columns.
  const std::int32_t col = latent_column(p, node);
  const std::int64_t s = res.s();
  const double cv = res.vcov[Results::at(v, col, p)];
  // The standardised variables have unit variance and vcov, ccov share the
  // divisor n, so this is the squared correlation.
  return (cv * cv) / res.ccov[Results::at(col, col, s)];
}

std::vector<std::int32_t> cluster_nodes(const Results& res, std::int32_t k) {
  std::vector<std::int32_t> out;
  // With p = 11, k = 3 reads column 9 of clusord and k = 1 column 11. k must lie in 1..p for that
  // column to exist; a zero entry ends a column with fewer than p clusters.
  const std::int32_t c = res.p - k + 1;
  for (std::int32_t j = 1; j <= res.p; ++j) {
    const std::int32_t node = res.clusord_at(j, c);
    if (node == 0) break;
    out.push_back(node);
  }
  return out;
}

PartitionSummary summarise_partition(const Results& res, std::int32_t k) {
  const std::int32_t p = res.p;
  PartitionSummary out;
  out.k = k;
  for (Cluster& cl : clusters_of(res, k)) {
    ClusterSummary cs;
    const std::int32_t node = cl.node;
    // The size has to be read before cl is moved into the summary below, since the move may leave
    // its variable list empty.
    cs.size = static_cast<std::int32_t>(cl.variables.size());
    // A single variable has no row in nodes, which starts at node p + 1, so its variance comes
    // from the diagonal of cor and its quality is fixed at 1.
    cs.variance = node > p ? res.nodes_at(node, 1) : res.cor_at(node, node);
    cs.quality = node > p ? res.nodes_at(node, 8) : 1.0;
    cs.explained = cs.quality / static_cast<double>(cs.size);
    cs.cluster = std::move(cl);
    out.clusters.push_back(std::move(cs));
  }

  // This equals the explained shares weighted by cluster size: qualities 2.4 (three variables) and
  // 1.0 (one variable) over p = 4 give 0.85.
  double quality_sum = 0.0;
  for (const ClusterSummary& cs : out.clusters) quality_sum += cs.quality;
  out.total_explained = quality_sum / static_cast<double>(p);

  const std::int32_t nk = static_cast<std::int32_t>(out.clusters.size());
  // 0 stands for a variable that no cluster lists; its own_r2, and through it the ratio, then
  // become NaN.
  std::vector<std::int32_t> cluster_of(idx(p), 0);
  for (std::int32_t i = 0; i < nk; ++i)
    for (std::int32_t v : out.clusters[idx(i)].cluster.variables) cluster_of[idx(v - 1)] = i + 1;

  out.variables.resize(idx(p));
  for (std::int32_t v = 1; v <= p; ++v) {
    VariableSummary& vs = out.variables[idx(v - 1)];
    vs.cluster = cluster_of[idx(v - 1)];
    vs.own_r2 = vs.cluster > 0 ? r2_with(res, v, out.clusters[idx(vs.cluster - 1)].cluster.node)
                               : std::numeric_limits<double>::quiet_NaN();
    // With a single cluster there is no other to compare with, and 0 reduces the ratio to 1 -
    // own_r2.
    if (nk == 1) {
      vs.nearest_r2 = 0.0;
    } else {
      // The largest over the other clusters, not-a-number values skipped; NaN
      // only when every one of them is.
      double best = std::numeric_limits<double>::quiet_NaN();
      for (std::int32_t i = 1; i <= nk; ++i) {
        if (i == vs.cluster) continue;
        const double r2 = r2_with(res, v, out.clusters[idx(i - 1)].cluster.node);
        if (std::isnan(r2)) continue;
        // The isnan test lets the first number in, because a comparison with the initial NaN is
        // false.
        if (std::isnan(best) || r2 > best) best = r2;
      }
      vs.nearest_r2 = best;
    }
    // An own value of 0.8 against a nearest of 0.2 gives 0.25. A nearest value of exactly 1
    // divides by zero and yields infinity or NaN, and a NaN in either value carries through.
    vs.ratio = (1.0 - vs.own_r2) / (1.0 - vs.nearest_r2);
  }
  return out;
}

std::vector<double> score_coefficients(const Results& res, const std::vector<std::int32_t>& nodes) {
  const std::int32_t p = res.p;
  std::vector<double> coef(idx(p) * nodes.size(), 0.0);
  for (std::size_t j = 0; j < nodes.size(); ++j) {
    const std::int32_t node = nodes[j];
    double* col = coef.data() + j * idx(p);
    if (node <= p) {
      col[idx(node - 1)] = 1.0;
      continue;
    }
    const std::vector<bool> in = under(res, node);
    // Weights count relative to the node's own: a variable weight of 0.3 under a node weight of
    // 0.6 gives the coefficient 0.5. Variables outside the node keep the 0 set above.
    const double scale = res.weight_at(node, 1);
    for (std::int32_t v = 1; v <= p; ++v)
      if (in[idx(v - 1)]) col[idx(v - 1)] = res.weight_at(v, 1) / scale;
  }
  return coef;
}

std::vector<double> analysed_scores(const Results& res, const std::vector<std::int32_t>& nodes) {
  const std::size_t n = idx(res.n);
  std::vector<double> out(n * nodes.size(), 0.0);
  for (std::size_t j = 0; j < nodes.size(); ++j) {
    const std::int32_t node = nodes[j];
    const double* from = node <= res.p ? res.z.data() + idx(node - 1) * n
                                       : res.comp.data() + idx(latent_column(res.p, node) - 1) * n;
    std::copy(from, from + n, out.begin() + static_cast<std::ptrdiff_t>(j * n));
  }
  return out;
}

std::vector<double> new_row_scores(const Results& res, const std::vector<std::int32_t>& nodes,
                                   const std::vector<double>& coefficients, const double* x,
                                   std::int64_t rows) {
  const std::int32_t p = res.p;
  const std::size_t n = idx(rows);
  std::vector<double> sd(idx(p));
  for (std::int32_t v = 0; v < p; ++v) sd[idx(v)] = std::sqrt(res.var[idx(v)]);
  std::vector<double> out(n * nodes.size(), 0.0);
  for (std::size_t j = 0; j < nodes.size(); ++j) {
    // Variables outside the node are skipped rather than multiplied by their zero coefficient: 0
    // times a NaN or an infinite cell is NaN and would spoil the whole score.
    const std::vector<bool> in = under(res, nodes[j]);
    const double* coef = coefficients.data() + j * idx(p);
    double* score = out.data() + j * n;
    // order: variables under the node in increasing v, one accumulator per row
    for (std::int32_t v = 0; v < p; ++v) {
      if (!in[idx(v)]) continue;
      const double* col = x + idx(v) * n;
      // A column analysed shifted is shifted here too, and standardised with
      // the mean of its shifted values (a shift of 0 changes no bit).
      const double shift = res.shift[idx(v)], mean = res.analysed_mean[idx(v)], c = coef[idx(v)];
      for (std::size_t i = 0; i < n; ++i) score[i] += c * (((col[i] - shift) - mean) / sd[idx(v)]);
    }
  }
  return out;
}

std::vector<double> node_heights(const Results& res, HeightKind kind) {
  const std::int32_t p = res.p, r = res.r();
  std::vector<double> h(idx(r) + 1, 0.0);
  for (std::int32_t node = p + 1; node <= r; ++node) {
    const double loss = res.nodes_at(node, 2);
    // Merge losses 0.2, -0.1 and 0.3 give cumulative heights 0.2, 0.2 and 0.5. The first merge
    // adds to h[p], a leaf height of 0, so the nodes must be visited in increasing order. A NaN
    // loss passes through std::max in this argument order and makes every later cumulative height
    // NaN.
    h[idx(node)] = kind == HeightKind::kLoss ? loss : h[idx(node - 1)] + std::max(loss, 0.0);
  }
  return h;
}

}  // namespace mvcli
