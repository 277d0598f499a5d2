// The multiscale fit: normal and chi-square functions, a case worked by
// hand, and exact shares of the model that the fit must give back.
#include "fit.hpp"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "mirvoldane_bootstrap.h"

namespace {

TEST(Normal, QuantileInvertsTheDistribution) {
  for (double q : {1e-300, 1e-12, 1e-6, 0.001, 0.025, 0.2, 0.5, 0.7, 0.975, 0.999, 1 - 1e-9}) {
    const double x = mvb::normal_quantile(q);
    const double back = q <= 0.5 ? mvb::normal_cdf(x) : 1.0 - mvb::normal_cdf(x);
    const double want = q <= 0.5 ? q : 1.0 - q;
    EXPECT_NEAR(back / want, 1.0, 1e-13) << q;
  }
  // Textbook values.
  EXPECT_NEAR(mvb::normal_quantile(0.975), 1.959963984540054, 1e-14);
  EXPECT_NEAR(mvb::normal_cdf(-1.0), 0.15865525393145707, 1e-16);
  EXPECT_NEAR(mvb::normal_quantile(0.5), 0.0, 1e-16);
  EXPECT_TRUE(std::isnan(mvb::normal_quantile(0.0)));
  EXPECT_TRUE(std::isnan(mvb::normal_quantile(1.0)));
}

TEST(ChiSquare, UpperTailAgainstKnownQuantiles) {
  // The 95% points of the chi-square distribution for 1 to 5 and 10 degrees
  // of freedom, and the closed form for 2.
  const struct {
    std::int64_t df;
    double x;
  } points[] = {{1, 3.841458820694124}, {2, 5.991464547107979},  {3, 7.814727903251178},
                {4, 9.487729036781154}, {5, 11.070497693516351}, {10, 18.307038053275146}};
  for (const auto& pt : points) EXPECT_NEAR(mvb::chi_square_upper(pt.x, pt.df), 0.05, 1e-13);
  for (double x : {0.1, 1.0, 7.5, 40.0}) {
    EXPECT_NEAR(mvb::chi_square_upper(x, 2), std::exp(-x / 2), 1e-16);
  }
  EXPECT_EQ(mvb::chi_square_upper(0.0, 3), 1.0);
}

// Two scales fix v and c exactly. r = 1 with share 1/2 gives z = 0 = v + c;
// r = 4 with share 1 - Phi(1.5) gives z = 1.5 = 2v + c/2. So v = 1, c = -1:
// AU = 1 - Phi(2), fitted BP = 1 - Phi(0) = 1/2, BP (the share at r = 1) 1/2.
// (The share falls as the replicates grow: a cluster the data do not back.)
TEST(Fit, TwoScalesWorkedByHand) {
  const double upper = 1.0 - mvb::normal_cdf(1.5);
  const mvb::ScaleCount scales[] = {{1.0, 500.0, 1000.0}, {4.0, upper * 1e6, 1e6}};
  const mvb::NodeFit f = mvb::fit_node(scales, 2, 0);
  EXPECT_NEAR(f.v, 1.0, 1e-12);
  EXPECT_NEAR(f.c, -1.0, 1e-12);
  EXPECT_NEAR(f.au, 1.0 - mvb::normal_cdf(2.0), 1e-12);
  EXPECT_NEAR(f.bp_fit, 0.5, 1e-12);
  EXPECT_EQ(f.bp, 0.5);
  EXPECT_NEAR(f.bp_se, std::sqrt(0.25 / 1000), 1e-16);
  EXPECT_NEAR(f.rss, 0.0, 1e-20);
  EXPECT_EQ(f.df, 0.0);
  EXPECT_TRUE(std::isnan(f.p_value));
  EXPECT_EQ(f.flags, 0);
  // The errors: with weights w1, w2 at x = (1, 1) and (2, 1/2), the inverse
  // of X'WX gives var(v - c) and var(v + c); worked here from the weights.
  const double w1 = 1000 * std::pow(mvb::normal_pdf(0.0), 2) / 0.25;
  const double w2 = 1e6 * std::pow(mvb::normal_pdf(1.5), 2) / (upper * (1 - upper));
  const double a11 = w1 + 4 * w2, a12 = w1 + w2, a22 = w1 + w2 / 4, det = a11 * a22 - a12 * a12;
  const double var_minus = (a22 + a11 + 2 * a12) / det, var_plus = (a22 + a11 - 2 * a12) / det;
  EXPECT_NEAR(f.au_se, mvb::normal_pdf(2.0) * std::sqrt(var_minus), 1e-12);
  EXPECT_NEAR(f.bp_fit_se, mvb::normal_pdf(0.0) * std::sqrt(var_plus), 1e-12);
}

// Shares exactly on the model at the ten default scales: the fit returns
// v and c, a zero residual, and the closed-form AU and BP.
TEST(Fit, ExactModelSharesGiveTheClosedForm) {
  const struct { double v, c; } models[] = {{-1.2, 0.3}, {0.4, -0.1}, {-0.5, 0.0}, {1.0, 0.6}};
  for (const auto& m : models) {
    std::vector<mvb::ScaleCount> scales;
    for (int k = 5; k <= 14; ++k) {
      const double r = k / 10.0;
      const double share = 1.0 - mvb::normal_cdf(m.v * std::sqrt(r) + m.c / std::sqrt(r));
      scales.push_back({r, share * 1e4, 1e4});
    }
    const mvb::NodeFit f = mvb::fit_node(scales.data(), 10, 5);
    EXPECT_NEAR(f.v, m.v, 1e-9);
    EXPECT_NEAR(f.c, m.c, 1e-9);
    EXPECT_NEAR(f.au, mvb::normal_cdf(m.c - m.v), 1e-9);
    EXPECT_NEAR(f.bp_fit, 1.0 - mvb::normal_cdf(m.v + m.c), 1e-9);
    EXPECT_NEAR(f.rss, 0.0, 1e-12);
    EXPECT_EQ(f.df, 8.0);
    EXPECT_NEAR(f.p_value, 1.0, 1e-12);
    EXPECT_EQ(f.flags, 0);
  }
}

// What AU is for: a cluster that comes back more often as the replicates
// grow is backed by the data, and its AU exceeds its BP; one that comes back
// less often is not, and its AU falls below. Shares rising from 0.3 to 0.7
// between r = 0.5 and r = 1.4, and the same shares falling.
TEST(Fit, AuFollowsHowSharesMoveWithTheScale) {
  std::vector<mvb::ScaleCount> rising, falling;
  for (int k = 0; k < 10; ++k) {
    const double r = (5 + k) / 10.0, share = 0.3 + 0.4 * k / 9.0;
    rising.push_back({r, std::round(share * 1000), 1000});
    falling.push_back({r, std::round((1 - share) * 1000), 1000});
  }
  const mvb::NodeFit up = mvb::fit_node(rising.data(), 10, 5);
  const mvb::NodeFit down = mvb::fit_node(falling.data(), 10, 5);
  EXPECT_GT(up.au, up.bp + 0.1);
  EXPECT_LT(down.au, down.bp - 0.1);
  EXPECT_LT(up.v, 0.0) << "inside the cluster's region";
  EXPECT_GT(down.v, 0.0);
}

TEST(Fit, FlagsPoorAndUndefinedFits) {
  // Shares that rise and fall with the scale: no curve of the model passes
  // near them.
  const mvb::ScaleCount zigzag[] = {
      {0.5, 100, 1000}, {0.8, 900, 1000}, {1.0, 100, 1000}, {1.2, 900, 1000}, {1.4, 100, 1000}};
  const mvb::NodeFit poor = mvb::fit_node(zigzag, 5, 2);
  EXPECT_EQ(poor.flags, mvb::kPoorFit);
  EXPECT_LT(poor.p_value, 1e-6);

  const mvb::ScaleCount all[] = {{0.5, 10, 10}, {1.0, 10, 10}, {1.4, 10, 10}};
  const mvb::ScaleCount none[] = {{0.5, 0, 10}, {1.0, 0, 10}, {1.4, 0, 10}};
  const mvb::ScaleCount one_inside[] = {{0.5, 0, 10}, {1.0, 4, 10}, {1.4, 10, 10}};
  const mvb::ScaleCount no_replicates[] = {{0.5, 0, 0}, {1.0, 0, 0}};
  const struct {
    const mvb::ScaleCount* scales;
    std::int64_t count;
    double au, bp;
  } undefined[] = {{all, 3, 1.0, 1.0},
                   {none, 3, 0.0, 0.0},
                   {one_inside, 3, NAN, 0.4},
                   {no_replicates, 2, NAN, NAN}};
  for (const auto& u : undefined) {
    const mvb::NodeFit f = mvb::fit_node(u.scales, u.count, 1);
    EXPECT_EQ(f.flags, mvb::kNoFit);
    if (std::isnan(u.au)) {
      EXPECT_TRUE(std::isnan(f.au));
    } else {
      EXPECT_EQ(f.au, u.au);
      EXPECT_EQ(f.bp_fit, u.au);
    }
    if (std::isnan(u.bp)) {
      EXPECT_TRUE(std::isnan(f.bp));
    } else {
      EXPECT_EQ(f.bp, u.bp);
    }
    EXPECT_TRUE(std::isnan(f.v) && std::isnan(f.au_se));
  }
}

// The C entry point: r from the rounded row counts, BP from the scale that
// draws every row, the table's columns in their documented order, and the
// host's rounding mode left alone.
TEST(Fit, EntryPointTableAndEnvironment) {
  const double scales[] = {0.5, 1.0, 1.5};
  const std::int64_t support[] = {300, 10, 500, 20, 700, 30}, valid[] = {1000, 1000, 1000};
  std::vector<double> table(2 * MVB_FIT_COLUMNS);
  std::int32_t flags[2];
  ASSERT_EQ(mvb_fit(2, 3, scales, 11, support, valid, table.data(), flags), MVB_OK);
  // n = 11: 0.5 draws 6 rows (r = 6/11), 1.5 draws 17 (r = 17/11).
  const mvb::ScaleCount node1[] = {{6.0 / 11, 300, 1000}, {1.0, 500, 1000}, {17.0 / 11, 700, 1000}};
  const mvb::NodeFit f = mvb::fit_node(node1, 3, 1);
  const double want[] = {f.bp, f.bp_se, f.au,  f.au_se, f.bp_fit, f.bp_fit_se,
                         f.v,  f.c,     f.rss, f.df,    f.p_value};
  for (int k = 0; k < MVB_FIT_COLUMNS; ++k) EXPECT_EQ(table[0 + 2 * k], want[k]) << "column " << k;
  EXPECT_EQ(table[0], 0.5);
  EXPECT_EQ(flags[0], f.flags);

  std::fesetround(FE_UPWARD);
  std::vector<double> upward(2 * MVB_FIT_COLUMNS);
  ASSERT_EQ(mvb_fit(2, 3, scales, 11, support, valid, upward.data(), flags), MVB_OK);
  EXPECT_EQ(std::fegetround(), FE_UPWARD);
  std::fesetround(FE_TONEAREST);
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_TRUE(table[i] == upward[i] || (std::isnan(table[i]) && std::isnan(upward[i]))) << i;
  }
  const std::int64_t too_many[] = {300, 10, 1001, 20, 700, 30};
  EXPECT_EQ(mvb_fit(2, 3, scales, 11, too_many, valid, table.data(), flags), MVB_BAD_RANGE);
}

}  // namespace
