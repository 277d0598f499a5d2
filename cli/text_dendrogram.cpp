// The dendrogram drawn with box-drawing characters: first the drawing as a
// grid of glyphs (where every merge goes), then the text around it (cluster
// numbers, names, node numbers and losses).
#include <algorithm>
#include <cmath>
#include <sstream>

#include "dendrogram_layout.hpp"
#include "hierarchy.hpp"
#include "report.hpp"
#include "text.hpp"

namespace mvcli {
namespace {

auto idx(std::int32_t v) { return static_cast<std::size_t>(v); }

// The drawing: one glyph per cell, rows as in the layout, and the column of
// every node.
struct Grid {
  std::vector<int> x;  // column of every node; leaves at 0
  int xmax = 0;        // the root's line ends here
  std::vector<std::vector<std::string>> cells;
};

// Columns: leaves at 0; each node at its height scaled to `width`, right of
// its children and of the node made before it, with a free column before
// the first merge the cut into k undoes; a dotted column marks that cut.
Grid draw(const Results& res, const DendrogramLayout& layout, std::int32_t k, int width) {
  const std::int32_t p = res.p, r = res.r();
  const double hmax = layout.top;
  const std::int32_t first_undone = 2 * p - k + 1;  // merges from here on are undone
  Grid g;
  g.x.assign(idx(r + 1), 0);
  for (std::int32_t c = p + 1; c <= r; ++c) {
    const double h = layout.height_of(c);
    int xc = hmax > 0.0 && std::isfinite(h) ? static_cast<int>(std::lround(h / hmax * width)) : 0;
    for (int col : {1, 2}) {
      const std::int32_t child = res.merge_at(c, col);
      if (child >= 1 && child < c) xc = std::max(xc, g.x[idx(child)] + 2);
    }
    if (c > p + 1) xc = std::max(xc, g.x[idx(c - 1)] + (c == first_undone ? 2 : 1));
    g.x[idx(c)] = xc;
  }
  g.xmax = g.x[idx(r)] + 1;
  const int cut_x = k > 1 ? (k == p ? 0 : g.x[idx(2 * p - k)]) + 1 : -1;

  const int rows = 2 * p - 1;
  g.cells.assign(idx(rows), std::vector<std::string>(idx(g.xmax + 1), " "));
  auto put = [&](int y, int xx, const char* glyph) {
    if (y >= 0 && y < rows && xx >= 0 && xx <= g.xmax) g.cells[idx(y)][idx(xx)] = glyph;
  };
  const auto& row = layout.row;
  for (std::int32_t c = p + 1; c <= r; ++c) {
    if (!layout.is_drawable(c)) continue;
    const std::int32_t a = res.merge_at(c, 1), b = res.merge_at(c, 2);
    const int xc = g.x[idx(c)];
    for (std::int32_t child : {a, b}) {
      for (int xx = child <= p ? 0 : g.x[idx(child)] + 1; xx < xc; ++xx)
        put(row[idx(child)], xx, "─");
    }
    const int top = std::min(row[idx(a)], row[idx(b)]), bottom = std::max(row[idx(a)], row[idx(b)]);
    for (int y = top + 1; y < bottom; ++y) put(y, xc, "│");
    put(top, xc, "┐");
    put(bottom, xc, "┘");
    put(row[idx(c)], xc, "├");
  }
  put(row[idx(r)], g.xmax, "─");
  if (cut_x >= 0) {
    for (int y = 0; y < rows; ++y)
      if (g.cells[idx(y)][idx(cut_x)] == " ") g.cells[idx(y)][idx(cut_x)] = "┊";
  }
  return g;
}

void trim_trailing_spaces(std::string& line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
}

}  // namespace

std::string render_dendrogram(const Results& res, const std::vector<std::string>& names,
                              std::int32_t k, int width) {
  const std::int32_t p = res.p, r = res.r();
  const DendrogramLayout layout = layout_dendrogram(res);
  const Grid g = draw(res, layout, k, width);

  const int rows = 2 * p - 1;
  std::vector<std::int32_t> at_row(idx(rows), 0);
  for (std::int32_t c = 1; c <= r; ++c) at_row[idx(layout.row[idx(c)])] = c;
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
    for (const auto& glyph : g.cells[idx(y)]) cells += glyph;
    trim_trailing_spaces(cells);
    if (c > p) {
      cells = pad_right(cells, idx(g.xmax + 1)) + "  " + pad_left(std::to_string(c), 3) +
              "  loss " + fixed(res.nodes_at(c, 2), 4);
    }
    line += cells;
    trim_trailing_spaces(line);
    out << line << "\n";
  }
  return out.str();
}

}  // namespace mvcli
