// The NIPALS iteration and the masked matrix of the cluster quality written
// step by step, one scalar operation at a time, as the routines' order of
// operations states them. The library's versions run their products in SIMD
// kernels and skip zero rows where that cannot change a bit; these do neither.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace pcatest {

struct Component {
  std::vector<double> u, v;
  double lambda = 0.0;
};

inline Component nipals_literal(const std::vector<double>& a, int nrow, int ncol, double eps,
                                int maxiter) {
  auto at = [&](int j, int k) { return a[(j - 1) + static_cast<std::size_t>(k - 1) * nrow]; };
  Component c;
  std::vector<double>& u = c.u;
  std::vector<double>& v = c.v;
  u.assign(ncol, 123.0);
  v.assign(nrow, 456.0);
  std::vector<double> prev(ncol);

  for (int k = 1; k <= ncol; ++k) {
    for (int j = 1; j <= nrow; ++j) v[j - 1] = at(j, k);
    double s = 0.0;
    for (int j = 1; j <= nrow; ++j) s = s + v[j - 1] * v[j - 1];
    if (s != 0.0) break;
  }
  for (int k = 1; k <= ncol; ++k) u[k - 1] = 0.0;

  for (int it = 1; it <= maxiter; ++it) {
    prev = u;
    for (int k = 1; k <= ncol; ++k)
      for (int j = 1; j <= nrow; ++j) u[k - 1] = u[k - 1] + at(j, k) * v[j - 1];
    double ssv = 0.0;
    for (int j = 1; j <= nrow; ++j) ssv = ssv + v[j - 1] * v[j - 1];
    for (int k = 1; k <= ncol; ++k) u[k - 1] = u[k - 1] / ssv;
    double ssu = 0.0;
    for (int k = 1; k <= ncol; ++k) ssu = ssu + u[k - 1] * u[k - 1];
    const double norm = std::sqrt(ssu);
    for (int k = 1; k <= ncol; ++k) u[k - 1] = u[k - 1] / norm;
    for (int j = 1; j <= nrow; ++j) {
      v[j - 1] = 0.0;
      for (int k = 1; k <= ncol; ++k) v[j - 1] = v[j - 1] + at(j, k) * u[k - 1];
    }
    if (it == 1) continue;
    double num = 0.0;
    for (int k = 1; k <= ncol; ++k) num = num + (prev[k - 1] - u[k - 1]) * (prev[k - 1] - u[k - 1]);
    double den = 0.0;
    for (int k = 1; k <= ncol; ++k) den = den + prev[k - 1] * prev[k - 1];
    if (eps >= num / den) break;
  }
  double l = 0.0;
  for (int j = 1; j <= nrow; ++j) l = l + v[j - 1] * v[j - 1];
  c.lambda = l;
  for (int j = 1; j <= nrow; ++j) v[j - 1] = v[j - 1] / std::sqrt(l);
  return c;
}

// cor with entry (a, b) set to zero when the wrapping 32-bit product of the
// two membership entries is zero.
inline std::vector<double> masked_literal(const std::vector<double>& cor,
                                          const std::vector<std::int32_t>& mcol) {
  const std::size_t p = mcol.size();
  std::vector<double> m(cor);
  for (std::size_t b = 0; b < p; ++b)
    for (std::size_t a = 0; a < p; ++a)
      if (static_cast<std::uint32_t>(mcol[a]) * static_cast<std::uint32_t>(mcol[b]) == 0u)
        m[a + b * p] = 0.0;
  return m;
}

// Quality of every internal node, literally: mask, NIPALS, square root.
inline std::vector<double> qualvar_literal(int p, const std::vector<double>& cor,
                                           const std::vector<std::int32_t>& member, double eps,
                                           int maxiter) {
  std::vector<double> q;
  for (int i = 1; i <= p - 1; ++i) {
    const auto first = member.begin() + static_cast<std::ptrdiff_t>(p + i - 1) * p;
    const std::vector<std::int32_t> mcol(first, first + p);
    q.push_back(std::sqrt(nipals_literal(masked_literal(cor, mcol), p, p, eps, maxiter).lambda));
  }
  return q;
}

}  // namespace pcatest
