/*
 * Turns each column of a data set into ranks by sorting row indices and giving every run of equal
 * values the mean of its positions.
 */
#include "ranks.hpp"

#include <algorithm>
#include <numeric>

namespace mvcli {

// The values must hold no NaN, which would break the ordering the sort relies on.
void rank_column(const double* x, std::int64_t n, double* out) {
  std::vector<std::int64_t> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), std::int64_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [x](std::int64_t a, std::int64_t b) { return x[a] < x[b]; });
  // Each pass takes one run of ties: 5, 2, 5, 1 sorts as rows 3, 1, 0, 2, and the two fives at
  // positions 3 and 4 both get 3.5.
  for (std::int64_t first = 0; first < n;) {
    std::int64_t last = first;
    while (last + 1 < n && x[order[static_cast<std::size_t>(last + 1)]] ==
                               x[order[static_cast<std::size_t>(first)]])
      ++last;
    // Positions first+1 .. last+1 share their average, exact in double.
    const double rank = static_cast<double>((first + 1) + (last + 1)) / 2.0;
    for (std::int64_t j = first; j <= last; ++j) out[order[static_cast<std::size_t>(j)]] = rank;
    first = last + 1;
  }
}

std::vector<double> replace_by_ranks(DataSet& data) {
  std::vector<double> original = data.x;
  for (std::int64_t v = 0; v < data.p; ++v) {
    // Columns lie one after another, so column v starts at v * n.
    const std::size_t at = static_cast<std::size_t>(v * data.n);
    rank_column(original.data() + at, data.n, data.x.data() + at);
  }
  data.notes.push_back(
      "analysis of ranks: every column replaced by its ranks (ties share their average rank), so "
      "the "
      "correlations are Spearman's");
  return original;
}

}  // namespace mvcli
