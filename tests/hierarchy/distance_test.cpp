#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "hierarchy/distance.hpp"
#include "mirvoldane.h"
#include "support/support.hpp"

namespace {

using mvtest::same_bits;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Out {
  double l1, l2, c1, c2;
};

Out call(double s11, double s22, double s12, double fill = -123.0) {
  Out o{fill, fill, fill, fill};
  distance_(&s11, &s22, &s12, &o.l1, &o.l2, &o.c1, &o.c2);
  return o;
}

// The stated operation order, one rounding per step (the suite is built
// without contraction into fused multiply-adds).
Out literal(double s11, double s22, double s12) {
  Out o{};
  const double d = std::sqrt((s12 * s12) * 4.0 + (s11 - s22) * (s11 - s22));
  o.l1 = ((s22 + s11) + d) * 0.5;
  o.l2 = ((s22 + s11) - d) * 0.5;
  const double t = (o.l1 - s11) / s12;
  const double q = std::sqrt(t * t + 1.0);
  o.c1 = 1.0 / q;
  o.c2 = t / q;
  return o;
}

TEST(Distance, WorkedExamples) {
  const double h = 1.0 / std::sqrt(2.0);
  const Out pos = call(1.0, 1.0, 0.4);
  EXPECT_NEAR(pos.l1, 1.4, 1e-15);
  EXPECT_NEAR(pos.l2, 0.6, 1e-15);
  EXPECT_NEAR(pos.c1, h, 1e-15);
  EXPECT_NEAR(pos.c2, h, 1e-15);
  const Out neg = call(1.0, 1.0, -0.4);
  EXPECT_TRUE(same_bits(neg.l1, pos.l1));
  EXPECT_TRUE(same_bits(neg.l2, pos.l2));
  EXPECT_NEAR(neg.c1, h, 1e-15);
  EXPECT_NEAR(neg.c2, -neg.c1, 1e-15);
}

// The general branch follows its stated order to the last bit, and its
// results are an eigen-decomposition with the promised signs.
TEST(Distance, GeneralBranchMatchesStatedOrderAndIsAnEigenpair) {
  std::mt19937_64 gen(5);
  std::uniform_real_distribution<double> u(-3.0, 3.0);
  std::uniform_int_distribution<int> e(-30, 30);
  for (int it = 0; it < 20000; ++it) {
    const double s11 = std::ldexp(u(gen), e(gen) / 3), s22 = std::ldexp(u(gen), e(gen) / 3);
    double s12 = std::ldexp(u(gen), e(gen));
    if (s12 == 0.0) s12 = 0.5;
    const Out got = call(s11, s22, s12), want = literal(s11, s22, s12);
    ASSERT_TRUE(same_bits(got.l1, want.l1) && same_bits(got.l2, want.l2) &&
                same_bits(got.c1, want.c1) && same_bits(got.c2, want.c2))
        << s11 << " " << s22 << " " << s12;
    EXPECT_GE(got.l1, got.l2);
    EXPECT_GT(got.c1, 0.0);
    EXPECT_NEAR(got.c1 * got.c1 + got.c2 * got.c2, 1.0, 1e-14);
    const double scale = std::fabs(s11) + std::fabs(s22) + std::fabs(s12);
    // The sign of c2 is that of s12 unless s12 is lost in the rounding of
    // l1 - s11 (a covariance negligible beside the variances).
    if (std::fabs(s12) >= 1e-3 * scale) {
      EXPECT_EQ(std::signbit(got.c2), std::signbit(s12)) << s11 << " " << s22 << " " << s12;
    }
    EXPECT_NEAR(got.l1 + got.l2, s11 + s22, 1e-13 * scale);
    // First row of (S - l1 I) c = 0.
    EXPECT_NEAR((s11 - got.l1) * got.c1 + s12 * got.c2, 0.0, 1e-12 * scale);
  }
}

TEST(Distance, ZeroOffDiagonalBranches) {
  struct Case {
    double s11, s22, s12;
    Out want;
  };
  const Case cases[] = {
      {1.0, 1.0, 0.0, {1.0, 1.0, 0.0, 1.0}},      // tie lands on the first test
      {2.0, 1.0, 0.0, {2.0, 1.0, 1.0, 0.0}},
      {1.0, 2.0, 0.0, {2.0, 1.0, 0.0, 1.0}},
      {2.0, 1.0, -0.0, {2.0, 1.0, 1.0, 0.0}},     // negative zero: same branch
      {1.0, 1.0, -0.0, {1.0, 1.0, 0.0, 1.0}},
      {kInf, 1.0, 0.0, {kInf, 1.0, 1.0, 0.0}},
      {-kInf, 1.0, 0.0, {1.0, -kInf, 0.0, 1.0}},
      {-3.0, -0.0, 0.0, {-0.0, -3.0, 0.0, 1.0}},
  };
  for (const Case& c : cases) {
    const Out o = call(c.s11, c.s22, c.s12);
    EXPECT_TRUE(same_bits(o.l1, c.want.l1) && same_bits(o.l2, c.want.l2) &&
                same_bits(o.c1, c.want.c1) && same_bits(o.c2, c.want.c2))
        << c.s11 << " " << c.s22 << " " << c.s12 << " -> " << o.l1 << " " << o.l2 << " "
        << o.c1 << " " << o.c2;
  }
}

TEST(Distance, NaNDiagonalBesideZeroWritesNothing) {
  for (const double s12 : {0.0, -0.0}) {
    for (const auto& [s11, s22] : {std::pair{kNaN, 1.0}, {1.0, kNaN}, {kNaN, kNaN}}) {
      const Out o = call(s11, s22, s12, 42.0);
      EXPECT_EQ(o.l1, 42.0);
      EXPECT_EQ(o.l2, 42.0);
      EXPECT_EQ(o.c1, 42.0);
      EXPECT_EQ(o.c2, 42.0);
    }
  }
}

TEST(Distance, NaNOffDiagonalTakesTheGeneralBranch) {
  const Out o = call(1.0, 2.0, kNaN, 42.0);
  EXPECT_TRUE(std::isnan(o.l1) && std::isnan(o.l2) && std::isnan(o.c1) && std::isnan(o.c2));
}

}  // namespace
