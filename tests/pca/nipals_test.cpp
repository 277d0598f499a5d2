#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "mirvoldane.h"
#include "pca/nipals_literal.hpp"
#include "support/support.hpp"

namespace {

using mvtest::bits_equal;
using mvtest::ColMajor;
using mvtest::same_bits;
using pcatest::Component;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Component call(const std::vector<double>& a, int nrow, int ncol, double eps, int maxiter) {
  Component c;
  c.u.assign(ncol, 77.0);  // contents on entry are ignored
  c.v.assign(nrow, -77.0);
  c.lambda = -1.0;
  std::int32_t m = nrow, k = ncol, it = maxiter;
  nipals_(a.data(), c.u.data(), c.v.data(), &m, &k, &c.lambda, &eps, &it);
  return c;
}

void expect_same(const Component& got, const Component& want) {
  EXPECT_TRUE(bits_equal(got.u, want.u)) << "u";
  EXPECT_TRUE(bits_equal(got.v, want.v)) << "v";
  EXPECT_TRUE(same_bits(got.lambda, want.lambda))
      << "lambda " << got.lambda << " vs " << want.lambda;
}

double norm2(const std::vector<double>& x) {
  double s = 0;
  for (double e : x) s += e * e;
  return s;
}

// A symmetric matrix Q diag(d) Q' with Q a product of plane rotations, so that
// its eigenvalues are known in advance.
ColMajor with_eigenvalues(const std::vector<double>& d) {
  const int n = static_cast<int>(d.size());
  ColMajor q(n, n);
  for (int i = 1; i <= n; ++i) q(i, i) = 1.0;
  for (int i = 1; i < n; ++i) {
    const double t = 0.3 + 0.4 * i, c = std::cos(t), s = std::sin(t);
    for (int r = 1; r <= n; ++r) {  // q = q * rotation(i, i+1)
      const double x = q(r, i), y = q(r, i + 1);
      q(r, i) = c * x - s * y;
      q(r, i + 1) = s * x + c * y;
    }
  }
  ColMajor a(n, n);
  for (int j = 1; j <= n; ++j)
    for (int k = 1; k <= n; ++k) {
      long double s = 0;
      for (int i = 1; i <= n; ++i) s += static_cast<long double>(q(j, i)) * d[i - 1] * q(k, i);
      a(j, k) = static_cast<double>(s);
    }
  for (int j = 1; j <= n; ++j)
    for (int k = 1; k < j; ++k) a(j, k) = a(k, j);
  return a;
}

TEST(Nipals, FollowsTheIterationStepByStep) {
  struct Shape {
    int nrow, ncol;
    bool symmetric;
  };
  struct Run {
    double eps;
    int maxiter;
  };
  const Run runs[] = {{1e-12, 500}, {0.0, 60}, {-1.0, 7}, {kInf, 9},
                      {kNaN, 4},    {1e-3, 1}, {1e-3, 0}, {0.5, -3}};
  const Shape shapes[] = {{1, 1, false},  {2, 2, true},   {3, 5, false},   {5, 3, false},
                          {8, 8, true},   {9, 9, false},  {31, 17, false}, {40, 40, true},
                          {33, 33, true}, {4, 257, false}};
  for (Shape s : shapes) {
    ColMajor a = mvtest::correlated_table(s.nrow, s.ncol, 50u + s.nrow * 7u + s.ncol);
    if (s.symmetric)
      for (int j = 1; j <= s.nrow; ++j)
        for (int k = 1; k < j; ++k) a(j, k) = a(k, j);
    // Spread the magnitudes so that a change in the order of any sum shows.
    for (int k = 1; k <= s.ncol; ++k)
      for (int j = 1; j <= s.nrow; ++j) a(j, k) *= std::ldexp(1.0, (j + 2 * k) % 9 - 4);
    const std::vector<double> a0 = a.v;
    for (Run r : runs) {
      SCOPED_TRACE(::testing::Message()
                   << s.nrow << "x" << s.ncol << " eps=" << r.eps << " maxiter=" << r.maxiter);
      expect_same(call(a.v, s.nrow, s.ncol, r.eps, r.maxiter),
                  pcatest::nipals_literal(a.v, s.nrow, s.ncol, r.eps, r.maxiter));
      EXPECT_TRUE(bits_equal(a.v, a0)) << "a modified";
    }
  }
}

TEST(Nipals, FollowsTheIterationOnAwkwardValues) {
  // Zeros, subnormals, overflowing products, infinities and NaN, symmetric
  // and not: every special value must travel the same way as in the
  // step-by-step iteration.
  for (int n : {1, 2, 3, 5, 8, 13}) {
    for (int variant = 0; variant < 4; ++variant) {
      std::vector<double> a = mvtest::awkward_values(static_cast<std::size_t>(n) * n,
                                                     300u + n * 4u + variant, variant >= 2);
      if (variant % 2 == 0)
        for (int j = 0; j < n; ++j)
          for (int k = 0; k < j; ++k) a[j + k * n] = a[k + j * n];
      SCOPED_TRACE(::testing::Message() << "n=" << n << " variant=" << variant);
      for (int maxiter : {0, 1, 2, 25})
        expect_same(call(a, n, n, 1e-9, maxiter), pcatest::nipals_literal(a, n, n, 1e-9, maxiter));
    }
  }
}

TEST(Nipals, NoIterationReturnsTheStartingColumn) {
  // Column 1 is zero; column 2 is not, but its squares underflow to a zero
  // sum; column 3 = (3, 4) is the first with a non-zero sum of squares.
  const std::vector<double> a = {0, 0, 1e-200, -1e-200, 3, 4};
  for (int maxiter : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
    const Component c = call(a, 2, 3, 0.1, maxiter);
    EXPECT_TRUE(bits_equal(c.u, {0.0, 0.0, 0.0}));
    EXPECT_EQ(c.v, (std::vector<double>{3.0 / 5.0, 4.0 / 5.0}));
    EXPECT_EQ(c.lambda, 25.0);
  }
  // A NaN sum of squares also ends the search.
  const std::vector<double> b = {0, 0, kNaN, 1, 3, 4};
  EXPECT_TRUE(std::isnan(call(b, 2, 3, 0.1, 0).lambda));
  // No column qualifies: the scores are column ncol, all zero, so 0/0.
  const Component z = call(std::vector<double>(6, 0.0), 2, 3, 0.1, 0);
  EXPECT_EQ(z.lambda, 0.0);
  EXPECT_TRUE(std::isnan(z.v[0]) && std::isnan(z.v[1]));
}

TEST(Nipals, ZeroFirstColumnStartsFromTheNextOne) {
  // a = [0 1; 0 2; 0 2]: the iteration must start from column 2 = (1, 2, 2)
  // and reach u = (0, 1) after one pass, lambda = |column 2|^2 = 9.
  const std::vector<double> a = {0, 0, 0, 1, 2, 2};
  const Component c = call(a, 3, 2, 0.0, 10);
  EXPECT_TRUE(bits_equal(c.u, {0.0, 1.0}));
  EXPECT_EQ(c.lambda, 9.0);
  EXPECT_NEAR(c.v[1], 2.0 / 3.0, 1e-16);
}

TEST(Nipals, AllZeroMatrixGivesNaNWithoutAFlag) {
  const Component c = call(std::vector<double>(12, 0.0), 3, 4, 1e-6, 5);
  for (double x : c.u) EXPECT_TRUE(std::isnan(x));
  for (double x : c.v) EXPECT_TRUE(std::isnan(x));
  EXPECT_TRUE(std::isnan(c.lambda));
}

// a = [2 1; 1 3], starting scores c = (2, 1). One pass gives u1 = a'c scaled,
// (5, 5)/|.|; the second pass adds a'a u1 onto the unit u1, so its direction
// is (I + a'a) u1 ~ (11, 16), not a'a u1 ~ (2, 3).
const std::vector<double> kTwoByTwo = {2, 1, 1, 3};

TEST(Nipals, OnePassHasNoStopTest) {
  const Component one = call(kTwoByTwo, 2, 2, kInf, 1);
  // (5, 5) / 5 = (1, 1), then divided by sqrt(1 + 1).
  EXPECT_EQ(one.u[0], 1.0 / std::sqrt(2.0));
  EXPECT_EQ(one.u[1], 1.0 / std::sqrt(2.0));
  EXPECT_NEAR(one.lambda, 12.5, 1e-14);  // |a u1|^2 = (9 + 16) / 2

  // With eps = +inf a stop test after pass 1 (change +inf, from u = 0)
  // would already succeed; the loop must still run pass 2 and stop there.
  const Component two = call(kTwoByTwo, 2, 2, 0.0, 2);
  const Component stopped = call(kTwoByTwo, 2, 2, kInf, 50);
  expect_same(stopped, two);
  EXPECT_FALSE(same_bits(two.lambda, one.lambda));
}

TEST(Nipals, LaterPassesKeepThePreviousUnitVector) {
  const Component two = call(kTwoByTwo, 2, 2, -1.0, 2);
  const double len = std::sqrt(11.0 * 11.0 + 16.0 * 16.0);
  EXPECT_NEAR(two.u[0], 11.0 / len, 1e-15);
  EXPECT_NEAR(two.u[1], 16.0 / len, 1e-15);
}

ColMajor toeplitz6() {  // 2 on the diagonal, -1 beside it
  ColMajor t(6, 6);
  for (int j = 1; j <= 6; ++j) {
    t(j, j) = 2.0;
    if (j > 1) t(j, j - 1) = t(j - 1, j) = -1.0;
  }
  return t;
}

TEST(Nipals, NegativeEpsRunsEveryPass) {
  // Slow enough that u still moves after 40 passes: the result must be the
  // 40th pass, not the 39th.
  const std::vector<double> a = toeplitz6().v;
  const Component got = call(a, 6, 6, -1.0, 40);
  expect_same(got, pcatest::nipals_literal(a, 6, 6, -1.0, 40));
  EXPECT_FALSE(bits_equal(got.u, pcatest::nipals_literal(a, 6, 6, -1.0, 39).u));
}

TEST(Nipals, ConvergesToTheDominantEigenpair) {
  const double pi = std::acos(-1.0);
  struct Case {
    const char* what;
    ColMajor a;
    double top;  // eigenvalue of largest magnitude, with its sign
  } cases[] = {
      {"[2 1; 1 2]", ColMajor(2, 2), 3.0},
      {"rotated diag(-4, 1, 2.5)", with_eigenvalues({-4.0, 1.0, 2.5}), -4.0},
      {"rotated diag(0.5, 3, -1, 2)", with_eigenvalues({0.5, 3.0, -1.0, 2.0}), 3.0},
      {"tridiagonal Toeplitz", toeplitz6(), 2.0 + 2.0 * std::cos(pi / 7.0)},
  };
  cases[0].a.v = {2, 1, 1, 2};
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int n = static_cast<int>(c.a.rows);
    const Component r = call(c.a.v, n, n, 1e-28, 100000);
    EXPECT_NEAR(std::sqrt(r.lambda), std::fabs(c.top), 1e-12);
    EXPECT_NEAR(norm2(r.u), 1.0, 1e-14);
    EXPECT_NEAR(norm2(r.v), 1.0, 1e-14);
    // a u = top * u for the unit eigenvector u.
    for (int j = 1; j <= n; ++j) {
      double au = 0;
      for (int k = 1; k <= n; ++k) au += c.a(j, k) * r.u[k - 1];
      EXPECT_NEAR(au, c.top * r.u[j - 1], 1e-10) << "row " << j;
    }
  }
}

TEST(Nipals, RectangularMatrixGivesItsLargestSingularValue) {
  // a = [1 2; 3 4; 5 6]: a'a = [35 44; 44 56], largest eigenvalue
  // (91 + sqrt(8185)) / 2.
  const std::vector<double> a = {1, 3, 5, 2, 4, 6};
  const Component r = call(a, 3, 2, 1e-30, 10000);
  EXPECT_NEAR(r.lambda, (91.0 + std::sqrt(8185.0)) / 2.0, 1e-11);
  EXPECT_NEAR(norm2(r.u), 1.0, 1e-15);
  EXPECT_NEAR(norm2(r.v), 1.0, 1e-15);
}

TEST(Nipals, EmptyShapesWriteNothing) {
  const std::vector<double> a(16, 1.0);
  for (auto [nrow, ncol] : {std::pair{0, 3}, {3, 0}, {0, 0}, {-1, 2}, {2, -5}}) {
    std::vector<double> u(4, 11.0), v(4, 22.0);
    double lambda = 33.0, eps = 0.1;
    std::int32_t m = nrow, k = ncol, it = 5;
    nipals_(a.data(), u.data(), v.data(), &m, &k, &lambda, &eps, &it);
    EXPECT_EQ(u, std::vector<double>(4, 11.0)) << nrow << "x" << ncol;
    EXPECT_EQ(v, std::vector<double>(4, 22.0)) << nrow << "x" << ncol;
    EXPECT_EQ(lambda, 33.0);
  }
}

}  // namespace
