/*
 * Tests arret_, which sets conv to 1 when the sum of squared differences between prev and next,
 * divided by prev's sum of squares, is at most eps, and to 0 otherwise, NaN included. The table of
 * cases goes through a helper that pads copies of the vectors. The last test calls the routine
 * directly, because it must choose what conv holds beforehand.
 */
#include <cmath>
#include <limits>
#include <vector>

#include "mirvoldane.h"
#include "support/support.hpp"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::int32_t arret(std::vector<double> prev, std::vector<double> next, double eps,
                   std::int32_t len) {
  // A spare slot at the end that the routine must not read into its sums.
  prev.push_back(1e300);
  // Squares of the spares overflow to +inf, so reading one slot too far gives inf/inf = NaN and
  // turns an expected 1 into 0.
  next.push_back(-1e300);
  // Neither valid result, so a call that leaves conv unwritten fails every case.
  std::int32_t conv = -7;
  arret_(prev.data(), next.data(), &eps, &conv, &len);
  return conv;
}

TEST(Arret, ComparesTheRelativeChangeWithTheTolerance) {
  // From {2, 0} to {1, 0} the change is exactly 1/4, so this neighbour of 0.25 must already fail.
  const double quarter_below = std::nextafter(0.25, 0.0);
  struct Case {
    const char* what;
    std::vector<double> prev, next;
    double eps;
    std::int32_t len, conv;
  } cases[] = {
      {"len 0: 0/0", {}, {}, 1.0, 0, 0},
      {"negative len counts as 0", {}, {}, kInf, -5, 0},
      {"equal vectors, eps 0", {1, -2, 3}, {1, -2, 3}, 0.0, 3, 1},
      {"equal vectors, eps -0", {1, -2, 3}, {1, -2, 3}, -0.0, 3, 1},
      {"equal vectors, large eps", {1, -2, 3}, {1, -2, 3}, 5.0, 3, 1},
      {"equal vectors, eps below 0", {1, -2, 3}, {1, -2, 3}, -1e-300, 3, 0},
      {"change exactly eps", {2, 0}, {1, 0}, 0.25, 2, 1},
      {"eps one step below the change", {2, 0}, {1, 0}, quarter_below, 2, 0},
      {"denominator is prev's, not next's", {1, 0}, {2, 0}, 0.25, 2, 0},
      {"prev all zero, next not: +inf", {0, 0}, {1, 0}, 1e300, 2, 0},
      {"+inf change against +inf eps", {0, 0}, {1, 0}, kInf, 2, 1},
      {"prev and next all zero: NaN", {0, -0.0}, {0, 0}, kInf, 2, 0},
      {"NaN entry", {1, kNaN}, {1, 1}, kInf, 2, 0},
      {"NaN eps", {1, 2}, {1, 2}, kNaN, 2, 0},
      {"only len entries are read", {3, 4}, {3, 5}, 0.0, 1, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(arret(c.prev, c.next, c.eps, c.len), c.conv) << c.what;
}

// conv is an output whatever the outcome: a stale value in it is replaced
// by 0 as well as by 1.
TEST(Arret, AlwaysWritesConv) {
  std::vector<double> prev = {1.5, -0.0, 3}, next = {1, 2, kNaN}, same = {1.5, -0.0, 3};
  double eps = 0.5;
  std::int32_t len = 3;
  for (const std::int32_t stale : {9, 1, 0, -1}) {
    std::int32_t conv = stale;
    arret_(prev.data(), next.data(), &eps, &conv, &len);
    EXPECT_EQ(conv, 0) << "stale " << stale;
    // The first call left 0 here, so the stale value has to be restored.
    conv = stale;
    arret_(prev.data(), same.data(), &eps, &conv, &len);
    EXPECT_EQ(conv, 1) << "stale " << stale;
  }
}

}  // namespace
