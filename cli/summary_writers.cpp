/*
 * Formats partition summaries, scales, k rules and scores as text tables, CSV and JSON. The
 * smaller builders lay out figures worked out beforehand, while scores_csv and summaries_document
 * start from Results and call the computing functions themselves. Clusters are numbered by their
 * position plus one, which matches VariableSummary::cluster and links the variable tables to the
 * cluster tables. Json is an ordered type, so keys appear in the order they are inserted here.
 * Where a Bootstrap pointer is taken, null means that its columns are left out.
 */
#include "summary_writers.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "csv_writer.hpp"
#include "refine.hpp"
#include "report.hpp"
#include "selection.hpp"
#include "text.hpp"
#include "tree_export.hpp"

namespace mvcli {
namespace {

using Json = nlohmann::ordered_json;

std::size_t idx(std::int64_t v) { return static_cast<std::size_t>(v); }

// JSON has no infinities or not-a-numbers: they are written as null.
Json number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

}  // namespace

std::string render_summary_tables(const std::vector<std::string>& names,
                                  const PartitionSummary& sum,
                                  const std::vector<std::int32_t>& selected,
                                  const Bootstrap* bootstrap) {
  // names must cover every column of the analysis, since p is taken from its length and both
  // variable numbers and node labels depend on it.
  const std::int32_t p = static_cast<std::int32_t>(names.size());
  // 8 is the width of the heading "variable", so the column is never narrower than its title.
  // Names are measured after short_name, the form in which they are printed.
  std::size_t nw = 8;
  for (const auto& n : names) nw = std::max(nw, display_width(short_name(n)));
  std::ostringstream out;

  out << "\nR-squared of every variable with the latent variable of its own cluster and with\n"
         "that of the nearest other cluster; ratio = (1 - own) / (1 - nearest), small for a\n"
         "variable that sits well in its cluster (definitions in docs/summaries.md)\n\n";
  // A selection widens the variable column by two, the room that the " *" mark of a kept variable
  // takes, so the longest name still lines up when it is marked.
  out << "  " << pad_left("cluster", 7) << "  "
      << pad_right("variable", nw + (selected.empty() ? 0 : 2)) << "  " << pad_left("own", 7)
      << "  " << pad_left("nearest", 7) << "  " << pad_left("ratio", 7) << "\n";
  for (std::size_t c = 0; c < sum.clusters.size(); ++c) {
    // Rows follow the clusters from left to right and the walk order within each, not the column
    // order, so the figures are looked up by variable number.
    for (std::int32_t v : sum.clusters[c].cluster.variables) {
      const VariableSummary& vs = sum.variables[idx(v - 1)];
      const bool kept = std::find(selected.begin(), selected.end(), v) != selected.end();
      out << "  " << pad_left(std::to_string(c + 1), 7) << "  "
          << pad_right(short_name(names[idx(v - 1)]) + (kept ? " *" : ""),
                       nw + (selected.empty() ? 0 : 2))
          << "  " << pad_left(fixed(vs.own_r2, 4), 7) << "  "
          << pad_left(fixed(vs.nearest_r2, 4), 7) << "  " << pad_left(fixed(vs.ratio, 4), 7)
          << "\n";
    }
  }

  out << "\nClusters: the variance of the latent variable, the quality and the share explained;\n"
         "the total is the share of the variance of all variables that the clusters explain\n\n";
  // Labels are shortened in the same way here and in the rows below; measuring the full label
  // instead would leave the column too wide.
  std::size_t lw = 7;
  for (const ClusterSummary& cl : sum.clusters)
    lw = std::max(lw, display_width(short_name(node_label(names, p, cl.cluster.node))));
  out << "  " << pad_left("cluster", 7) << "  " << pad_right("node", lw) << "  "
      << pad_left("size", 5) << "  " << pad_left("variance", 8) << "  " << pad_left("quality", 8)
      << "  " << pad_left("explained", 9)
      << (bootstrap != nullptr ? "  " + pad_left("AU", 4) + "  " + pad_left("BP", 4) : "") << "\n";
  for (std::size_t c = 0; c < sum.clusters.size(); ++c) {
    const ClusterSummary& cl = sum.clusters[c];
    // Shares are stored as fractions and printed as percentages: an explained value of 0.85
    // appears as 85.0%.
    out << "  " << pad_left(std::to_string(c + 1), 7) << "  "
        << pad_right(short_name(node_label(names, p, cl.cluster.node)), lw) << "  "
        << pad_left(std::to_string(cl.size), 5) << "  " << pad_left(fixed(cl.variance, 4), 8)
        << "  " << pad_left(fixed(cl.quality, 4), 8) << "  "
        << pad_left(fixed(100.0 * cl.explained, 1) + "%", 9);
    // This test has to match the one in the heading, or the AU and BP cells would stand without
    // titles.
    if (bootstrap != nullptr) {
      out << "  " << pad_left(percent(bootstrap->au(cl.cluster.node)), 4) << "  "
          << pad_left(percent(bootstrap->bp(cl.cluster.node)), 4);
    }
    out << "\n";
  }
  // The total row fills the size with p and leaves variance and quality blank. It ends at the
  // explained share even with a bootstrap, because AU and BP belong to single nodes.
  out << "  " << pad_left("total", 7) << "  " << pad_right("", lw) << "  "
      << pad_left(std::to_string(p), 5) << "  " << pad_left("", 8) << "  " << pad_left("", 8)
      << "  " << pad_left(fixed(100.0 * sum.total_explained, 1) + "%", 9) << "\n";
  return out.str();
}

// The same partition is given twice: by cluster, with the variables in walk order, and by
// variable, in column order. The cluster field of a variable is the cluster number used in the
// first list.
Json partition_json(const std::vector<std::string>& names, const PartitionSummary& sum) {
  Json clusters = Json::array();
  for (std::size_t c = 0; c < sum.clusters.size(); ++c) {
    const ClusterSummary& cl = sum.clusters[c];
    // The names are pushed in the order of cl.cluster.variables, so that each entry of sides
    // refers to the name at the same position.
    Json vars = Json::array();
    for (std::int32_t v : cl.cluster.variables) vars.push_back(names[idx(v - 1)]);
    clusters.push_back({{"cluster", c + 1},
                        {"node", cl.cluster.node},
                        {"size", cl.size},
                        {"variance", number(cl.variance)},
                        {"quality", number(cl.quality)},
                        {"explained", number(cl.explained)},
                        {"variables", std::move(vars)},
                        {"sides", cl.cluster.sides}});
  }
  Json variables = Json::array();
  for (std::size_t v = 0; v < sum.variables.size(); ++v) {
    const VariableSummary& vs = sum.variables[v];
    variables.push_back({{"name", names[v]},
                         {"cluster", vs.cluster},
                         {"own_r2", number(vs.own_r2)},
                         {"nearest_r2", number(vs.nearest_r2)},
                         {"ratio", number(vs.ratio)}});
  }
  return Json{{"k", sum.k},
              {"total_explained", number(sum.total_explained)},
              {"clusters", std::move(clusters)},
              {"variables", std::move(variables)}};
}

std::string summary_variables_csv(const std::vector<std::string>& names,
                                  const PartitionSummary& sum) {
  std::string out = csv_row({"name", "cluster", "node", "own_r2", "nearest_r2", "ratio"});
  for (std::size_t v = 0; v < sum.variables.size(); ++v) {
    const VariableSummary& vs = sum.variables[v];
    // A variable without a cluster gets node 0, which is no valid node number; the test also keeps
    // the index from dropping below zero.
    const std::int32_t node = vs.cluster > 0 ? sum.clusters[idx(vs.cluster - 1)].cluster.node : 0;
    out +=
        csv_row({names[v], std::to_string(vs.cluster), std::to_string(node),
                 format_number(vs.own_r2), format_number(vs.nearest_r2), format_number(vs.ratio)});
  }
  return out;
}

std::string summary_clusters_csv(const PartitionSummary& sum, const Bootstrap* bootstrap) {
  std::vector<std::string> header{"cluster", "node", "size", "variance", "quality", "explained"};
  // The header and every row are extended under the same condition, so each line has six cells
  // without a bootstrap and eight with one.
  if (bootstrap != nullptr) header.insert(header.end(), {"au", "bp"});
  std::string out = csv_row(header);
  for (std::size_t c = 0; c < sum.clusters.size(); ++c) {
    const ClusterSummary& cl = sum.clusters[c];
    std::vector<std::string> row{std::to_string(c + 1),     std::to_string(cl.cluster.node),
                                 std::to_string(cl.size),   format_number(cl.variance),
                                 format_number(cl.quality), format_number(cl.explained)};
    if (bootstrap != nullptr) {
      row.push_back(format_number(bootstrap->au(cl.cluster.node)));
      row.push_back(format_number(bootstrap->bp(cl.cluster.node)));
    }
    out += csv_row(row);
  }
  return out;
}

// Writes the library's own latent variables through analysed_scores, so the values can differ in
// the last digits from the recomputed score rows of summaries_document. k must lie in 1..p, as
// cluster_nodes requires.
std::string scores_csv(const DataSet& data, const Results& res, std::int32_t k) {
  const std::vector<std::int32_t> nodes = cluster_nodes(res, k);
  const std::vector<double> scores = analysed_scores(res, nodes);
  const std::size_t n = idx(res.n);
  // The empty first cell heads the column of row labels.
  std::vector<std::string> header{""};
  for (std::size_t c = 0; c < nodes.size(); ++c)
    header.push_back(std::string("cluster").append(std::to_string(c + 1)));
  std::string out = csv_row(header);
  for (std::size_t i = 0; i < n; ++i) {
    // Rows beyond the end of row_labels are named by position, so a table without labels gives
    // "row 1", "row 2" and so on.
    std::vector<std::string> row{i < data.row_labels.size()
                                     ? data.row_labels[i]
                                     : std::string("row ").append(std::to_string(i + 1))};
    // scores is column-major with n values per cluster: for n = 32, the first row of the second
    // cluster is element 32.
    for (std::size_t c = 0; c < nodes.size(); ++c) row.push_back(format_number(scores[c * n + i]));
    out += csv_row(row);
  }
  return out;
}

// Gives the choice of each rule together with the figures for every k in rules.rows; a figure that
// is not finite becomes null.
Json k_rules_json(const KRules& rules) {
  Json rows = Json::array();
  for (const KRow& row : rules.rows) {
    rows.push_back({{"k", row.k},
                    {"jump", number(row.jump)},
                    {"largest_second_eigenvalue", number(row.largest_second_eigenvalue)},
                    {"total_explained", number(row.total_explained)}});
  }
  return Json{{"threshold", rules.threshold}, {"share", rules.share}, {"eigen", rules.eigen},
              {"explained", rules.explained}, {"jump", rules.jump},   {"rows", std::move(rows)}};
}

Json scales_json(const std::vector<std::string>& names, const std::vector<Scale>& scales) {
  Json out = Json::array();
  for (std::size_t c = 0; c < scales.size(); ++c) {
    const Scale& sc = scales[c];
    // variables, keys and item_rest run in parallel, one entry per variable. The NaN item-rest
    // value of a single-variable scale goes out as null, which keeps the lengths equal.
    Json vars = Json::array(), rest = Json::array();
    for (std::int32_t v : sc.variables) vars.push_back(names[idx(v - 1)]);
    for (double r : sc.item_rest) rest.push_back(number(r));
    out.push_back({{"cluster", c + 1},
                   {"variables", std::move(vars)},
                   {"keys", sc.keys},
                   {"alpha_raw", number(sc.alpha_raw)},
                   {"alpha_standardised", number(sc.alpha_standardised)},
                   {"item_rest", std::move(rest)}});
  }
  return out;
}

// Gathers the summaries of every cut from 1 to p in one document, plus the linkage and the scores
// of the single cut scores_k, which must lie in 1..p. eps and maxiter go to the steps that take
// them: the k rules, the second eigenvalues and the refinement.
Json summaries_document(const DataSet& data, const Results& res, const std::string& source,
                        std::int32_t scores_k, double eps, std::int32_t maxiter) {
  const std::int32_t p = res.p;
  const std::size_t n = idx(res.n);
  const KRules rules = choose_k(res, eps, maxiter);
  Json doc;
  doc["source"] = source;
  doc["variables"] = data.names;
  // The suggestion is the choice of the eigen rule; the other rules are only listed beside it.
  doc["suggested_k"] = rules.eigen;
  doc["k_rules"] = {{"threshold", rules.threshold},
                    {"share", rules.share},
                    {"eigen", rules.eigen},
                    {"explained", rules.explained},
                    {"jump", rules.jump}};
  Json partitions = Json::array();
  // partitions is indexed from 0, so the cut into k clusters is entry k - 1.
  for (std::int32_t k = 1; k <= p; ++k)
    partitions.push_back(partition_json(data.names, summarise_partition(res, k)));
  doc["partitions"] = std::move(partitions);

  // Per partition: the second eigenvalue of every cluster, the variable
  // kept from each and the scales.
  SecondEigenvalues second(res, eps, maxiter);
  // These four arrays grow by one entry per k, in step with partitions: entry k - 1 of each
  // describes the same cut.
  Json eigenvalues = Json::array(), selected = Json::array(), scales = Json::array(),
       refined = Json::array();
  for (std::int32_t k = 1; k <= p; ++k) {
    Json row = Json::array(), names = Json::array();
    // The eigenvalues follow the left-to-right order of cluster_nodes, so their positions are
    // cluster numbers less one.
    for (std::int32_t node : cluster_nodes(res, k)) row.push_back(number(second.of(node)));
    eigenvalues.push_back(std::move(row));
    // One name is written per cluster, in cluster order. The selection depends on the ratios of
    // this cut, so it is worked out anew for every k.
    for (std::int32_t v : select_variables(summarise_partition(res, k)))
      names.push_back(data.names[idx(v - 1)]);
    selected.push_back(std::move(names));
    scales.push_back(scales_json(data.names, scales_of(res, k)));
    // The refinement starts from the cut at this k and is stored beside it; the entries in
    // partitions stay those of the unrefined cut.
    const Refinement refinement = refine_cut(res, k, eps, maxiter);
    refined.push_back({{"clusters", refinement.cluster_of},
                       {"moved", refinement.moved},
                       {"rounds", refinement.rounds}});
  }
  doc["second_eigenvalues"] = std::move(eigenvalues);
  doc["refined"] = std::move(refined);
  doc["selected"] = std::move(selected);
  doc["scales"] = std::move(scales);

  // The default kind gives cumulative heights, which do not fall from one merge to the next as raw
  // losses can.
  const std::vector<double> h = node_heights(res);
  Json linkage = Json::array();
  for (std::int32_t node = p + 1; node <= res.r(); ++node) {
    // Node numbers drop by one to count from 0: with p = 11, variable 1 becomes 0 and node 12
    // becomes 11. The third merge column is passed on unchanged. The casts make all four entries
    // floating-point numbers, like the height.
    linkage.push_back({static_cast<double>(res.merge_at(node, 1) - 1),
                       static_cast<double>(res.merge_at(node, 2) - 1), number(h[idx(node)]),
                       static_cast<double>(res.merge_at(node, 3))});
  }
  doc["linkage"] = std::move(linkage);

  // The same nodes vector feeds the coefficients and the scores, which ties column c of both to
  // cluster c + 1.
  const std::vector<std::int32_t> nodes = cluster_nodes(res, scores_k);
  const std::vector<double> coef = score_coefficients(res, nodes);
  // The analysed table goes through the path meant for new rows, so these scores follow from the
  // coefficients written beside them. data.x is passed without its shifts removed, because
  // new_row_scores subtracts them itself.
  const std::vector<double> rows = new_row_scores(res, nodes, coef, data.x.data(), res.n);
  Json coef_rows = Json::array(), score_rows = Json::array();
  for (std::int32_t v = 0; v < p; ++v) {
    Json row = Json::array();
    // Turns column-major storage into one JSON array per variable: with p = 11, variable index 2
    // of the second cluster is element 13.
    for (std::size_t c = 0; c < nodes.size(); ++c) row.push_back(number(coef[c * idx(p) + idx(v)]));
    coef_rows.push_back(std::move(row));
  }
  for (std::size_t i = 0; i < n; ++i) {
    Json row = Json::array();
    for (std::size_t c = 0; c < nodes.size(); ++c) row.push_back(number(rows[c * n + i]));
    score_rows.push_back(std::move(row));
  }
  // Sum scores need the scales of the scores_k cut, with their keys, so these are built again here
  // rather than read back from the JSON above.
  const std::vector<Scale> cut_scales = scales_of(res, scores_k);
  const std::vector<double> sums = sum_scores(res, cut_scales);
  Json sum_rows = Json::array();
  for (std::size_t i = 0; i < n; ++i) {
    Json row = Json::array();
    for (std::size_t c = 0; c < cut_scales.size(); ++c) row.push_back(number(sums[c * n + i]));
    sum_rows.push_back(std::move(row));
  }
  // rows and sum_scores hold one inner array per analysed row, and coefficients one per variable;
  // inside each, the entries follow the clusters of the cut.
  doc["scores"] = {{"k", scores_k},
                   {"nodes", nodes},
                   {"coefficients", std::move(coef_rows)},
                   {"rows", std::move(score_rows)},
                   {"sum_scores", std::move(sum_rows)}};
  return doc;
}

}  // namespace mvcli
