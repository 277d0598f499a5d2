// Every output of one whole analysis, held in plain vectors with the
// library's layouts (column-major; node-indexed tables from row p+1 with
// leading dimension p-1). The writers read only this structure, so they can
// be tested on hand-made results without running the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mvcli {

struct Results {
  std::int32_t n = 0, p = 0;
  std::vector<double> z, mean, var, cov, cor;  // mean in the data's units (below)
  // Per variable: the constant subtracted from the column before the
  // analysis (0 for none, docs/offsets.md), and the library's mean of the
  // column so shifted; mean = analysed_mean + shift. A new row is
  // standardised as ((x - shift) - analysed_mean) / sqrt(var).
  std::vector<double> shift, analysed_mean;
  std::vector<std::int32_t> merge;                   // (p-1) x 3
  std::vector<double> nodes;                         // (p-1) x 9
  std::vector<double> coef;                          // (p-1) x 2
  std::vector<double> weight;                        // r x 2
  std::vector<double> tot;                           // 3
  std::vector<std::int32_t> leaforder, nodeorder;    // p each
  std::vector<std::int32_t> leaflist;                // r x p
  std::vector<std::int32_t> part, partord, clusord;  // p x p each
  std::vector<std::int32_t> member;                  // p x r
  std::vector<double> comp;                          // n x s
  std::vector<double> vcov, vload;                   // p x s each
  std::vector<double> ccov, ccor;                    // s x s each

  std::int32_t r() const { return 2 * p - 1; }
  std::int32_t s() const { return 2 * p - 2; }

  // Sizes every vector to the shapes of n and p (zero-filled).
  void allocate(std::int32_t rows, std::int32_t variables);

  // 1-based accessors in the library's own terms.
  std::int32_t merge_at(std::int32_t node, int col) const { return merge[node_index(node, col)]; }
  double nodes_at(std::int32_t node, int col) const { return nodes[node_index(node, col)]; }
  double coef_at(std::int32_t node, int col) const { return coef[node_index(node, col)]; }
  double weight_at(std::int32_t node, int col) const { return weight[at(node, col, r())]; }
  std::int32_t leaflist_at(std::int32_t node, std::int32_t j) const {
    return leaflist[at(node, j, r())];
  }
  std::int32_t part_at(std::int32_t v, std::int32_t c) const { return part[at(v, c, p)]; }
  std::int32_t partord_at(std::int32_t j, std::int32_t c) const { return partord[at(j, c, p)]; }
  std::int32_t clusord_at(std::int32_t j, std::int32_t c) const { return clusord[at(j, c, p)]; }
  std::int32_t member_at(std::int32_t v, std::int32_t node) const { return member[at(v, node, p)]; }
  double cor_at(std::int32_t a, std::int32_t b) const { return cor[at(a, b, p)]; }

  std::size_t node_index(std::int32_t node, int col) const {
    return static_cast<std::size_t>(node - p - 1) +
           static_cast<std::size_t>(col - 1) * static_cast<std::size_t>(p - 1);
  }
  static std::size_t at(std::int64_t i, std::int64_t j, std::int64_t rows) {
    return static_cast<std::size_t>((i - 1) + (j - 1) * rows);
  }
};

}  // namespace mvcli
