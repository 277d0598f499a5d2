#include "k_rules.hpp"

#include <mirvoldane.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <regex>

#include "failure.hpp"
#include "hierarchy.hpp"
#include "summaries.hpp"
#include "text.hpp"

namespace mvcli {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::size_t idx(std::int64_t v) { return static_cast<std::size_t>(v); }

// Digits with an optional point and exponent, no sign: the hosts' number
// readers all take these to the same double.
bool decimal(const std::string& s) {
  static const std::regex kDecimal("([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][-+]?[0-9]+)?");
  return std::regex_match(s, kDecimal);
}

}  // namespace

KRule parse_k_rule(const std::string& text) {
  const std::string quoted = "k rule \"" + printable(text) + "\": ";
  const std::size_t colon = text.find(':');
  const std::string name = text.substr(0, colon);
  KRule rule;
  if (name == "eigen") {
    rule = {KRule::Kind::kEigen, kDefaultThreshold};
  } else if (name == "explained") {
    rule = {KRule::Kind::kExplained, kDefaultShare};
  } else if (name == "jump" && colon == std::string::npos) {
    return {KRule::Kind::kJump, 0.0};
  } else {
    throw Failure(kUsage,
                  quoted + "use eigen, explained or jump (eigen:THRESHOLD, explained:SHARE)");
  }
  if (colon == std::string::npos) return rule;
  const std::string number = text.substr(colon + 1);
  if (!decimal(number))
    throw Failure(kUsage,
                  quoted + "use eigen, explained or jump (eigen:THRESHOLD, explained:SHARE)");
  rule.value = std::strtod(number.c_str(), nullptr);
  if (rule.kind == KRule::Kind::kEigen && !(std::isfinite(rule.value) && rule.value >= 0.0))
    throw Failure(kUsage, quoted + "the threshold must be a number of at least 0");
  if (rule.kind == KRule::Kind::kExplained && !(rule.value > 0.0 && rule.value <= 1.0))
    throw Failure(kUsage, quoted + "the share must be a number above 0 and at most 1");
  return rule;
}

namespace {

// The reflection of the first axis and NIPALS on the reflected matrix:
// what the second eigenvalue and the first component share.
struct Reflected {
  std::vector<double> w, r, u;  // the reflection's vector, H C H, NIPALS's loading
  double beta = 0.0, lambda = 0.0;
};

Reflected reflect_and_run(const std::vector<double>& c, std::int32_t m, double eps,
                          std::int32_t maxiter) {
  const std::size_t mm = idx(m);
  // NIPALS starts from the first column, and a start with no part along an
  // eigenvector never finds it (a cluster of two uncorrelated groups). The
  // reflection H = I - beta w w' turns the first axis towards g(j) = sqrt(j),
  // which no eigenvector of a correlation matrix is orthogonal to in
  // practice; R = H C H has the eigenvalues of C.
  Reflected out;
  out.w.resize(mm);
  out.r.resize(mm * mm);
  std::vector<double>& w = out.w;
  std::vector<double> y(mm), h(mm);
  double s = 0.0;
  for (std::size_t j = 0; j < mm; ++j) {
    const double g = std::sqrt(static_cast<double>(j + 1));
    s += g * g;
  }
  const double norm = std::sqrt(s);
  for (std::size_t j = 0; j < mm; ++j) w[j] = -(std::sqrt(static_cast<double>(j + 1)) / norm);
  w[0] = 1.0 - std::sqrt(1.0) / norm;
  double ww = 0.0;
  for (std::size_t j = 0; j < mm; ++j) ww += w[j] * w[j];
  out.beta = 2.0 / ww;
  const double beta = out.beta;
  double gamma = 0.0;
  for (std::size_t a = 0; a < mm; ++a) {
    double acc = 0.0;
    for (std::size_t b = 0; b < mm; ++b) acc += c[a + b * mm] * w[b];
    y[a] = acc;
  }
  for (std::size_t a = 0; a < mm; ++a) gamma += w[a] * y[a];
  const double delta = ((beta * beta) * gamma) / 2.0;
  for (std::size_t a = 0; a < mm; ++a) h[a] = beta * y[a] - delta * w[a];
  for (std::size_t b = 0; b < mm; ++b)
    for (std::size_t a = 0; a < mm; ++a)
      out.r[a + b * mm] = (c[a + b * mm] - w[a] * h[b]) - h[a] * w[b];

  out.u.resize(mm);
  std::vector<double> v(mm);
  nipals_(out.r.data(), out.u.data(), v.data(), &m, &m, &out.lambda, &eps, &maxiter);
  return out;
}

}  // namespace

double second_eigenvalue(const std::vector<double>& c, std::int32_t m, double eps,
                         std::int32_t maxiter) {
  if (m < 2) return 0.0;
  const std::size_t mm = idx(m);
  Reflected ref = reflect_and_run(c, m, eps, maxiter);
  const double top = std::sqrt(ref.lambda);
  // Deflation by the first component: t(a) = top * u(a), then
  // D(a, b) = R(a, b) - t(a) * u(b), entry by entry (in place).
  std::vector<double> t(mm), u(mm), v(mm);
  for (std::size_t a = 0; a < mm; ++a) t[a] = top * ref.u[a];
  for (std::size_t b = 0; b < mm; ++b)
    for (std::size_t a = 0; a < mm; ++a) ref.r[a + b * mm] = ref.r[a + b * mm] - t[a] * ref.u[b];
  double lambda2 = 0.0;
  nipals_(ref.r.data(), u.data(), v.data(), &m, &m, &lambda2, &eps, &maxiter);
  return std::sqrt(lambda2);
}

Component first_component(const std::vector<double>& c, std::int32_t m, double eps,
                          std::int32_t maxiter) {
  const std::size_t mm = idx(m);
  const Reflected ref = reflect_and_run(c, m, eps, maxiter);
  // Back to the variables' axes: u = H u~ = u~ - w (beta (w' u~)).
  double s = 0.0;
  for (std::size_t b = 0; b < mm; ++b) s += ref.w[b] * ref.u[b];
  const double scale = ref.beta * s;
  Component out;
  out.value = std::sqrt(ref.lambda);
  out.loading.resize(mm);
  for (std::size_t a = 0; a < mm; ++a) out.loading[a] = ref.u[a] - ref.w[a] * scale;
  return out;
}

SecondEigenvalues::SecondEigenvalues(const Results& res, double eps, std::int32_t maxiter)
    : res_(res), eps_(eps), maxiter_(maxiter), cache_(idx(res.r()) + 1) {}

double SecondEigenvalues::of(std::int32_t node) {
  std::optional<double>& slot = cache_[idx(node)];
  if (slot) return *slot;
  if (node <= res_.p) {
    slot = 0.0;
    return 0.0;
  }
  // The node's variables in increasing column order.
  std::vector<std::int32_t> vars;
  for (std::int32_t j = 1; j <= res_.p; ++j) {
    const std::int32_t v = res_.leaflist_at(node, j);
    if (v < 1 || v > res_.p) break;
    vars.push_back(v);
  }
  std::sort(vars.begin(), vars.end());
  const std::size_t m = vars.size();
  std::vector<double> c(m * m);
  for (std::size_t b = 0; b < m; ++b)
    for (std::size_t a = 0; a < m; ++a) c[a + b * m] = res_.cor_at(vars[a], vars[b]);
  slot = second_eigenvalue(c, static_cast<std::int32_t>(m), eps_, maxiter_);
  return *slot;
}

double SecondEigenvalues::largest(std::int32_t k) {
  double best = kNaN;
  for (std::int32_t node : cluster_nodes(res_, k)) {
    const double v = of(node);
    if (std::isnan(v)) continue;
    if (std::isnan(best) || v > best) best = v;
  }
  return best;
}

double total_explained(const Results& res, std::int32_t k) {
  double sum = 0.0;
  for (std::int32_t node : cluster_nodes(res, k)) sum += node > res.p ? res.nodes_at(node, 8) : 1.0;
  return sum / static_cast<double>(res.p);
}

std::int32_t KRules::pick(const KRule& rule) const {
  switch (rule.kind) {
    case KRule::Kind::kEigen:
      return eigen;
    case KRule::Kind::kExplained:
      return explained;
    case KRule::Kind::kJump:
      return jump;
  }
  return eigen;
}

KRules choose_k(const Results& res, double eps, std::int32_t maxiter, const KRule& rule) {
  const std::int32_t p = res.p;
  KRules out;
  if (rule.kind == KRule::Kind::kEigen) out.threshold = rule.value;
  if (rule.kind == KRule::Kind::kExplained) out.share = rule.value;
  const std::vector<double> jumps = jump_ratios(res);
  const Suggestion jump = suggest_clusters(jumps);
  out.jump = jump.k;
  out.jump_ratio = jump.ratio;

  SecondEigenvalues second(res, eps, maxiter);
  out.eigen = p;
  for (std::int32_t k = 1; k <= p; ++k) {
    if (!(second.largest(k) > out.threshold)) {
      out.eigen = k;
      break;
    }
  }
  out.explained = p;
  for (std::int32_t k = 1; k <= p; ++k) {
    if (total_explained(res, k) >= out.share) {
      out.explained = k;
      break;
    }
  }

  const std::int32_t lo = std::max(1, std::min({out.eigen, out.explained, out.jump}) - 2);
  const std::int32_t hi = std::min(p, std::max({out.eigen, out.explained, out.jump}) + 2);
  for (std::int32_t k = lo; k <= hi; ++k) {
    out.rows.push_back(KRow{k, jumps[idx(k)], second.largest(k), total_explained(res, k)});
  }
  return out;
}

}  // namespace mvcli
