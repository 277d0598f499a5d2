/*
 * Checks varcov_ mainly by running it beside a plain reference that spells out the same arithmetic
 * and requiring every output to agree bit for bit. For those comparisons call prefills the outputs
 * with a sentinel while reference starts from zeros, so entries that are never computed match only
 * if the routine clears them itself. The other tests pin hand-worked values and corner behaviour:
 * a constant column, NaN input, no rows, no variables and a count beyond single precision. Tables
 * are column-major, with x(i, j) at (i - 1) + (j - 1) * n.
 */
#include <cmath>
#include <limits>
#include <vector>

#include "mirvoldane.h"
#include "stats/varcov.hpp"
#include "support/support.hpp"

namespace {

using mvtest::bits_equal;
using mvtest::ColMajor;

struct Outputs {
  std::vector<double> mean, var, cov, cor, z;
  // Neither of the codes the tests expect, 0 and 1, so a call that never sets the flag is noticed.
  std::int32_t ierr = -7;
  // A negative n is clamped here for z, but p must already be non-negative; call clamps it first
  // and still passes the raw p to the routine.
  Outputs(std::int64_t n, std::int64_t p, double fill)
      : mean(p, fill), var(p, fill), cov(p * p, fill), cor(p * p, fill), z(std::max<std::int64_t>(n, 0) * p, fill) {}
};

Outputs call(std::int32_t n, std::int32_t p, const std::vector<double>& x, double fill = -99.0) {
  Outputs o(n, p < 0 ? 0 : p, fill);
  varcov_(&n, &p, x.data(), o.mean.data(), o.var.data(), o.cov.data(), o.cor.data(), o.z.data(),
          &o.ierr);
  return o;
}

// The literal order of operations: one pass row by row accumulating sums,
// sums of squares and the upper-triangle cross-products, then the divisions.
Outputs reference(std::int32_t n, std::int32_t p, const std::vector<double>& xv) {
  Outputs o(n, p, 0.0);
  o.ierr = 0;
  auto x = [&](int i, int j) { return xv[(i - 1) + (j - 1) * static_cast<std::size_t>(n)]; };
  auto cov = [&](int i, int j) -> double& { return o.cov[(i - 1) + (j - 1) * p]; };
  auto cor = [&](int i, int j) -> double& { return o.cor[(i - 1) + (j - 1) * p]; };
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= p; ++j) {
      const double a = x(i, j);
      o.mean[j - 1] = o.mean[j - 1] + a;
      o.var[j - 1] = o.var[j - 1] + a * a;
      for (int k = j + 1; k <= p; ++k) cov(j, k) = cov(j, k) + x(i, k) * a;
    }
  // The count goes through float on purpose: it is exact up to 2^24, but 16777217 becomes
  // 16777216, and dividing by the unrounded count would break bit equality.
  const double d = static_cast<double>(static_cast<float>(n));
  for (int j = 1; j <= p; ++j) {
    o.mean[j - 1] = o.mean[j - 1] / d;
    // Mean of squares minus squared mean: for 1, 2, 3, 4 this is 30 / 4 - 2.5 * 2.5 = 1.25.
    o.var[j - 1] = o.var[j - 1] / d - o.mean[j - 1] * o.mean[j - 1];
    // An exact comparison, so a tiny rounding residue passes, and so does NaN, which equals
    // nothing. Returning here leaves later columns with raw sums, cov with raw cross-products
    // above the diagonal, and cor and z still zero.
    if (o.var[j - 1] == 0.0) {
      o.ierr = 1;
      return o;
    }
  }
  for (int j = 1; j < p; ++j)
    for (int k = j + 1; k <= p; ++k) {
      cov(j, k) = cov(j, k) / d - o.mean[k - 1] * o.mean[j - 1];
      cor(j, k) = cov(j, k) / std::sqrt(o.var[k - 1] * o.var[j - 1]);
    }
  // Only the upper triangle was accumulated, so the lower one is copied from it. The unit diagonal
  // of cor is assigned, not computed, and therefore holds even for a column whose variance is NaN.
  for (int k = 1; k <= p; ++k) {
    cor(k, k) = 1.0;
    cov(k, k) = o.var[k - 1];
    for (int c = 1; c < k; ++c) {
      cov(k, c) = cov(c, k);
      cor(k, c) = cor(c, k);
    }
  }
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= p; ++j)
      o.z[(i - 1) + (j - 1) * static_cast<std::size_t>(n)] =
          (x(i, j) - o.mean[j - 1]) / std::sqrt(o.var[j - 1]);
  return o;
}

// NaN results have to count as equal here, which comparing the vectors with == would not allow.
void expect_same(const Outputs& got, const Outputs& want) {
  EXPECT_EQ(got.ierr, want.ierr);
  EXPECT_TRUE(bits_equal(got.mean, want.mean)) << "mean";
  EXPECT_TRUE(bits_equal(got.var, want.var)) << "var";
  EXPECT_TRUE(bits_equal(got.cov, want.cov)) << "cov";
  EXPECT_TRUE(bits_equal(got.cor, want.cor)) << "cor";
  EXPECT_TRUE(bits_equal(got.z, want.z)) << "z";
}

TEST(Varcov, SmallTableByHand) {
  // Columns (1, 2, 3, 4) and (2, 4, 6, 8): mean 2.5 and 5, variances 1.25 and 5.
  const std::vector<double> x = {1, 2, 3, 4, 2, 4, 6, 8};
  const Outputs o = call(4, 2, x);
  EXPECT_EQ(o.ierr, 0);
  EXPECT_EQ(o.mean, (std::vector<double>{2.5, 5.0}));
  EXPECT_EQ(o.var, (std::vector<double>{1.25, 5.0}));
  EXPECT_EQ(o.cov, (std::vector<double>{1.25, 2.5, 2.5, 5.0}));
  EXPECT_EQ(o.cor[0], 1.0);
  EXPECT_EQ(o.cor[3], 1.0);
  EXPECT_EQ(o.cor[1], 2.5 / std::sqrt(5.0 * 1.25));
  EXPECT_EQ(o.cor[1], o.cor[2]);
  EXPECT_EQ(o.z[0], -1.5 / std::sqrt(1.25));
}

TEST(Varcov, MatchesTheRowByRowOrderToTheBit) {
  struct Shape {
    int n, p;
  };
  // The last shape has more variables than observations, the others fewer.
  for (Shape s : {Shape{2, 1}, Shape{3, 2}, Shape{7, 5}, Shape{50, 9}, Shape{257, 17}, Shape{31, 40}}) {
    // The scaling below runs from 2^-10 at j = 5 to 2^18 at j = 4, and the added offset is 0, 1000
    // or 2000.
    ColMajor x = mvtest::correlated_table(s.n, s.p, 1000u + s.n);
    // Mix magnitudes so that rounding differs between orders of summation.
    for (int j = 1; j <= s.p; ++j)
      for (int i = 1; i <= s.n; ++i) x(i, j) = x(i, j) * std::ldexp(1.0, (j % 5) * 7 - 10) + 1e3 * (j % 3);
    SCOPED_TRACE(::testing::Message() << "n=" << s.n << " p=" << s.p);
    expect_same(call(s.n, s.p, x.v), reference(s.n, s.p, x.v));
  }
}

TEST(Varcov, ConstantColumnStopsWithOutputsPartWritten) {
  // Column 2 is all 1.0: variance exactly zero. Column 3 keeps its raw sums.
  const int n = 5, p = 3;
  // Column 1 sums to 20 with squares summing to 110, hence mean 4 and variance 22 - 16 = 6. The
  // scan stops at column 2, before column 3 is divided by 5.
  std::vector<double> x = {1, 4, 2, 8, 5, 1, 1, 1, 1, 1, 3, -1, 4, 1, -5};
  const Outputs o = call(n, p, x);
  expect_same(o, reference(n, p, x));
  ASSERT_EQ(o.ierr, 1);
  EXPECT_EQ(o.mean[0], 4.0);
  EXPECT_EQ(o.var[0], 110.0 / 5.0 - 16.0);
  EXPECT_EQ(o.mean[1], 1.0);
  EXPECT_EQ(o.var[1], 0.0);
  EXPECT_EQ(o.mean[2], 2.0);   // raw column sum
  EXPECT_EQ(o.var[2], 52.0);   // raw sum of squares
  EXPECT_EQ(o.cov[0 + 2 * 3], 3.0 - 4.0 + 8.0 + 8.0 - 25.0);  // raw cross-products (1,3)
  // The diagonal and lower triangle of cov are filled only after every variance has passed, so
  // they must read zero rather than the -99 prefill.
  for (int i = 0; i < p * p; ++i) {
    const int row = i % p, col = i / p;
    if (row >= col) {
      EXPECT_EQ(o.cov[i], 0.0) << i;
    }
    EXPECT_EQ(o.cor[i], 0.0) << i;
  }
  for (double v : o.z) EXPECT_EQ(v, 0.0);
}

TEST(Varcov, EdgeCases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    int n, p;
    std::vector<double> x;
    int ierr;
  };
  // With a single observation the mean is the value itself, so the first variance is a * a - a * a
  // = 0 and the flag is raised.
  const std::vector<Case> cases = {
      {"two constant columns: only the first is reached", 3, 3, {1, 2, 4, 7, 7, 7, 2, 2, 2}, 1},
      {"single observation", 1, 3, {0.3, -2.0, 5.0}, 1},
      {"single variable", 4, 1, {1.0, -1.0, 2.5, 0.0}, 0},
      {"not-a-number spreads without a flag", 3, 2, {1.0, nan, 2.0, 1.0, 5.0, 2.0}, 0},
      {"0.1 repeated leaves a tiny variance, never flagged", 10, 2,
       {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outputs o = call(c.n, c.p, c.x);
    EXPECT_EQ(o.ierr, c.ierr);
    expect_same(o, reference(c.n, c.p, c.x));
    if (c.ierr == 0) {
      for (int k = 0; k < c.p; ++k) EXPECT_EQ(o.cor[k * c.p + k], 1.0);
    }
  }
}

TEST(Varcov, NotANumberColumnKeepsUnitDiagonal) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Outputs o = call(3, 2, {1.0, nan, 2.0, 1.0, 5.0, 2.0});
  EXPECT_TRUE(std::isnan(o.mean[0]) && std::isnan(o.var[0]));
  EXPECT_EQ(o.cor[0], 1.0);
  EXPECT_TRUE(std::isnan(o.cor[1]) && std::isnan(o.cor[2]));
  EXPECT_FALSE(std::isnan(o.mean[1]));
  // One NaN makes the column mean NaN, so the rows holding ordinary numbers are lost as well.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isnan(o.z[i]));
}

TEST(Varcov, NoVariablesWritesOnlyTheFlag) {
  for (std::int32_t p : {0, -3}) {
    std::int32_t n = 4, ierr = 5;
    // One variable stands in for the input and all the output arrays, so a stray write to any of
    // them would show.
    double sentinel = -1.0;
    varcov_(&n, &p, &sentinel, &sentinel, &sentinel, &sentinel, &sentinel, &sentinel, &ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(sentinel, -1.0);
  }
}

TEST(Varcov, ZeroObservationsGiveNotANumberWithoutFlag) {
  std::int32_t n = 0, p = 2, ierr = 5;
  // With n = 0 each mean is 0 / 0, which is NaN and slips past the zero-variance test.
  std::vector<double> mean(2), var(2), cov(4), cor(4);
  double x = 0.0, z = -1.0;
  varcov_(&n, &p, &x, mean.data(), var.data(), cov.data(), cor.data(), &z, &ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_TRUE(std::isnan(mean[0]) && std::isnan(var[1]));
  EXPECT_EQ(z, -1.0);  // no entries to write
}

TEST(Varcov, DivisorIsTheSinglePrecisionCount) {
  // n = 2^24 + 1 rounds to 2^24: the mean of all ones is then (2^24 + 1) / 2^24.
  const std::int32_t n = (1 << 24) + 1;
  std::vector<double> x(n, 1.0);
  x[0] = 3.0;
  const Outputs o = call(n, 1, x);
  EXPECT_EQ(mv::stats::single_precision_count(n), 16777216.0);
  // The sum is 2^24 + 3, exact in double.
  EXPECT_EQ(o.mean[0], (16777216.0 + 3.0) / 16777216.0);
  // Guards the test itself: the two divisors must give different doubles, or the check above would
  // prove nothing.
  EXPECT_NE(o.mean[0], (16777216.0 + 3.0) / 16777217.0);
}

}  // namespace
