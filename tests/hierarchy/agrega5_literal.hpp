// A deliberately plain agglomeration: the candidate list as a flat array
// scanned from position 1 for every selection, flagging, removal, insertion
// and relabelling, with a live flag per position. It is slow (O(p^2) per
// merge) and serves only as the yardstick the library's version must match
// bit for bit.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "hierarchy/classecont.hpp"
#include "hierarchy/distance.hpp"
#include "hierarchy/recalculcov1.hpp"
#include "hierarchy/recalculcov2.hpp"

namespace mvtest {

// Holds one run's results as flat column-major arrays. Node numbers are 1-based, with 1..p for the
// leaves and p+1..r for the merges, so a merge's row is node - p - 1.
struct Hierarchy {
  std::int32_t p = 0, r = 0;
  std::vector<std::int32_t> merge;  // (r-p) x 3
  std::vector<double> nodes;        // (r-p) x 7
  std::vector<double> coef;         // (r-p) x 2
  std::vector<double> weight;       // r x 2
  // In order: the sum of the merges' l2 values, the l1 of the last merge, and the diagonal sum of
  // the input matrix.
  std::vector<double> tot;          // 3
  // Filled by the literal version only: the list positions taken by each
  // merge (rows p+1..r) and the first threshold.
  std::vector<std::int64_t> taken;
  double first_threshold = 0.0;
  std::vector<std::pair<int, int>> first_list;

  Hierarchy(std::int32_t p_, std::int32_t r_, double fill = -7.5, std::int32_t ifill = -9)
      : p(p_), r(r_) {
    // With r <= p there are no merge rows, so the merge arrays stay empty instead of taking a
    // negative size.
    const std::size_t rows = r > p ? static_cast<std::size_t>(r - p) : 0;
    merge.assign(rows * 3, ifill);
    nodes.assign(rows * 7, fill);
    coef.assign(rows * 2, fill);
    weight.assign(static_cast<std::size_t>(r > 0 ? r : 0) * 2, fill);
    tot.assign(3, fill);
  }
  // With p = 4 and r = 7, mg(6, 2) is merge[1 + 1 * 3], element 4.
  std::int32_t& mg(std::int64_t node, int j) { return merge[(node - p - 1) + (j - 1) * (r - p)]; }
  double& nd(std::int64_t node, int j) { return nodes[(node - p - 1) + (j - 1) * (r - p)]; }
  double& cf(std::int64_t node, int j) { return coef[(node - p - 1) + (j - 1) * (r - p)]; }
  double& wt(std::int64_t row, int j) { return weight[(row - 1) + (j - 1) * r]; }
};

// Expects cor as a p x p column-major matrix. Sizes outside p >= 2 and p < r <= 2p - 1 return at
// once and leave the fill values in h.
inline void literal_agglomeration(const std::vector<double>& cor, Hierarchy& h) {
  const std::int32_t p = h.p, r = h.r;
  if (p < 2 || r <= p || r > 2 * p - 1) return;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> wv(cor);
  auto W = [&](std::int64_t i, std::int64_t j) -> double& { return wv[(i - 1) + (j - 1) * p]; };
  auto C = [&](std::int64_t i, std::int64_t j) { return cor[(i - 1) + (j - 1) * p]; };
  struct Pos {
    double l1, l2, c1, c2;
    std::int32_t x, y;
    bool live;
  };
  // Position 0 is unused: p = 4 gives 6 pairs in 7 slots.
  std::vector<Pos> list(static_cast<std::size_t>(p) * (p - 1) / 2 + 1);
  std::vector<int> flag(p + 1, 0), slot(p + 1), left(r + 1), right(r + 1), count(r + 1);
  std::vector<std::int32_t> stack(r), leaves(p);
  auto dist = [&](double s11, double s22, double s12) {
    Pos v{nan, nan, nan, nan, 0, 0, false};
    mv::hierarchy::distance(s11, s22, s12, &v.l1, &v.l2, &v.c1, &v.c2);
    return v;
  };

  h.tot = {0.0, 0.0, 0.0};
  for (int l = 1; l <= p; ++l) {
    slot[l] = l;
    count[l] = 1;
    h.tot[2] = h.tot[2] + W(l, l);
    h.wt(l, 1) = C(l, l);
    h.wt(l, 2) = C(l, l) * C(l, l);
  }
  for (int k = 1; k <= r; ++k) left[k] = right[k] = k;
  int m = p;
  double running = 0.0, threshold = 0.0;
  // K is the list's length with dead positions included; live counts the usable ones.
  std::int64_t K = 0, live = 0;
  h.taken.assign(r - p, 0);

  // m is the number of rows still in use, 2p + 1 - node, so even the last possible merge (node 2p
  // - 1) has two rows to join.
  for (int node = p + 1;; ++node, --m) {
    if (live == 0) {
      double sum = 0.0;
      for (int i = 1; i < m; ++i)
        for (int j = i + 1; j <= m; ++j) sum = sum + dist(W(i, i), W(j, j), W(i, j)).l2;
      const std::int64_t npairs = static_cast<std::int64_t>(m) * (m - 1) / 2;
      // The pair count passes through float, which matters to the last bit once it exceeds 2^24:
      // 16782321 pairs (m = 5794) round to 16782320.
      threshold = sum / static_cast<double>(static_cast<float>(npairs));
      if (node == p + 1) h.first_threshold = threshold;
      for (;;) {
        K = 0;
        for (int i = 1; i < m; ++i)
          for (int j = i + 1; j <= m; ++j) {
            Pos v = dist(W(i, i), W(j, j), W(i, j));
            // Written as a negation so that a NaN l2 or a NaN threshold keeps the pair; a NaN
            // threshold therefore cannot leave the list empty.
            if (!(v.l2 > threshold)) {
              v.x = i;
              v.y = j;
              v.live = true;
              list[++K] = v;
            }
          }
        if (K > 0) break;
        // No pair qualified. A threshold within 0..1 drops to the smallest l2, which the next pass
        // must accept; any other is squared, so -0.5 becomes 0.25 and 3 becomes 9.
        if (threshold >= 0.0 && threshold <= 1.0) {
          bool any = false;
          double smallest = 0.0;
          for (int i = 1; i < m; ++i)
            for (int j = i + 1; j <= m; ++j) {
              const double l2 = dist(W(i, i), W(j, j), W(i, j)).l2;
              if (!any || l2 < smallest) smallest = l2;
              any = true;
            }
          threshold = smallest;
        } else {
          threshold = threshold * threshold;
        }
      }
      live = K;
      if (node == p + 1)
        for (std::int64_t q = 1; q <= K; ++q) h.first_list.emplace_back(list[q].x, list[q].y);
    }

    std::int64_t best = 1;
    while (!list[best].live) ++best;
    // Only a strictly smaller l2 wins, so ties go to the lowest position and positions affect the
    // result.
    for (std::int64_t q = best + 1; q <= K; ++q)
      if (list[q].live && list[q].l2 - list[best].l2 < 0) best = q;
    h.taken[node - p - 1] = best;
    // Copied because its position is freed below and may be reused. After relabelling, x can
    // exceed y, so a < b is not guaranteed.
    const Pos sel = list[best];
    const int a = sel.x, b = sel.y;
    left[node] = slot[a];
    right[node] = slot[b];
    h.nd(node, 2) = sel.l2;
    h.nd(node, 1) = sel.l1;
    // The old occupant of row a is kept for the merge table before the new node takes its place.
    const int held = slot[a];
    slot[a] = node;
    mv::hierarchy::recalculcov1(wv.data(), p, a, b, sel.c1, sel.c2);
    h.mg(node, 1) = held;
    h.mg(node, 2) = slot[b];
    const double l1 = sel.l1, l2 = sel.l2, T = h.tot[2];
    h.nd(node, 3) = (l1 * 100) / (l1 + l2);
    h.nd(node, 4) = (l2 * 100) / (l2 + l1);
    h.nd(node, 5) = (l1 * 100) / T;
    h.nd(node, 6) = (l2 * 100) / T;
    running = running + h.nd(node, 6);
    h.nd(node, 7) = running;
    h.cf(node, 1) = sel.c1;
    h.cf(node, 2) = sel.c2;

    for (int k = 1; k <= p; ++k) flag[k] = 0;
    for (std::int64_t q = 1; q <= K; ++q) {
      if (!list[q].live) continue;
      const int x = list[q].x, y = list[q].y;
      if (x == a) flag[y] = 1;
      if (y == a) flag[x] = 1;
      if (x == b) flag[y] = 1;
      if (y == b) flag[x] = 1;
    }
    // The selected pair flagged its own two rows; clearing them leaves only the other partners to
    // pair with the merged row.
    flag[a] = flag[b] = 0;
    for (std::int64_t q = 1; q <= K; ++q) {
      if (!list[q].live) continue;
      if (list[q].x == a || list[q].x == b || list[q].y == a || list[q].y == b) {
        list[q].live = false;
        --live;
      }
    }
    // With nothing left, flagged partners are not reinserted; the next merge rebuilds the list
    // with a new threshold.
    if (live == 0) {
      if (b != m) {
        slot[b] = slot[m];
        mv::hierarchy::recalculcov2(wv.data(), p, b, m);
      }
      h.tot[0] = h.tot[0] + h.nd(node, 2);
      if (node == r) break;
      continue;
    }
    for (int k = 1; k <= m; ++k) {
      if (!flag[k]) continue;
      Pos v = dist(W(k, k), W(a, a), W(k, a));
      if (v.l2 > threshold) continue;
      // The first dead position is taken. One always exists, since each flagged row lost at least
      // one pair and the selected pair freed another.
      for (std::int64_t q = 1; q <= K; ++q) {
        if (!list[q].live) {
          v.x = k;
          v.y = a;
          v.live = true;
          list[q] = v;
          ++live;
          break;
        }
      }
    }
    // Row m fills the gap at b, keeping rows contiguous. This follows the insertions, which still
    // use the old numbering, so new pairs naming m are relabelled too.
    if (b != m) {
      slot[b] = slot[m];
      mv::hierarchy::recalculcov2(wv.data(), p, b, m);
      for (std::int64_t q = 1; q <= K; ++q) {
        if (!list[q].live) continue;
        if (list[q].x == m) list[q].x = b;
        if (list[q].y == m) list[q].y = b;
      }
    }
    h.tot[0] = h.tot[0] + h.nd(node, 2);
    if (node == r) break;
  }

  for (int node = p + 1; node <= r; ++node) {
    for (int side = 1; side <= 2; ++side) {
      std::int32_t n = 0;
      mv::hierarchy::classecont(left.data() + 1, right.data() + 1, p, r, stack.data(),
                                leaves.data(), h.mg(node, side), &n);
      // A leaf's weight is its diagonal entry times the coefficient of each merge above it: 1 with
      // 0.5 and 0.5 gives 0.25.
      for (int i = 0; i < n; ++i) h.wt(leaves[i], 1) = h.wt(leaves[i], 1) * h.cf(node, side);
    }
  }
  h.tot[1] = h.nd(r, 1);
  for (int l = 1; l <= p; ++l) h.wt(l, 2) = h.wt(l, 1) * h.wt(l, 1);
  // Children have lower numbers than their node, so ascending order finds their counts and squared
  // weights ready.
  for (int node = p + 1; node <= r; ++node) {
    const int c = left[node], d = right[node];
    count[node] = count[c] + count[d];
    h.mg(node, 3) = count[node];
    h.wt(node, 2) = h.wt(c, 2) + h.wt(d, 2);
    h.wt(node, 1) = std::sqrt(h.wt(node, 2));
  }
}

}  // namespace mvtest
