#include "json_writer.hpp"

#include <cmath>

#include "csv_reader.hpp"
#include "hierarchy.hpp"
#include "summary_writers.hpp"

namespace mvcli {
namespace {

using Json = nlohmann::ordered_json;

// JSON has no infinities or not-a-numbers: they are written as null.
Json number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// A matrix as {"rows": labels, "columns": labels, "values": [[row 1], ...]}.
template <class T>
Json matrix(const std::vector<T>& m, std::size_t rows, std::size_t cols, const Json& row_labels,
            const Json& col_labels) {
  Json values = Json::array();
  for (std::size_t i = 0; i < rows; ++i) {
    Json row = Json::array();
    for (std::size_t j = 0; j < cols; ++j) {
      if constexpr (std::is_floating_point_v<T>) {
        row.push_back(number(m[i + j * rows]));
      } else {
        row.push_back(m[i + j * rows]);
      }
    }
    values.push_back(std::move(row));
  }
  return Json{{"rows", row_labels}, {"columns", col_labels}, {"values", std::move(values)}};
}

}  // namespace

nlohmann::ordered_json results_json(const DataSet& data, const Results& res, const Choice& choice,
                                    const RunSettings& settings) {
  const std::int32_t n = res.n, p = res.p, r = res.r(), s = res.s();
  const auto& names = data.names;
  auto idx = [](std::int32_t v) { return static_cast<std::size_t>(v); };
  auto name_of = [&](std::int32_t v) { return names[idx(v - 1)]; };
  auto names_of = [&](const std::vector<std::int32_t>& leaves) {
    Json a = Json::array();
    for (std::int32_t v : leaves) a.push_back(name_of(v));
    return a;
  };
  auto per_variable = [&](const std::vector<double>& vals) {
    Json o = Json::object();
    for (std::int32_t v = 1; v <= p; ++v) o[name_of(v)] = number(vals[idx(v - 1)]);
    return o;
  };

  Json doc;
  doc["input"] = {{"source", data.source},
                  {"rows", n},
                  {"variables", p},
                  {"row_lines", data.lines},
                  {"skipped_columns", data.skipped},
                  {"dropped_row_lines", data.dropped_lines},
                  {"notes", data.notes}};
  doc["settings"] = {{"eps", settings.eps}, {"maxiter", settings.maxiter}};
  doc["node_numbering"] =
      "Nodes 1.." + std::to_string(p) + " are the variables in the order of \"variables\"; merge i "
      "creates node " + std::to_string(p) + "+i, so nodes " + std::to_string(p + 1) + ".." +
      std::to_string(r) + " are the clusters in the order made and node " + std::to_string(r) +
      " (all variables) is the root. Not-a-number and infinite values are written as null.";
  doc["variables"] = names;

  // Descriptive statistics.
  const Json var_labels = names;
  doc["mean"] = per_variable(res.mean);
  doc["variance"] = per_variable(res.var);
  doc["covariance"] = matrix(res.cov, idx(p), idx(p), var_labels, var_labels);
  doc["correlation"] = matrix(res.cor, idx(p), idx(p), var_labels, var_labels);
  doc["standardised"] = matrix(res.z, idx(n), idx(p), data.row_labels, var_labels);

  // The hierarchy, one entry per node.
  Json leaves = Json::array();
  for (std::int32_t v = 1; v <= p; ++v) {
    leaves.push_back({{"node", v},
                      {"name", name_of(v)},
                      {"weight", number(res.weight_at(v, 1))},
                      {"weight_squared", number(res.weight_at(v, 2))}});
  }
  doc["leaves"] = std::move(leaves);
  Json internal = Json::array();
  for (std::int32_t c = p + 1; c <= r; ++c) {
    std::vector<std::int32_t> under;
    for (std::int32_t j = 1; j <= p && res.leaflist_at(c, j) != 0; ++j) under.push_back(res.leaflist_at(c, j));
    Json split = Json::object();
    for (std::int32_t v : under) split[name_of(v)] = res.member_at(v, c);
    const std::int32_t a = res.merge_at(c, 1), b = res.merge_at(c, 2);
    internal.push_back({
        {"node", c},
        {"merge", c - p},
        {"first_child", a},
        {"first_child_label", node_label(names, p, a)},
        {"second_child", b},
        {"second_child_label", node_label(names, p, b)},
        {"leaf_count", res.merge_at(c, 3)},
        {"variables", names_of(under)},
        {"lambda1", number(res.nodes_at(c, 1))},
        {"lambda2_loss", number(res.nodes_at(c, 2))},
        {"pct_of_pair_lambda1", number(res.nodes_at(c, 3))},
        {"pct_of_pair_lambda2", number(res.nodes_at(c, 4))},
        {"pct_of_total_lambda1", number(res.nodes_at(c, 5))},
        {"pct_of_total_lambda2", number(res.nodes_at(c, 6))},
        {"cumulative_pct_of_total_lost", number(res.nodes_at(c, 7))},
        {"quality", number(res.nodes_at(c, 8))},
        {"lambda1_over_quality", number(res.nodes_at(c, 9))},
        {"coef_first_child", number(res.coef_at(c, 1))},
        {"coef_second_child", number(res.coef_at(c, 2))},
        {"weight", number(res.weight_at(c, 1))},
        {"weight_squared", number(res.weight_at(c, 2))},
        {"split_side", std::move(split)},
    });
  }
  doc["internal_nodes"] = std::move(internal);
  doc["variance_totals"] = {{"lost_by_merges", number(res.tot[0])},
                            {"root_lambda1", number(res.tot[1])},
                            {"trace", number(res.tot[2])}};

  // Walk order and partitions.
  std::vector<std::int32_t> lo(res.leaforder.begin(), res.leaforder.end());
  std::vector<std::int32_t> no(res.nodeorder.begin(), res.nodeorder.begin() + (p - 1));
  doc["walk_order"] = {{"leaves", names_of(lo)}, {"leaf_nodes", lo}, {"internal_nodes", no}};
  Json partitions = Json::array();
  for (std::int32_t c = 1; c <= p; ++c) {
    Json cluster_of = Json::object();
    for (std::int32_t v = 1; v <= p; ++v) cluster_of[name_of(v)] = res.part_at(v, c);
    std::vector<std::int32_t> walk, listed;
    for (std::int32_t j = 1; j <= p; ++j) walk.push_back(res.partord_at(j, c));
    for (std::int32_t j = 1; j <= p && res.clusord_at(j, c) != 0; ++j) listed.push_back(res.clusord_at(j, c));
    partitions.push_back({{"clusters", p - c + 1},
                          {"after_merges", c - 1},
                          {"cluster_of", std::move(cluster_of)},
                          {"cluster_of_in_walk_order", walk},
                          {"clusters_in_walk_order", listed}});
  }
  doc["partitions"] = std::move(partitions);
  Json node_numbers = Json::array();
  for (std::int32_t c = 1; c <= r; ++c) node_numbers.push_back(c);
  doc["membership"] = matrix(res.member, idx(p), idx(r), var_labels, node_numbers);

  // Components: columns 2i-1 and 2i belong to node p+i.
  Json comp_cols = Json::array(), comp_labels = Json::array();
  for (std::int32_t col = 1; col <= s; ++col) {
    const std::int32_t node = p + (col + 1) / 2;
    const char* kind = col % 2 == 1 ? "latent" : "contrast";
    comp_cols.push_back({{"column", col}, {"node", node}, {"kind", kind}});
    comp_labels.push_back(std::string(kind) + " " + std::to_string(node));
  }
  doc["components"] = {
      {"columns", std::move(comp_cols)},
      {"scores", matrix(res.comp, idx(n), idx(s), data.row_labels, comp_labels)},
      {"variable_covariance", matrix(res.vcov, idx(p), idx(s), var_labels, comp_labels)},
      {"scaled_loadings", matrix(res.vload, idx(p), idx(s), var_labels, comp_labels)},
      {"covariance", matrix(res.ccov, idx(s), idx(s), comp_labels, comp_labels)},
      {"correlation", matrix(res.ccor, idx(s), idx(s), comp_labels, comp_labels)},
  };

  // The cut the report shows.
  Json chosen = Json::array();
  for (const Cluster& cl : clusters_of(res, choice.k)) {
    Json sides = Json::object();
    for (std::size_t j = 0; j < cl.variables.size(); ++j) sides[name_of(cl.variables[j])] = cl.sides[j];
    chosen.push_back({{"node", cl.node},
                      {"variables", names_of(cl.variables)},
                      {"side", std::move(sides)},
                      {"quality", number(cl.quality)},
                      {"explained_share", number(cl.share)}});
  }
  doc["chosen_partition"] = {{"k", choice.k},
                             {"given", choice.given},
                             {"suggested_k", choice.suggestion.k},
                             {"suggested_jump_ratio", number(choice.suggestion.ratio)},
                             {"clusters", std::move(chosen)}};
  // The summaries of that cut, as docs/summaries.md defines them.
  doc["summary"] = partition_json(names, summarise_partition(res, choice.k));
  return doc;
}

}  // namespace mvcli
