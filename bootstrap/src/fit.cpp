#include "fit.hpp"

#include <cmath>
#include <limits>

namespace mvb {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kSqrt2 = 1.41421356237309504880;
constexpr double kInvSqrt2Pi = 0.39894228040143267794;

// Lower-tail quantile for 0 < q <= 1/2: the rational approximation of
// Hastings (absolute error below 4.5e-4), then Halley steps, each of which
// roughly triples the correct digits.
double lower_quantile(double q) noexcept {
  const double t = std::sqrt(-2.0 * std::log(q));
  const double num = 2.515517 + t * (0.802853 + t * 0.010328);
  const double den = 1.0 + t * (1.432788 + t * (0.189269 + t * 0.001308));
  double x = -(t - num / den);
  for (int step = 0; step < 3; ++step) {
    const double e = normal_cdf(x) - q;
    const double u = e / normal_pdf(x);
    x = x - u / (1.0 + x * u / 2.0);
  }
  return x;
}

}  // namespace

double normal_cdf(double x) noexcept { return 0.5 * std::erfc(-x / kSqrt2); }

double normal_pdf(double x) noexcept { return kInvSqrt2Pi * std::exp(-0.5 * x * x); }

double normal_quantile(double q) noexcept {
  if (!(q > 0.0 && q < 1.0)) return kNaN;
  // 1 - q is exact for q >= 1/2, so the upper half loses nothing.
  return q <= 0.5 ? lower_quantile(q) : -lower_quantile(1.0 - q);
}

double chi_square_upper(double x, std::int64_t df) noexcept {
  if (df < 1 || std::isnan(x)) return kNaN;
  if (x <= 0.0) return 1.0;
  const double h = x / 2.0;
  double term, sum;
  std::int64_t j;
  if (df % 2 == 0) {
    // Q = e^-h (1 + h + h^2/2! + ... + h^(df/2-1)/(df/2-1)!)
    term = 1.0;
    sum = 1.0;
    for (j = 1; j < df / 2; ++j) {
      term = term * h / static_cast<double>(j);
      sum = sum + term;
    }
    return std::exp(-h) * sum;
  }
  // Q = erfc(sqrt h) + e^-h (h^(1/2)/G(3/2) + h^(3/2)/G(5/2) + ...), (df-1)/2 terms
  const double tail = std::erfc(std::sqrt(h));
  if (df == 1) return tail;
  term = std::sqrt(h) / (std::sqrt(std::acos(-1.0)) / 2.0);
  sum = term;
  for (j = 1; j < (df - 1) / 2; ++j) {
    term = term * h / (static_cast<double>(j) + 0.5);
    sum = sum + term;
  }
  return tail + std::exp(-h) * sum;
}

NodeFit fit_node(const ScaleCount* scales, std::int64_t nscales, std::int64_t unit) noexcept {
  NodeFit f{kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, 0};
  if (unit >= 0 && scales[unit].replicates > 0.0) {
    const ScaleCount& s = scales[unit];
    f.bp = s.supported / s.replicates;
    f.bp_se = std::sqrt(f.bp * (1.0 - f.bp) / s.replicates);
  }
  // Weighted least squares of z = -Phi^-1(share) on (sqrt r, 1/sqrt r) over
  // the scales whose share lies strictly between 0 and 1, in the order given;
  // the weight of a scale is the inverse of its z's binomial variance,
  // share (1 - share) / (B phi(z)^2).
  struct Point {
    double z, w, x1, x2;
  };
  Point points[kMaxScales];
  std::int64_t fitted = 0, defined = 0, all_one = 0, all_zero = 0;
  for (std::int64_t i = 0; i < nscales && i < kMaxScales; ++i) {
    const ScaleCount& s = scales[i];
    if (!(s.replicates > 0.0)) continue;
    ++defined;
    if (s.supported >= s.replicates) {
      ++all_one;
    } else if (s.supported <= 0.0) {
      ++all_zero;
    } else {
      const double share = s.supported / s.replicates;
      const double z = -normal_quantile(share);
      const double density = normal_pdf(z);
      points[fitted++] = {z, s.replicates * density * density / (share * (1.0 - share)),
                          std::sqrt(s.r), 1.0 / std::sqrt(s.r)};
    }
  }
  double a11 = 0.0, a12 = 0.0, a22 = 0.0, b1 = 0.0, b2 = 0.0;
  for (std::int64_t i = 0; i < fitted; ++i) {
    const Point& t = points[i];
    a11 = a11 + t.w * t.x1 * t.x1;
    a12 = a12 + t.w * t.x1 * t.x2;
    a22 = a22 + t.w * t.x2 * t.x2;
    b1 = b1 + t.w * t.x1 * t.z;
    b2 = b2 + t.w * t.x2 * t.z;
  }
  const double det = a11 * a22 - a12 * a12;
  if (fitted < 2 || !(det > 0.0)) {
    f.flags = kNoFit;
    if (defined > 0 && all_one == defined) f.au = f.bp_fit = 1.0;
    if (defined > 0 && all_zero == defined) f.au = f.bp_fit = 0.0;
    return f;
  }
  const double i11 = a22 / det, i22 = a11 / det, i12 = -a12 / det;
  f.v = i11 * b1 + i12 * b2;
  f.c = i12 * b1 + i22 * b2;
  f.au = normal_cdf(f.c - f.v);
  f.bp_fit = normal_cdf(-(f.v + f.c));
  f.au_se = normal_pdf(f.v - f.c) * std::sqrt(i11 + i22 - 2.0 * i12);
  f.bp_fit_se = normal_pdf(f.v + f.c) * std::sqrt(i11 + i22 + 2.0 * i12);
  double rss = 0.0;
  for (std::int64_t i = 0; i < fitted; ++i) {
    const Point& t = points[i];
    const double e = t.z - f.v * t.x1 - f.c * t.x2;
    rss = rss + t.w * e * e;
  }
  f.rss = rss;
  f.df = static_cast<double>(fitted - 2);
  if (fitted > 2) {
    f.p_value = chi_square_upper(rss, fitted - 2);
    if (f.p_value < 0.01) f.flags = kPoorFit;
  }
  return f;
}

}  // namespace mvb
