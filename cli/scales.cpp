/*
 * Builds one questionnaire scale from each cluster of a cut and writes the scales and their scores
 * as CSV. scales_of fixes the variables and their keys first, then derives both alphas and the
 * item-rest correlations from keyed sums over the covariance and correlation matrices. sum_scores
 * applies the same keys to the standardised data, so the scores match the reported figures in
 * direction. Position in the scales vector is the cluster number less one throughout.
 */
#include "scales.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "csv_writer.hpp"
#include "hierarchy.hpp"
#include "text.hpp"

namespace mvcli {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::size_t idx(std::int64_t v) { return static_cast<std::size_t>(v); }

// For a scale, diagonal is the sum of its variables' variances and total is the variance of their
// keyed sum. Two variables correlated 0.5 with equal keys give 2 and 3 on the correlations.
struct Sums {
  double diagonal = 0.0, total = 0.0;
};

// The diagonal and the keyed total of s (p x p) over the scale's variables.
Sums keyed_sums(const Scale& sc, const std::vector<double>& s, std::int32_t p) {
  Sums out;
  const std::size_t m = sc.variables.size();
  // No keys are needed on the diagonal, as a key times itself is 1.
  for (std::size_t a = 0; a < m; ++a)
    out.diagonal += s[Results::at(sc.variables[a], sc.variables[a], p)];
  // order: a outer, b inner, one accumulator
  for (std::size_t a = 0; a < m; ++a)
    for (std::size_t b = 0; b < m; ++b)
      out.total += static_cast<double>(sc.keys[a] * sc.keys[b]) *
                   s[Results::at(sc.variables[a], sc.variables[b], p)];
  return out;
}

// Compares the separate variances with the variance of the sum: for 2 and 3 with m = 2 the result
// is 2 * (1 - 2/3) = 0.667. Below two variables the factor m / (m - 1) has no meaning, so NaN is
// returned.
double alpha(const Sums& sums, std::size_t m) {
  if (m < 2) return kNaN;
  const double items = static_cast<double>(m);
  return (items / (items - 1.0)) * (1.0 - sums.diagonal / sums.total);
}

}  // namespace

std::vector<Scale> scales_of(const Results& res, std::int32_t k) {
  const std::int32_t p = res.p;
  std::vector<Scale> out;
  for (const Cluster& cl : clusters_of(res, k)) {
    // Variables on side 0 count towards neither side and end up with key +1. Sides 1, 2, 2 give
    // keys -1, +1, +1; when all are on one side, the empty side is the reversed one and no key is
    // negative.
    std::size_t side1 = 0, side2 = 0;
    for (std::int32_t side : cl.sides) {
      if (side == 1) ++side1;
      if (side == 2) ++side2;
    }
    // The minority side is reverse-keyed; on a tie, side 1.
    const std::int32_t reversed = side1 <= side2 ? 1 : 2;
    // Sorts positions rather than the variables themselves, so that each variable keeps its own
    // side when both are read through order.
    std::vector<std::size_t> order(cl.variables.size());
    for (std::size_t j = 0; j < order.size(); ++j) order[j] = j;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return cl.variables[a] < cl.variables[b]; });
    Scale sc;
    sc.node = cl.node;
    for (std::size_t j : order) {
      sc.variables.push_back(cl.variables[j]);
      sc.keys.push_back(cl.sides[j] == reversed ? -1 : 1);
    }
    const std::size_t m = sc.variables.size();
    const Sums raw = keyed_sums(sc, res.cov, p), std_sums = keyed_sums(sc, res.cor, p);
    sc.alpha_raw = alpha(raw, m);
    sc.alpha_standardised = alpha(std_sums, m);
    for (std::size_t i = 0; i < m; ++i) {
      if (m < 2) {
        sc.item_rest.push_back(kNaN);
        continue;
      }
      // c becomes the covariance of variable i with the keyed sum of the others.
      double c = 0.0;
      for (std::size_t b = 0; b < m; ++b) {
        if (b == i) continue;
        c += static_cast<double>(sc.keys[i] * sc.keys[b]) *
             res.cor_at(sc.variables[i], sc.variables[b]);
      }
      // The total is the variable's variance of 1, plus twice c, plus the variance of the rest, so
      // the rest is found by subtraction. With two variables correlated 0.5, c = 0.5 and rest = 3
      // - 1 - 1 = 1, giving 0.5.
      const double rest = (std_sums.total - 2.0 * c) - 1.0;
      sc.item_rest.push_back(c / std::sqrt(rest));
    }
    out.push_back(std::move(sc));
  }
  return out;
}

std::vector<double> sum_scores(const Results& res, const std::vector<Scale>& scales) {
  const std::size_t n = idx(res.n);
  std::vector<double> out(n * scales.size(), 0.0);
  for (std::size_t j = 0; j < scales.size(); ++j) {
    double* score = out.data() + j * n;
    // order: the scale's variables in increasing column order, one accumulator per row
    for (std::size_t a = 0; a < scales[j].variables.size(); ++a) {
      // z is column-major, so variable v starts at (v - 1) * n.
      const double* z = res.z.data() + idx(scales[j].variables[a] - 1) * n;
      const double key = static_cast<double>(scales[j].keys[a]);
      for (std::size_t i = 0; i < n; ++i) score[i] += key * z[i];
    }
  }
  return out;
}

// Both alphas belong to the whole scale and are repeated on each of its rows.
std::string scales_csv(const std::vector<std::string>& names, const std::vector<Scale>& scales) {
  std::string out =
      csv_row({"cluster", "variable", "key", "item_rest", "alpha_raw", "alpha_standardised"});
  for (std::size_t c = 0; c < scales.size(); ++c) {
    const Scale& sc = scales[c];
    for (std::size_t a = 0; a < sc.variables.size(); ++a) {
      out += csv_row({std::to_string(c + 1), names[idx(sc.variables[a] - 1)],
                      std::to_string(sc.keys[a]), format_number(sc.item_rest[a]),
                      format_number(sc.alpha_raw), format_number(sc.alpha_standardised)});
    }
  }
  return out;
}

std::string sum_scores_csv(const DataSet& data, const Results& res,
                           const std::vector<Scale>& scales) {
  const std::vector<double> scores = sum_scores(res, scales);
  const std::size_t n = idx(res.n);
  std::vector<std::string> header{""};
  for (std::size_t c = 0; c < scales.size(); ++c)
    header.push_back("cluster" + std::to_string(c + 1));
  std::string out = csv_row(header);
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<std::string> row{data.row_labels[i]};
    // The scores are stored by cluster and written by row, hence the stride of n between cells.
    for (std::size_t c = 0; c < scales.size(); ++c) row.push_back(format_number(scores[c * n + i]));
    out += csv_row(row);
  }
  return out;
}

}  // namespace mvcli
