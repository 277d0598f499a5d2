#include "report.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "summary_writers.hpp"
#include "text.hpp"

namespace mvcli {
namespace {

constexpr std::size_t kMaxName = 24;

std::string short_name(const std::string& name) {
  if (display_width(name) <= kMaxName) return name;
  std::string out;
  std::size_t w = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if ((c & 0xC0) != 0x80) {
      if (w == kMaxName - 1) break;
      ++w;
    }
    out += name[i];
  }
  return out + "…";
}

std::size_t name_width(const std::vector<std::string>& names) {
  std::size_t w = 8;
  for (const auto& n : names) w = std::max(w, display_width(short_name(n)));
  return w;
}

std::string percent(double share) { return fixed(100.0 * share, 1) + "%"; }

}  // namespace

std::string render_dendrogram(const Results& res, const std::vector<std::string>& names,
                              std::int32_t k, int width) {
  const std::int32_t p = res.p, r = res.r();
  auto idx = [](std::int32_t v) { return static_cast<std::size_t>(v); };

  // Rows: leaf at walk position j on row 2(j-1), nodeorder(j) on row 2j-1.
  std::vector<int> row(idx(r + 1), 0);
  for (std::int32_t j = 1; j <= p; ++j) row[idx(res.leaforder[idx(j - 1)])] = 2 * (j - 1);
  for (std::int32_t j = 1; j < p; ++j) row[idx(res.nodeorder[idx(j - 1)])] = 2 * j - 1;

  // Columns: leaves at 0; each node right of its children and of the node
  // made before it, and a free column before the first merge the cut undoes.
  double hmax = 0.0;
  for (std::int32_t c = p + 1; c <= r; ++c) {
    const double h = res.nodes_at(c, 7);
    if (std::isfinite(h)) hmax = std::max(hmax, h);
  }
  const std::int32_t first_undone = 2 * p - k + 1;  // merges from here on are undone
  std::vector<int> x(idx(r + 1), 0);
  for (std::int32_t c = p + 1; c <= r; ++c) {
    const double h = res.nodes_at(c, 7);
    int xc = hmax > 0.0 && std::isfinite(h) ? static_cast<int>(std::lround(h / hmax * width)) : 0;
    for (int col : {1, 2}) {
      const std::int32_t child = res.merge_at(c, col);
      if (child >= 1 && child < c) xc = std::max(xc, x[idx(child)] + 2);
    }
    if (c > p + 1) xc = std::max(xc, x[idx(c - 1)] + (c == first_undone ? 2 : 1));
    x[idx(c)] = xc;
  }
  const int xmax = x[idx(r)] + 1;
  const int cut_x = k > 1 ? (k == p ? 0 : x[idx(2 * p - k)]) + 1 : -1;

  const int rows = 2 * p - 1;
  std::vector<std::vector<std::string>> grid(idx(rows), std::vector<std::string>(idx(xmax + 1), " "));
  auto put = [&](int y, int xx, const char* glyph) {
    if (y >= 0 && y < rows && xx >= 0 && xx <= xmax) grid[idx(y)][idx(xx)] = glyph;
  };
  for (std::int32_t c = p + 1; c <= r; ++c) {
    const std::int32_t a = res.merge_at(c, 1), b = res.merge_at(c, 2);
    if (a < 1 || a >= c || b < 1 || b >= c) continue;  // not a tree: draw nothing for it
    const int xc = x[idx(c)];
    for (std::int32_t child : {a, b}) {
      for (int xx = child <= p ? 0 : x[idx(child)] + 1; xx < xc; ++xx) put(row[idx(child)], xx, "─");
    }
    const int top = std::min(row[idx(a)], row[idx(b)]), bottom = std::max(row[idx(a)], row[idx(b)]);
    for (int y = top + 1; y < bottom; ++y) put(y, xc, "│");
    put(top, xc, "┐");
    put(bottom, xc, "┘");
    put(row[idx(c)], xc, "├");
  }
  put(row[idx(r)], xmax, "─");
  if (cut_x >= 0) {
    for (int y = 0; y < rows; ++y)
      if (grid[idx(y)][idx(cut_x)] == " ") grid[idx(y)][idx(cut_x)] = "┊";
  }

  std::vector<std::int32_t> at_row(idx(rows), 0);
  for (std::int32_t c = 1; c <= r; ++c) at_row[idx(row[idx(c)])] = c;
  const std::vector<std::int32_t> cluster = cluster_index_of_variables(res, k);
  const std::size_t nw = name_width(names);
  std::ostringstream out;
  for (int y = 0; y < rows; ++y) {
    const std::int32_t c = at_row[idx(y)];
    std::string line;
    if (c >= 1 && c <= p) {
      line = pad_left(std::to_string(cluster[idx(c - 1)]), 3) + "  " +
             pad_right(short_name(names[idx(c - 1)]), nw) + " ";
    } else {
      line = std::string(3 + 2 + nw + 1, ' ');
    }
    std::string cells;
    for (const auto& g : grid[idx(y)]) cells += g;
    while (!cells.empty() && cells.back() == ' ') cells.pop_back();
    if (c > p) {
      cells = pad_right(cells, idx(xmax + 1)) + "  " + pad_left(std::to_string(c), 3) +
              "  loss " + fixed(res.nodes_at(c, 2), 4);
    }
    line += cells;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << "\n";
  }
  return out.str();
}

std::string render_report(const DataSet& data, const Results& res, const Choice& choice) {
  const std::int32_t p = res.p, r = res.r();
  const std::vector<std::string>& names = data.names;
  const std::size_t nw = name_width(names);
  auto idx = [](std::int32_t v) { return static_cast<std::size_t>(v); };
  std::ostringstream out;

  out << "Data: " << data.source << ", " << data.n << " rows, " << data.p << " variables\n";
  for (const auto& note : data.notes) out << "  note: " << note << "\n";
  out << "\n  " << pad_right("variable", nw) << "  " << pad_left("mean", 12) << "  "
      << pad_left("std. dev.", 12) << "\n";
  for (std::int32_t v = 1; v <= p; ++v) {
    out << "  " << pad_right(short_name(names[idx(v - 1)]), nw) << "  "
        << pad_left(significant(res.mean[idx(v - 1)], 6), 12) << "  "
        << pad_left(significant(std::sqrt(res.var[idx(v - 1)]), 6), 12) << "\n";
  }
  out << "  (population standard deviation, divisor n; the clustering works on the "
         "correlations)\n\n";

  out << "Dendrogram: leaves in walk order, each preceded by its cluster number for k = "
      << choice.k << ";\n"
      << "  horizontal position = cumulative % of the total variance lost by the merges so "
         "far"
      << (choice.k > 1 ? ";\n  ┊ marks the cut" : "") << "; each merge row ends with its node "
      << "number and loss\n\n";
  out << render_dendrogram(res, names, choice.k) << "\n";

  out << "Merges in the order made. loss = variance lost by joining the two clusters (the\n"
         "smaller eigenvalue of their pair); lost % = cumulative share of the total variance;\n"
         "jump = this loss / the larger of the loss before it and the mean loss of all merges;\n"
         "the largest jump suggests where to cut\n\n";
  out << "  " << pad_left("node", 4) << "  " << pad_right("joins", 2 * nw + 3) << "  "
      << pad_left("clusters", 9) << "  " << pad_left("loss", 8) << "  " << pad_left("lost %", 7)
      << "  " << pad_left("jump", 6) << "\n";
  for (std::int32_t c = p + 1; c <= r; ++c) {
    const std::int32_t left = p - (c - p) + 1;  // clusters before this merge
    const std::string joins = short_name(node_label(names, p, res.merge_at(c, 1))) + " + " +
                              short_name(node_label(names, p, res.merge_at(c, 2)));
    const std::string jump = c > p + 1 ? fixed(jump_ratio(res, left), 2) : "";
    out << "  " << pad_left(std::to_string(c), 4) << "  " << pad_right(joins, 2 * nw + 3) << "  "
        << pad_left(std::to_string(left) + " → " + std::to_string(left - 1), 9) << "  "
        << pad_left(fixed(res.nodes_at(c, 2), 4), 8) << "  "
        << pad_left(fixed(res.nodes_at(c, 7), 2), 7) << "  " << pad_left(jump, 6) << "\n";
  }
  out << "\n";

  const Suggestion& sug = choice.suggestion;
  if (p > 2) {
    out << "Suggested number of clusters: " << sug.k << "\n  (the largest jump, "
        << fixed(sug.ratio, 2) << ", comes with the merge from " << sug.k << " clusters to "
        << sug.k - 1 << ")\n\n";
  } else {
    out << "Suggested number of clusters: 1\n  (two variables: a single merge, no jump to compare)\n\n";
  }

  out << "Partition into " << choice.k << (choice.k == 1 ? " cluster" : " clusters")
      << (choice.given ? " (chosen with -k)" : " (suggested; choose another with -k)") << "\n"
      << "  quality = largest eigenvalue of the correlations of the cluster's variables (1 for\n"
      << "  a single variable); explained = quality / number of variables. side 1 holds the\n"
      << "  variables negatively related to the cluster's latent variable, side 2 the others.\n\n";
  const auto clusters = clusters_of(res, choice.k);
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    const Cluster& cl = clusters[i];
    out << "  Cluster " << i + 1 << " (" << node_label(names, p, cl.node) << "): "
        << cl.variables.size() << (cl.variables.size() == 1 ? " variable" : " variables")
        << ", quality " << fixed(cl.quality, 3) << ", explained " << percent(cl.share) << "\n";
    for (std::int32_t side : {1, 2, 0}) {
      std::vector<std::string> members;
      for (std::size_t j = 0; j < cl.variables.size(); ++j)
        if (cl.sides[j] == side) members.push_back(names[idx(cl.variables[j] - 1)]);
      if (members.empty()) continue;
      const char* label = side == 1 ? "side 1: " : side == 2 ? "side 2: " : "unclassified: ";
      out << "      " << label << join(members, ", ") << "\n";
    }
  }
  out << render_summary_tables(names, summarise_partition(res, choice.k));
  return out.str();
}

}  // namespace mvcli
