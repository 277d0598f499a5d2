// A small hand-made analysis result for the writers' tests: four variables
// merged as (1, 3) -> 5, (2, 4) -> 6, (5, 6) -> 7, whose walk order and
// partition tables are worked out by hand.
#pragma once

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "data_table.hpp"
#include "results.hpp"

namespace mvcli::test {

// Builds a Results and a matching DataSet from fixed numbers, without running an analysis, so that
// code reading them can be checked against known values. Both describe 3 rows and 4 variables,
// with leaves numbered 1 to 4 and merges 5 to 7. Sizes are set by allocate first, since everything
// after it writes into the arrays by index.
inline Results handmade_results() {
  Results r;
  r.allocate(3, 4);
  auto set_node = [&](int node, std::vector<double> cols) {
    for (int c = 1; c <= 9; ++c) r.nodes[r.node_index(node, c)] = cols[static_cast<std::size_t>(c - 1)];
  };
  auto set_merge = [&](int node, int a, int b, int count) {
    r.merge[r.node_index(node, 1)] = a;
    r.merge[r.node_index(node, 2)] = b;
    r.merge[r.node_index(node, 3)] = count;
  };
  set_merge(5, 1, 3, 2);
  set_merge(6, 2, 4, 2);
  set_merge(7, 5, 6, 4);
  // lambda1, loss, four percentages, cumulative % lost, quality, ratio
  set_node(5, {1.9, 0.1, 95, 5, 47.5, 2.5, 2.5, 1.9, 1.0});
  // Percentages are of the 4 variables: a loss of 0.2 is 5, and with the 2.5 of node 5 the running
  // total is 7.5.
  set_node(6, {1.8, 0.2, 90, 10, 45, 5, 7.5, 1.8, 1.0});
  set_node(7, {2.8, 1.0, 73.7, 26.3, 70, 25, 32.5, 2.9, 2.8 / 2.9});
  r.tot = {1.3, 2.8, 4.0};
  r.leaforder = {1, 3, 2, 4};
  r.nodeorder = {5, 7, 6, 0};
  // Turns tables written row by row into column-major storage; cells beyond a short row are not
  // written.
  auto fill = [&](std::vector<std::int32_t>& m, std::int32_t rows, std::vector<std::vector<int>> byrow) {
    for (std::size_t i = 0; i < byrow.size(); ++i)
      for (std::size_t j = 0; j < byrow[i].size(); ++j) m[i + j * static_cast<std::size_t>(rows)] = byrow[i][j];
  };
  // Columns run from four clusters down to one, each cell naming the variable's cluster.
  fill(r.part, 4, {{1, 5, 5, 7}, {2, 2, 6, 7}, {3, 5, 5, 7}, {4, 4, 6, 7}});
  fill(r.partord, 4, {{1, 5, 5, 7}, {3, 5, 5, 7}, {2, 2, 6, 7}, {4, 4, 6, 7}});
  fill(r.clusord, 4, {{1, 5, 5, 7}, {3, 2, 6, 0}, {2, 4, 0, 0}, {4, 0, 0, 0}});
  fill(r.leaflist, 7, {{1}, {2}, {3}, {4}, {1, 3}, {2, 4}, {1, 3, 2, 4}});
  // Membership, rows = variables, columns = nodes 1..7.
  fill(r.member, 4, {{2, 0, 0, 0, 2, 0, 2}, {0, 2, 0, 0, 0, 2, 1}, {0, 0, 2, 0, 1, 0, 1},
                     {0, 0, 0, 2, 0, 2, 1}});
  for (std::size_t i = 0; i < 7; ++i) {
    r.weight[i] = 0.1 * static_cast<double>(i + 1);
    r.weight[i + 7] = r.weight[i] * r.weight[i];
  }
  for (std::size_t i = 0; i < r.mean.size(); ++i) {
    r.mean[i] = static_cast<double>(i) - 1.5;
    r.var[i] = 1.0 + static_cast<double>(i);
  }
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b) r.cor[static_cast<std::size_t>(a + 4 * b)] = a == b ? 1.0 : 0.25;
  r.ccor[1] = std::numeric_limits<double>::quiet_NaN();
  return r;
}

// The cell values stay unset, and a caller's own list must hold four names to match p.
inline DataSet handmade_data(std::vector<std::string> names = {"a", "b", "c", "d"}) {
  DataSet d;
  d.source = "hand.csv";
  d.n = 3;
  d.p = 4;
  d.names = std::move(names);
  d.row_labels = {"r1", "r2", "r3"};
  d.lines = {2, 3, 4};
  return d;
}

}  // namespace mvcli::test
