/*
 * Turns leaf order, node order and merge pairs into rows and heights, stored by 1-based node
 * number so leaves and merges share one index.
 */
#include "dendrogram_layout.hpp"

#include <algorithm>
#include <cmath>

namespace mvcli {

DendrogramLayout layout_dendrogram(const Results& res) {
  DendrogramLayout out;
  const std::int32_t p = res.p, r = res.r();
  auto idx = [](std::int32_t v) { return static_cast<std::size_t>(v); };
  out.p = p;
  out.r = r;
  out.row.assign(idx(r + 1), 0);
  out.walk_position.assign(idx(p + 1), 0);
  out.height.assign(idx(r + 1), 0.0);
  out.drawable.assign(idx(r + 1), 0);
  for (std::int32_t j = 1; j <= p; ++j) {
    const std::int32_t leaf = res.leaforder[idx(j - 1)];
    out.row[idx(leaf)] = 2 * (j - 1);
    if (leaf >= 1 && leaf <= p) out.walk_position[idx(leaf)] = j - 1;
  }
  for (std::int32_t j = 1; j < p; ++j) out.row[idx(res.nodeorder[idx(j - 1)])] = 2 * j - 1;
  for (std::int32_t c = p + 1; c <= r; ++c) {
    const double h = res.nodes_at(c, 7);
    out.height[idx(c)] = h;
    // An infinite height would stretch the scale without bound, so it stays in height but never
    // reaches top.
    if (std::isfinite(h)) out.top = std::max(out.top, h);
    const std::int32_t a = res.merge_at(c, 1), b = res.merge_at(c, 2);
    // With p = 3, merge 4 may join leaves 1 to 3, and merge 5 also node 4.
    out.drawable[idx(c)] = a >= 1 && a < c && b >= 1 && b < c;
  }
  return out;
}

}  // namespace mvcli
