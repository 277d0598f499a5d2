// Shared helpers of the test suite: bit-level comparison of doubles,
// column-major fixtures and a deterministic random source.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace mvtest {

inline std::uint64_t bits_of(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Same bits, except that any NaN equals any NaN (payloads may differ).
inline bool same_bits(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return bits_of(a) == bits_of(b);
}

inline ::testing::AssertionResult bits_equal(const std::vector<double>& got,
                                             const std::vector<double>& want) {
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << "sizes differ: " << got.size() << " vs " << want.size();
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (!same_bits(got[i], want[i]))
      return ::testing::AssertionFailure()
             << "element " << i << ": got " << got[i] << " want " << want[i] << " (bits 0x"
             << std::hex << bits_of(got[i]) << " vs 0x" << bits_of(want[i]) << ")";
  }
  return ::testing::AssertionSuccess();
}

// Column-major matrix fixture with 1-based access, for building inputs.
struct ColMajor {
  std::int64_t rows = 0, cols = 0;
  std::vector<double> v;
  ColMajor(std::int64_t m, std::int64_t k, double fill = 0.0)
      : rows(m), cols(k), v(static_cast<std::size_t>(m * k), fill) {}
  double& operator()(std::int64_t i, std::int64_t j) {
    return v[static_cast<std::size_t>((i - 1) + (j - 1) * rows)];
  }
  double operator()(std::int64_t i, std::int64_t j) const {
    return v[static_cast<std::size_t>((i - 1) + (j - 1) * rows)];
  }
  double* data() { return v.data(); }
};

// A reproducible table with correlated columns: a few latent factors plus noise.
inline ColMajor correlated_table(std::int64_t n, std::int64_t p, std::uint32_t seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> g(0.0, 1.0);
  const std::int64_t factors = p < 3 ? 1 : 3;
  ColMajor f(n, factors);
  for (auto& e : f.v) e = g(gen);
  ColMajor x(n, p);
  for (std::int64_t j = 1; j <= p; ++j) {
    const std::int64_t h = 1 + (j - 1) % factors;
    const double load = 0.3 + 0.1 * static_cast<double>(j % 7);
    for (std::int64_t i = 1; i <= n; ++i) x(i, j) = load * f(i, h) + g(gen) + 0.01 * j;
  }
  return x;
}

// Values that make rounding and special cases show: signs and exponents over
// most of the double range, +-0, subnormals, and (when asked) +-inf and NaN,
// each a few percent of the draws.
inline std::vector<double> awkward_values(std::size_t count, std::uint32_t seed,
                                          bool with_inf_nan) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> mant(1.0, 2.0);
  std::uniform_int_distribution<int> pick(0, 99), expo(-60, 60), wide(-1060, 1000);
  std::vector<double> out(count);
  for (auto& x : out) {
    const int c = pick(gen);
    const double sign = (gen() & 1u) ? -1.0 : 1.0;
    double m = mant(gen);
    if (c < 6) {
      m = 0.0;
    } else if (c < 12) {
      m = std::ldexp(m, -1074 + static_cast<int>(gen() % 52));  // subnormal
    } else if (c < 20) {
      m = std::ldexp(m, wide(gen));  // may overflow or underflow in products
    } else if (with_inf_nan && c < 22) {
      m = std::numeric_limits<double>::infinity();
    } else if (with_inf_nan && c < 24) {
      m = std::numeric_limits<double>::quiet_NaN();
    } else {
      m = std::ldexp(m, expo(gen));
    }
    x = sign * m;
  }
  return out;
}

}  // namespace mvtest
