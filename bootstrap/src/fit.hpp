// The multiscale bootstrap's fit of one node, and the normal and chi-square
// functions it needs.
#pragma once

#include <cstdint>

namespace mvb {

// Phi(x), the standard normal distribution function, as erfc(-x / sqrt 2) / 2:
// accurate in the lower tail, where the fit's small shares sit.
double normal_cdf(double x) noexcept;
// phi(x), the standard normal density.
double normal_pdf(double x) noexcept;
// Phi^-1(q) for 0 < q < 1 (NaN otherwise): a rational first guess refined
// by three Halley steps on normal_cdf.
double normal_quantile(double q) noexcept;
// P(X > x) for X chi-square with df = 1, 2, ... degrees of freedom, by the
// finite sums that integer degrees of freedom allow.
double chi_square_upper(double x, std::int64_t df) noexcept;

// One scale of a node: r = n'/n, the number of replicates that support the
// node and the number of replicates (the share's denominator).
struct ScaleCount {
  double r;
  double supported;
  double replicates;
};

inline constexpr std::int64_t kMaxScales = 100;

enum FitFlag : std::int32_t { kPoorFit = 1, kNoFit = 2 };

struct NodeFit {
  double bp, bp_se, au, au_se, bp_fit, bp_fit_se, v, c, rss, df, p_value;
  std::int32_t flags;
};

// unit: index of the scale that draws n rows (its share is the node's BP),
// or -1 when none does.
NodeFit fit_node(const ScaleCount* scales, std::int64_t nscales, std::int64_t unit) noexcept;

}  // namespace mvb
