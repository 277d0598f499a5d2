#include <cstdint>
#include <vector>

#include "mirvoldane.h"
#include "support/support.hpp"

namespace {

using mvtest::bits_equal;
using mvtest::ColMajor;

// Entry (r, c) holds 10r + c: every copy is traceable to its source.
ColMajor labelled(int p) {
  ColMajor w(p, p);
  for (int c = 1; c <= p; ++c)
    for (int r = 1; r <= p; ++r) w(r, c) = 10.0 * r + c;
  return w;
}

void call(ColMajor& w, int p, int i, int m) { recalculcov2_(w.data(), &p, &i, &m); }

// Slot i receives the upper part of column m and w(m, m) against slots
// 1..m-1, mirrored; nothing else changes, so the lower part of column m,
// row m and everything from slot m on stay as they were.
TEST(Recalculcov2, CopiesTheUpperColumnOfMIntoSlotI) {
  const int p = 7;
  for (int m = 2; m <= p; ++m) {
    for (int i = 1; i < m; ++i) {
      const ColMajor before = labelled(p);
      ColMajor w = before;
      call(w, p, i, m);
      for (int c = 1; c <= p; ++c) {
        for (int r = 1; r <= p; ++r) {
          double want = before(r, c);
          if (r == i && c == i) {
            want = before(m, m);
          } else if (c == i && r < m) {
            want = before(r, m);
          } else if (r == i && c < m) {
            want = before(c, m);
          }
          ASSERT_EQ(w(r, c), want) << "i=" << i << " m=" << m << " at (" << r << "," << c << ")";
        }
      }
    }
  }
}

TEST(Recalculcov2, RefusesSlotsOutOfOrder) {
  const int p = 5;
  const ColMajor before = labelled(p);
  struct Case {
    int p, i, m;
  };
  for (const Case c : {Case{p, 0, 3}, {p, 3, 3}, {p, 4, 3}, {p, 2, 6}, {p, -1, 3}, {0, 1, 2},
                       {1, 1, 2}}) {
    ColMajor w = before;
    call(w, c.p, c.i, c.m);
    EXPECT_TRUE(bits_equal(w.v, before.v)) << c.p << " " << c.i << " " << c.m;
  }
}

}  // namespace
