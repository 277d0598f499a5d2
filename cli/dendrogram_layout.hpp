// Where the dendrogram puts things, shared by the text drawing of the report
// and the SVG picture: the leaves top to bottom in walk order, every merge
// at its cumulative share of variance lost (node table column 7), and which
// merges can be drawn at all.
#pragma once

#include <cstdint>
#include <vector>

#include "results.hpp"

namespace mvcli {

struct DendrogramLayout {
  std::int32_t p = 0, r = 0;
  // Row of every node 1..r (index 0 unused) in a drawing of 2p-1 rows: the
  // leaf at walk position j on row 2(j-1), the j-th internal node of the
  // walk (nodeorder) on row 2j-1, between the two leaves it joins.
  std::vector<int> row;
  // Walk position of every leaf, from 0 (index 0 unused).
  std::vector<std::int32_t> walk_position;
  // Height of every internal node: column 7 of its row of the node table,
  // as the library wrote it (possibly not finite).
  std::vector<double> height;
  // The largest finite height (0 when none is positive): the right end of
  // the scale.
  double top = 0.0;
  // Whether merge c joins two nodes made before it, so that it can be drawn.
  // A table that is not a tree (which the library never returns) draws no
  // line for the merges that fail this.
  std::vector<char> drawable;

  bool is_drawable(std::int32_t node) const {
    return drawable[static_cast<std::size_t>(node)] != 0;
  }
  double height_of(std::int32_t node) const { return height[static_cast<std::size_t>(node)]; }
};

DendrogramLayout layout_dendrogram(const Results& res);

}  // namespace mvcli
