/*
 * Turns the results of an analysis into comma-separated tables and stages them as files in one
 * directory. Each table is first built in memory as a name and its text, and the directory and
 * files are touched only after the last one is built, so a throw while building leaves none of
 * them staged. Rows pass through add_row or csv_row, which leave quoting to csv_field, while
 * numbers pass through cell. Node numbers start at 1: the variables are nodes 1 to p and the
 * merges are nodes p + 1 to r, so vectors indexed by variable take v - 1.
 */
#include "csv_writer.hpp"

#include <filesystem>
#include <sstream>

#include "failure.hpp"
#include "hierarchy.hpp"
#include "scales.hpp"
#include "selection.hpp"
#include "summary_writers.hpp"
#include "text.hpp"

namespace mvcli {
namespace {

namespace fs = std::filesystem;

using Row = std::vector<std::string>;

void add_row(std::ostringstream& out, const Row& row) {
  for (std::size_t i = 0; i < row.size(); ++i) out << (i > 0 ? "," : "") << csv_field(row[i]);
  out << "\n";
}

// "k4", "node12": a prefix and a number.
std::string label(const char* prefix, std::int64_t number) {
  std::string s = prefix;
  s += std::to_string(number);
  return s;
}

// Chosen by type at compile time: floating-point values go through format_number, integers such as
// node numbers and cluster marks through to_string.
template <class T>
std::string cell(T v) {
  if constexpr (std::is_floating_point_v<T>) {
    return format_number(v);
  } else {
    return std::to_string(v);
  }
}

// m is column-major: with 3 rows, the cell at i = 1, j = 2 is m[7]. The header needs cols + 1
// entries, the first standing above the row labels, and row_labels at least `rows` entries;
// neither is checked here.
template <class T>
std::string matrix(const std::vector<T>& m, std::size_t rows, std::size_t cols,
                   const std::vector<std::string>& row_labels, const Row& header) {
  std::ostringstream out;
  add_row(out, header);
  for (std::size_t i = 0; i < rows; ++i) {
    Row row{row_labels[i]};
    for (std::size_t j = 0; j < cols; ++j) row.push_back(cell(m[i + j * rows]));
    add_row(out, row);
  }
  return out.str();
}

}  // namespace

// An empty field is written as "", so a row of one empty field does not become a blank line, which
// CsvCursor would skip. Spaces at either end also force quotes, because the reader strips blanks
// around unquoted fields. A quote inside is doubled: a"b becomes "a""b".
std::string csv_field(const std::string& text) {
  const bool plain = !text.empty() && text.find_first_of(",\"\r\n") == std::string::npos &&
                     text.front() != ' ' && text.back() != ' ';
  if (plain) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Lists the optional tables too, so a run may write fewer. The names are repeated by hand in
// write_csv_tables: a table added, renamed or moved there must be changed here as well.
const std::vector<std::string>& csv_table_names() {
  static const std::vector<std::string> names = {
      "variables.csv",        "nodes.csv",      "covariance.csv",
      "correlation.csv",      "partitions.csv", "membership.csv",
      "components.csv",       "loadings.csv",   "summary_variables.csv",
      "summary_clusters.csv", "selected.csv",   "scales.csv",
      "sum_scores.csv",       "bootstrap.csv"};
  return names;
}

std::string csv_row(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    out += csv_field(fields[i]);
  }
  return out + "\n";
}

std::string bootstrap_csv(const Results& res, const Bootstrap& bootstrap) {
  Row header{"node",      "size", "bp", "bp_se", "au", "au_se", "bp_fit",
             "bp_fit_se", "v",    "c",  "rss",   "df", "fit_p", "flag"};
  for (const std::string& name : share_names(bootstrap.scales)) header.push_back(name);
  std::ostringstream out;
  add_row(out, header);
  // Leaves have no row here; the first internal node is p + 1.
  for (std::int32_t c = res.p + 1; c <= res.r(); ++c) {
    Row row{cell(c), cell(res.merge_at(c, 3))};
    // Columns 1 to 11 fill the headings bp to fit_p in that order. Scales, unlike these columns,
    // count from 0.
    for (int column = 1; column <= 11; ++column) row.push_back(cell(bootstrap.at(c, column)));
    row.push_back(bootstrap.flag(c));
    for (std::size_t s = 0; s < bootstrap.scales.size(); ++s)
      row.push_back(cell(bootstrap.share(c, s)));
    add_row(out, row);
  }
  return out.str();
}

// Uses a StagedOutputs of its own; if staging throws, commit() is never reached.
std::vector<std::string> write_csv_tables(const std::string& dir, const DataSet& data,
                                          const Results& res, const Choice& choice,
                                          const Bootstrap* bootstrap) {
  StagedOutputs outputs;
  std::vector<std::string> written = write_csv_tables(dir, data, res, choice, outputs, bootstrap);
  outputs.commit();
  return written;
}

std::vector<std::string> write_csv_tables(const std::string& dir, const DataSet& data,
                                          const Results& res, const Choice& choice,
                                          StagedOutputs& outputs, const Bootstrap* bootstrap) {
  const std::int32_t n = res.n, p = res.p, r = res.r(), s = res.s();
  const auto& names = data.names;
  auto idx = [](std::int32_t v) { return static_cast<std::size_t>(v); };
  std::vector<std::pair<std::string, std::string>> files;

  {
    // Turns the lists of variables per cluster into one entry per variable. Variable 3 found in
    // the second cluster sets cluster[2] to "2"; sides[j] belongs to variables[j]. A variable in
    // no cluster would keep empty fields.
    const auto clusters = clusters_of(res, choice.k);
    std::vector<std::string> cluster(idx(p)), node(idx(p)), side(idx(p));
    for (std::size_t i = 0; i < clusters.size(); ++i) {
      for (std::size_t j = 0; j < clusters[i].variables.size(); ++j) {
        const std::size_t v = idx(clusters[i].variables[j] - 1);
        cluster[v] = std::to_string(i + 1);
        node[v] = std::to_string(clusters[i].node);
        side[v] = std::to_string(clusters[i].sides[j]);
      }
    }
    std::ostringstream out;
    add_row(out, {"node", "name", "mean", "variance", "weight", "weight_squared",
                  label("cluster_k", choice.k), "cluster_node", "side"});
    for (std::int32_t v = 1; v <= p; ++v) {
      const std::size_t i = idx(v - 1);
      add_row(out,
              {cell(v), names[i], cell(res.mean[i]), cell(res.var[i]), cell(res.weight_at(v, 1)),
               cell(res.weight_at(v, 2)), cluster[i], node[i], side[i]});
    }
    files.emplace_back("variables.csv", out.str());
  }
  {
    std::ostringstream out;
    add_row(out, {"node",
                  "merge",
                  "first_child",
                  "first_child_label",
                  "second_child",
                  "second_child_label",
                  "leaf_count",
                  "lambda1",
                  "lambda2_loss",
                  "pct_of_pair_lambda1",
                  "pct_of_pair_lambda2",
                  "pct_of_total_lambda1",
                  "pct_of_total_lambda2",
                  "cumulative_pct_of_total_lost",
                  "quality",
                  "lambda1_over_quality",
                  "coef_first_child",
                  "coef_second_child",
                  "weight",
                  "weight_squared"});
    // One row per merge: with p = 5, node 6 is merge 1.
    for (std::int32_t c = p + 1; c <= r; ++c) {
      Row row{cell(c),
              cell(c - p),
              cell(res.merge_at(c, 1)),
              node_label(names, p, res.merge_at(c, 1)),
              cell(res.merge_at(c, 2)),
              node_label(names, p, res.merge_at(c, 2)),
              cell(res.merge_at(c, 3))};
      // These nine columns fill the headings lambda1 to lambda1_over_quality, so their order must
      // match the header above.
      for (int col = 1; col <= 9; ++col) row.push_back(cell(res.nodes_at(c, col)));
      row.push_back(cell(res.coef_at(c, 1)));
      row.push_back(cell(res.coef_at(c, 2)));
      row.push_back(cell(res.weight_at(c, 1)));
      row.push_back(cell(res.weight_at(c, 2)));
      add_row(out, row);
    }
    files.emplace_back("nodes.csv", out.str());
  }
  // The empty first name marks the row-label column; read_table takes an unnamed first column as
  // labels, not as a variable.
  Row var_header{""};
  var_header.insert(var_header.end(), names.begin(), names.end());
  files.emplace_back("covariance.csv", matrix(res.cov, idx(p), idx(p), names, var_header));
  files.emplace_back("correlation.csv", matrix(res.cor, idx(p), idx(p), names, var_header));
  {
    Row header{""};
    // Columns run from the finest cut to the coarsest: with p = 5 the first is k5 and the last k1.
    for (std::int32_t c = 1; c <= p; ++c) header.push_back(label("k", p - c + 1));
    files.emplace_back("partitions.csv", matrix(res.part, idx(p), idx(p), names, header));
  }
  {
    Row header{""};
    for (std::int32_t c = 1; c <= r; ++c) header.push_back(label("node", c));
    files.emplace_back("membership.csv", matrix(res.member, idx(p), idx(r), names, header));
  }
  {
    Row header{""};
    // Columns come in pairs, one pair per merge node, matched by integer division: with p = 5,
    // columns 1 and 2 are latent6 and contrast6, column 3 is latent7.
    for (std::int32_t col = 1; col <= s; ++col)
      header.push_back(label(col % 2 == 1 ? "latent" : "contrast", p + (col + 1) / 2));
    files.emplace_back("components.csv", matrix(res.comp, idx(n), idx(s), data.row_labels, header));
    files.emplace_back("loadings.csv", matrix(res.vload, idx(p), idx(s), names, header));
  }
  {
    // Summarises the same cut k that variables.csv shows; the selected table draws on this summary
    // too.
    const PartitionSummary summary = summarise_partition(res, choice.k);
    files.emplace_back("summary_variables.csv", summary_variables_csv(names, summary));
    files.emplace_back("summary_clusters.csv", summary_clusters_csv(summary, bootstrap));
    if (!choice.selected.empty())
      files.emplace_back("selected.csv", selected_csv(names, summary, choice.selected));
  }
  if (!choice.scales.empty()) {
    files.emplace_back("scales.csv", scales_csv(names, choice.scales));
    files.emplace_back("sum_scores.csv", sum_scores_csv(data, res, choice.scales));
  }
  // A null bootstrap means none was run: this table is left out, and summary_clusters_csv above
  // receives the same null pointer.
  if (bootstrap != nullptr) files.emplace_back("bootstrap.csv", bootstrap_csv(res, *bootstrap));

  outputs.make_directory(dir);
  std::vector<std::string> written;
  // Files are staged in the order they were added, and the returned paths keep that order. They
  // are the final paths, which the files take once the caller commits.
  for (const auto& [name, text] : files) {
    const fs::path path = fs::path(dir) / name;
    outputs.write(path.string(), "table " + name, text);
    written.push_back(path.string());
  }
  return written;
}

}  // namespace mvcli
