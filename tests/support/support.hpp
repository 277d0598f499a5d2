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

// Entry (i, j), 1-based, of a column-major table of `rows` rows held in a
// vector: the outputs of the entry points, read and written as tables.
template <class T>
T& entry(std::vector<T>& a, std::int64_t rows, std::int64_t i, std::int64_t j) {
  return a[static_cast<std::size_t>((i - 1) + (j - 1) * rows)];
}
template <class T>
const T& entry(const std::vector<T>& a, std::int64_t rows, std::int64_t i, std::int64_t j) {
  return a[static_cast<std::size_t>((i - 1) + (j - 1) * rows)];
}

// Column j, or row i of `cols` columns, of such a table.
template <class T>
std::vector<T> column(const std::vector<T>& a, std::int64_t rows, std::int64_t j) {
  const auto first = a.begin() + static_cast<std::ptrdiff_t>((j - 1) * rows);
  return std::vector<T>(first, first + static_cast<std::ptrdiff_t>(rows));
}
template <class T>
std::vector<T> row(const std::vector<T>& a, std::int64_t rows, std::int64_t cols, std::int64_t i) {
  std::vector<T> out;
  for (std::int64_t j = 1; j <= cols; ++j) out.push_back(entry(a, rows, i, j));
  return out;
}

// Every column, or every row, of such a table of `cols` columns.
template <class T>
std::vector<std::vector<T>> columns_of(const std::vector<T>& a, std::int64_t rows,
                                       std::int64_t cols) {
  std::vector<std::vector<T>> out;
  for (std::int64_t j = 1; j <= cols; ++j) out.push_back(column(a, rows, j));
  return out;
}
template <class T>
std::vector<std::vector<T>> rows_of(const std::vector<T>& a, std::int64_t rows, std::int64_t cols) {
  std::vector<std::vector<T>> out;
  for (std::int64_t i = 1; i <= rows; ++i) out.push_back(row(a, rows, cols, i));
  return out;
}

// The n x n column-major a made its own transpose bit for bit: every entry
// below the diagonal takes its mirror's.
inline void mirror_upper(std::vector<double>& a, std::int64_t n) {
  for (std::int64_t j = 1; j <= n; ++j)
    for (std::int64_t i = j + 1; i <= n; ++i) entry(a, n, i, j) = entry(a, n, j, i);
}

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

#include <fstream>
#include <sstream>

namespace mvtest {

// A numeric CSV table of the test data folder, column-major. Fields may be
// quoted; the header row is skipped, and so is the first column when it
// holds row labels.
struct CsvTable {
  std::vector<std::string> names;
  ColMajor x{0, 0};
};

inline CsvTable load_test_table(const std::string& file, bool first_column_is_label) {
  std::ifstream in(std::string(MV_SOURCE_DIR) + "/tests/data/" + file);
  CsvTable t;
  std::vector<std::vector<double>> rows;
  std::string line;
  auto fields = [](const std::string& l) {
    std::vector<std::string> out;
    std::string cell;
    bool quoted = false;
    for (char ch : l) {
      if (ch == '"') quoted = !quoted;
      else if (ch == ',' && !quoted) out.push_back(cell), cell.clear();
      else if (ch != '\r') cell += ch;
    }
    out.push_back(cell);
    return out;
  };
  const std::size_t skip = first_column_is_label ? 1 : 0;
  bool header = true;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> f = fields(line);
    if (header) {
      t.names.assign(f.begin() + static_cast<std::ptrdiff_t>(skip), f.end());
      header = false;
      continue;
    }
    std::vector<double> row;
    for (std::size_t j = skip; j < f.size(); ++j) row.push_back(std::stod(f[j]));
    rows.push_back(row);
  }
  const auto n = static_cast<std::int64_t>(rows.size());
  const auto p = static_cast<std::int64_t>(t.names.size());
  t.x = ColMajor(n, p);
  for (std::int64_t i = 1; i <= n; ++i)
    for (std::int64_t j = 1; j <= p; ++j) t.x(i, j) = rows[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)];
  return t;
}

}  // namespace mvtest
