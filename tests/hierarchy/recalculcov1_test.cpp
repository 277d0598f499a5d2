/*
 * Checks recalculcov1_, which replaces slot i of a column-major matrix, its row and column i, by
 * the combination c1 times slot i plus c2 times slot j. One test compares it bit for bit with
 * literal, which carries out the steps in their stated order. The others check properties of the
 * result: what stays unchanged, two special coefficient pairs, and index sets that must leave the
 * matrix alone.
 */
#include <cstdint>
#include <random>
#include <vector>

#include "hierarchy/distance.hpp"
#include "mirvoldane.h"
#include "support/support.hpp"

namespace {

using mvtest::bits_equal;
using mvtest::ColMajor;

ColMajor random_matrix(int p, std::uint32_t seed, bool symmetric) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  ColMajor w(p, p);
  // Both triangles are drawn even when symmetric is set, so one seed gives the same upper triangle
  // in either mode.
  for (int j = 1; j <= p; ++j)
    for (int i = 1; i <= p; ++i) w(i, j) = u(gen);
  if (symmetric)
    for (int j = 1; j <= p; ++j)
      for (int i = 1; i < j; ++i) w(j, i) = w(i, j);
  return w;
}

// The stated steps, each reading the matrix as the earlier steps left it.
void literal(ColMajor& w, int p, int i, int j, double c1, double c2) {
  for (int k = 1; k <= i - 1; ++k) w(k, i) = w(k, j) * c2 + w(k, i) * c1;
  // This must run before the row steps, as it needs the old w(i, j): the next loop overwrites it
  // at k = j when j > i, and the mirroring loop does when j < i.
  w(i, i) = ((c2 * c2) * w(j, j) + (c1 * c1) * w(i, i)) + ((c1 + c1) * c2) * w(i, j);
  for (int k = i + 1; k <= p; ++k) w(i, k) = w(k, j) * c2 + w(i, k) * c1;
  for (int k = 1; k <= i - 1; ++k) w(i, k) = w(k, i);
  for (int k = i + 1; k <= p; ++k) w(k, i) = w(i, k);
}

void call(ColMajor& w, int p, int i, int j, double c1, double c2) {
  recalculcov1_(w.data(), &p, &i, &j, &c1, &c2);
}

// Every (i, j): first and last slot, j on either side; symmetric and
// asymmetric storage (both triangles are read as stated).
TEST(Recalculcov1, MatchesStatedStepsForEverySlotPair) {
  const int p = 6;
  for (const bool symmetric : {true, false}) {
    for (int i = 1; i <= p; ++i) {
      for (int j = 1; j <= p; ++j) {
        if (i == j) continue;
        ColMajor got = random_matrix(p, 100 * i + j, symmetric), want = got;
        call(got, p, i, j, 0.8, -0.6);
        literal(want, p, i, j, 0.8, -0.6);
        ASSERT_TRUE(bits_equal(got.v, want.v)) << "i=" << i << " j=" << j;
      }
    }
  }
}

TEST(Recalculcov1, OnlyRowAndColumnIChange) {
  const int p = 7, i = 3, j = 6;
  const ColMajor before = random_matrix(p, 9, true);
  ColMajor w = before;
  call(w, p, i, j, 0.6, 0.8);
  for (int c = 1; c <= p; ++c)
    for (int r = 1; r <= p; ++r) {
      // Row and column j are compared too, so slot j must survive the call.
      if (r != i && c != i) {
        EXPECT_EQ(mvtest::bits_of(w(r, c)), mvtest::bits_of(before(r, c)));
      }
    }
  for (int k = 1; k <= p; ++k) EXPECT_EQ(mvtest::bits_of(w(i, k)), mvtest::bits_of(w(k, i)));
}

TEST(Recalculcov1, UnitSecondCoefficientCopiesSlotJ) {
  const int p = 5;
  for (const auto& [i, j] : {std::pair{2, 4}, {4, 2}, {1, 5}, {5, 1}}) {
    ColMajor w = random_matrix(p, 3, true);
    call(w, p, i, j, 0.0, 1.0);
    // With c1 = 0 and c2 = 1 only the w(j, j) term remains. Values are compared, not bits.
    EXPECT_EQ(w(i, i), w(j, j));
    for (int k = 1; k <= p; ++k) {
      if (k != i) {
        EXPECT_EQ(w(i, k), w(j, k)) << i << " " << j << " " << k;
      }
    }
  }
}

// With the block's own eigenvector the new variance is the larger
// eigenvalue, and the covariance with slot j is l1 * c2 (up to rounding).
TEST(Recalculcov1, EigenvectorGivesTheLeadingEigenvalue) {
  const int p = 4, i = 2, j = 3;
  ColMajor w = random_matrix(p, 17, true);
  w(i, i) = 1.3;
  w(j, j) = 0.7;
  double l1 = 0, l2 = 0, c1 = 0, c2 = 0;
  mv::hierarchy::distance(w(i, i), w(j, j), w(i, j), &l1, &l2, &c1, &c2);
  // Saved before the call, which overwrites w(i, j).
  const double sjj = w(j, j), sij = w(i, j);
  call(w, p, i, j, c1, c2);
  EXPECT_NEAR(w(i, i), l1, 1e-14);
  EXPECT_NEAR(w(i, j), c1 * sij + c2 * sjj, 1e-14);
}

TEST(Recalculcov1, RefusesSlotsOutsideTheMatrix) {
  const int p = 4;
  const ColMajor before = random_matrix(p, 1, true);
  struct Case {
    int p, i, j;
  };
  // Slots below 1 or above p, equal slots, and a p of zero or less.
  for (const Case c : {Case{p, 0, 2}, {p, 5, 2}, {p, 2, 0}, {p, 2, 5}, {p, 3, 3}, {p, -1, 2},
                       {0, 1, 2}, {-4, 1, 2}}) {
    ColMajor w = before;
    call(w, c.p, c.i, c.j, 0.6, 0.8);
    EXPECT_TRUE(bits_equal(w.v, before.v)) << c.p << " " << c.i << " " << c.j;
  }
}

}  // namespace
