#include "hierarchy/agrega5.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "frame/scratch.hpp"
#include "frame/views.hpp"
#include "hierarchy/classecont.hpp"
#include "hierarchy/distance.hpp"
#include "hierarchy/recalculcov1.hpp"
#include "hierarchy/recalculcov2.hpp"
#include "mirvoldane.h"

namespace mv::hierarchy {
namespace {

// What distance() gives for one pair. Where it writes nothing (a zero
// covariance beside a NaN variance) all four values are NaN, never stale.
struct PairValues {
  double l1, l2, c1, c2;
};

inline bool same_bits(double x, double y) noexcept {
  std::uint64_t a, b;
  __builtin_memcpy(&a, &x, sizeof a);
  __builtin_memcpy(&b, &y, sizeof b);
  return a == b;
}

inline PairValues pair_values(double s11, double s22, double s12) noexcept {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  PairValues v{nan, nan, nan, nan};
  distance(s11, s22, s12, &v.l1, &v.l2, &v.c1, &v.c2);
  return v;
}

// A set of positions 1..k with constant-time insert and erase and a fast
// search for its smallest member: a bit per position, a bit per 64-bit word
// of those saying that word is not empty, and a bit per word of that level.
class PositionSet {
 public:
  explicit PositionSet(idx capacity) noexcept
      : bits_(words(capacity + 1)),
        level1_(words(words(capacity + 1))),
        level2_(words(words(words(capacity + 1)))) {}

  // Makes the set 1..k (full) or empty, over positions 0..k.
  void reset(idx k, bool full) noexcept {
    n0_ = words(k + 1);
    n1_ = words(n0_);
    n2_ = words(n1_);
    std::uint64_t* b0 = bits_.data();
    std::uint64_t* b1 = level1_.data();
    std::uint64_t* b2 = level2_.data();
    for (idx u = 0; u < n0_; ++u) b0[u] = full ? ~std::uint64_t{0} : 0;
    for (idx u = 0; u < n1_; ++u) b1[u] = full ? ~std::uint64_t{0} : 0;
    for (idx u = 0; u < n2_; ++u) b2[u] = full ? ~std::uint64_t{0} : 0;
    if (!full) return;
    b0[0] &= ~std::uint64_t{1};  // position 0 is never a member
    trim(b0, n0_, k + 1);
    trim(b1, n1_, n0_);
    trim(b2, n2_, n1_);
  }
  std::uint64_t word(idx u) const noexcept { return bits_.data()[u]; }
  bool contains(idx q) const noexcept { return ((bits_.data()[q >> 6] >> (q & 63)) & 1) != 0; }
  void insert(idx q) noexcept {
    std::uint64_t* b0 = bits_.data();
    const idx u = q >> 6, v = u >> 6;
    if (b0[u] == 0) {
      if (level1_.data()[v] == 0) level2_.data()[v >> 6] |= bit(v);
      level1_.data()[v] |= bit(u);
    }
    b0[u] |= bit(q);
  }
  void erase(idx q) noexcept {
    std::uint64_t* b0 = bits_.data();
    const idx u = q >> 6, v = u >> 6;
    b0[u] &= ~bit(q);
    if (b0[u] != 0) return;
    level1_.data()[v] &= ~bit(u);
    if (level1_.data()[v] == 0) level2_.data()[v >> 6] &= ~bit(v);
  }
  // Smallest member, 0 when empty.
  idx first() const noexcept {
    for (idx t = 0; t < n2_; ++t) {
      const std::uint64_t top = level2_.data()[t];
      if (top == 0) continue;
      const idx v = (t << 6) + __builtin_ctzll(top);
      const idx u = (v << 6) + __builtin_ctzll(level1_.data()[v]);
      return (u << 6) + __builtin_ctzll(bits_.data()[u]);
    }
    return 0;
  }

 private:
  static idx words(idx count) noexcept { return (count + 63) >> 6; }
  static std::uint64_t bit(idx i) noexcept { return std::uint64_t{1} << (i & 63); }
  // Clears the bits at and above `count` in the last of n words.
  static void trim(std::uint64_t* b, idx n, idx count) noexcept {
    if ((count & 63) != 0) b[n - 1] &= (std::uint64_t{1} << (count & 63)) - 1;
  }

  Scratch<std::uint64_t> bits_, level1_, level2_;
  idx n0_ = 0, n1_ = 0, n2_ = 0;
};

// The candidate list: positions 1..K, each holding a pair of active slots
// with its values and a live flag of its own. (A loss-valued removal marker
// cannot tell removed from live positions once the losses themselves may be
// NaN or huge.)
//
// The merge order is defined by position: the pair taken is the first live
// one if its loss is NaN, and otherwise the live pair of smallest loss, the
// lowest position among equal losses; an insertion fills the lowest position
// that is not live. Scanning all K positions for each of these would cost
// O(p^2) per merge, so the list keeps
// - the position of every live pair by its two slots (live pairs never
//   share both slots), in the upper triangle of a p x p table, which finds
//   the pairs of the two merged clusters and relabels a moved slot in O(m);
// - the live, free and live-NaN positions as PositionSets;
// - per block of 64 positions the live position of smallest numeric loss,
//   and a tournament tree over the blocks. A removal that is not its block's
//   best, the common case, costs nothing there.
// P is the integer type of positions: 32 bits whenever they fit.
template <class P>
class CandidateList {
 public:
  CandidateList(idx slots, idx capacity) noexcept
      : l1_(capacity + 1),
        l2_(capacity + 1),
        c1_(capacity + 1),
        c2_(capacity + 1),
        first_(capacity + 1),
        second_(capacity + 1),
        pair_pos_(slots * slots),
        live_set_(capacity),
        free_set_(capacity),
        nan_set_(capacity),
        block_best_(block_of(capacity) + 1),
        block_loss_(block_of(capacity) + 1),
        tree_(tree_width(block_of(capacity) + 1)),
        slots_(slots) {}

  double l1(idx q) const noexcept { return l1_.data()[q]; }
  double l2(idx q) const noexcept { return l2_.data()[q]; }
  double c1(idx q) const noexcept { return c1_.data()[q]; }
  double c2(idx q) const noexcept { return c2_.data()[q]; }
  std::int32_t first(idx q) const noexcept { return first_.data()[q]; }
  std::int32_t second(idx q) const noexcept { return second_.data()[q]; }
  idx live() const noexcept { return live_; }

  // Writes a pair into position q without touching liveness; the rebuild
  // fills positions 1..K this way before reset() takes them up.
  void put(idx q, const PairValues& v, std::int32_t x, std::int32_t y) noexcept {
    l1_.data()[q] = v.l1;
    l2_.data()[q] = v.l2;
    c1_.data()[q] = v.c1;
    c2_.data()[q] = v.c2;
    first_.data()[q] = x;
    second_.data()[q] = y;
  }

  // Positions 1..k, as put, become the whole list over the active slots
  // 1..m, all live.
  void reset(idx k, idx m) noexcept {
    live_ = k;
    nan_live_ = 0;
    live_set_.reset(k, true);
    free_set_.reset(k, false);
    nan_set_.reset(k, false);
    for (idx t = 2; t <= m; ++t) {
      P* col = pair_pos_.data() + (t - 1) * slots_;
      for (idx s = 0; s < t - 1; ++s) col[s] = 0;
    }
    for (idx q = 1; q <= k; ++q) {
      pair_at(first(q), second(q)) = static_cast<P>(q);
      if (std::isnan(l2(q))) {
        nan_set_.insert(q);
        nan_live_ = nan_live_ + 1;
      }
    }
    blocks_ = block_of(k) + 1;
    width_ = tree_width(blocks_);
    for (idx u = 0; u < blocks_; ++u) scan_block(u);
    for (idx i = width_ - 1; i >= 1; --i) pull(i);
  }

  // The position the next merge takes; the list must hold a live position.
  idx select() const noexcept {
    if (nan_live_ > 0) {
      const idx q = live_set_.first();
      if (nan_set_.contains(q)) return q;
    }
    return block_best_.data()[tree_.data()[1] - 1];
  }

  // Calls f(position, other slot) for every live position holding `slot`,
  // one of the active slots 1..m.
  template <class F>
  void for_each_at(idx slot, idx m, F f) const noexcept {
    const P* col = pair_pos_.data() + (slot - 1) * slots_;
    for (idx t = 1; t < slot; ++t) {
      if (col[t - 1] != 0) f(static_cast<idx>(col[t - 1]), t);
    }
    const P* row = pair_pos_.data() + (slot - 1);
    for (idx t = slot + 1; t <= m; ++t) {
      const idx q = row[(t - 1) * slots_];
      if (q != 0) f(q, t);
    }
  }

  void remove(idx q) noexcept {
    if (!live_set_.contains(q)) return;
    pair_at(first(q), second(q)) = 0;
    live_set_.erase(q);
    free_set_.insert(q);
    live_ = live_ - 1;
    if (nan_set_.contains(q)) {
      nan_set_.erase(q);
      nan_live_ = nan_live_ - 1;
    } else if (static_cast<idx>(block_best_.data()[block_of(q)]) == q) {
      scan_block(block_of(q));
      update(block_of(q));
    }
  }

  // Stores the pair in the first position that is not live; false when
  // every position is live.
  bool insert(const PairValues& v, std::int32_t x, std::int32_t y) noexcept {
    const idx q = free_set_.first();
    if (q == 0) return false;
    put(q, v, x, y);
    pair_at(x, y) = static_cast<P>(q);
    free_set_.erase(q);
    live_set_.insert(q);
    live_ = live_ + 1;
    if (std::isnan(v.l2)) {
      nan_set_.insert(q);
      nan_live_ = nan_live_ + 1;
      return true;
    }
    const idx u = block_of(q), best = block_best_.data()[u];
    const double loss = block_loss_.data()[u];
    if (best == 0 || v.l2 < loss || (!(loss < v.l2) && q < best)) {
      block_best_.data()[u] = static_cast<P>(q);
      block_loss_.data()[u] = v.l2;
      update(u);
    }
    return true;
  }

  // Every live pair of slot `from`, the last active slot m, moves to slot
  // `to`, which holds none. Slot m is inactive afterwards and its entries
  // of the pair table are left stale.
  void relabel(idx from, idx to) noexcept {
    for (idx t = 1; t < from; ++t) {
      const idx q = pair_pos_.data()[(t - 1) + (from - 1) * slots_];
      if (q == 0) continue;
      if (first(q) == from) {
        first_.data()[q] = static_cast<std::int32_t>(to);
      } else {
        second_.data()[q] = static_cast<std::int32_t>(to);
      }
      pair_at(t, to) = static_cast<P>(q);
    }
  }

 private:
  static idx block_of(idx q) noexcept { return q >> 6; }
  static idx tree_width(idx n) noexcept {
    idx w = 2;
    while (w < n) w *= 2;
    return w;
  }

  P& pair_at(idx x, idx y) noexcept {
    return x < y ? pair_pos_.data()[(x - 1) + (y - 1) * slots_]
                 : pair_pos_.data()[(y - 1) + (x - 1) * slots_];
  }

  // The live position of smallest numeric loss in block u, the lowest on a
  // tie; 0 when the block has none.
  void scan_block(idx u) noexcept {
    std::uint64_t mask = live_set_.word(u) & ~nan_set_.word(u);
    idx best = 0;
    while (mask != 0) {
      const idx q = (u << 6) + __builtin_ctzll(mask);
      mask &= mask - 1;
      if (best == 0 || l2(q) < l2(best)) best = q;
    }
    block_best_.data()[u] = static_cast<P>(best);
    block_loss_.data()[u] = best != 0 ? l2(best) : 0.0;
  }

  // Tree nodes hold a block number plus one, 0 for none; leaves are the
  // blocks themselves. Of two blocks the lower wins a tie, as its positions
  // come first.
  idx leaf(idx node) const noexcept {
    const idx u = node - width_;
    return u < blocks_ && block_best_.data()[u] != 0 ? u + 1 : 0;
  }
  idx child(idx node) const noexcept {
    return node >= width_ ? leaf(node) : static_cast<idx>(tree_.data()[node]);
  }
  void pull(idx node) noexcept {
    const idx lo = child(2 * node), hi = child(2 * node + 1);
    idx win = lo;
    if (lo == 0 || (hi != 0 && block_loss_.data()[hi - 1] < block_loss_.data()[lo - 1])) win = hi;
    tree_.data()[node] = static_cast<P>(win);
  }
  void update(idx u) noexcept {
    for (idx node = (width_ + u) >> 1; node >= 1; node >>= 1) pull(node);
  }

  Scratch<double> l1_, l2_, c1_, c2_;
  Scratch<std::int32_t> first_, second_;
  Scratch<P> pair_pos_;
  PositionSet live_set_, free_set_, nan_set_;
  Scratch<P> block_best_;
  Scratch<double> block_loss_;
  Scratch<P> tree_;
  idx slots_ = 0;
  idx live_ = 0;
  idx nan_live_ = 0;
  idx blocks_ = 1;
  idx width_ = 2;
};

// Rebuilds the list from all pairs of the active slots 1..m and sets the
// threshold: one pass sums the losses in slot order, the next keeps the
// pairs within the threshold in that order. A symmetric working matrix is
// read below the diagonal, down a column, which is the same value; `diag`
// receives the m variances so that the pair loops run over contiguous data.
//
// A collection that keeps nothing -- possible in rounding when every pair
// has the same loss, the mean then falling just below it -- retries with a
// larger threshold: a threshold in [0, 1] (negative zero included) becomes
// the smallest loss, the first smallest in slot order, since squaring could
// never raise it; any other is squared. This always ends: an empty
// collection means every loss is a number above a threshold that is a
// number; the smallest loss admits its own pair; squaring a negative gives a
// positive, and squaring anything above 1 grows strictly until it reaches
// +inf, which admits every pair. A NaN threshold or loss admits its pair.
template <bool Symmetric, class P>
void rebuild(CandidateList<P>& list, const Mat<double> w, double* diag, idx m,
             double& threshold, ListWork* work) noexcept {
  if (work != nullptr) {
    work->rebuilds += 1;
    work->rebuild_pairs += m * (m - 1) / 2;
  }
  for (idx i = 1; i <= m; ++i) diag[i] = w(i, i);
  const auto each_pair = [&](auto&& f) {
    for (idx i = 1; i < m; ++i) {
      const double wii = diag[i];
      const double* col = w.col(i);
      for (idx j = i + 1; j <= m; ++j) {
        f(i, j, pair_values(wii, diag[j], Symmetric ? col[j - 1] : w(i, j)));
      }
    }
  };
  double sum = 0.0;
  each_pair([&](idx, idx, const PairValues& v) { sum = sum + v.l2; });
  threshold = sum / static_cast<double>(static_cast<float>(m * (m - 1) / 2));
  for (;;) {
    idx kept = 0;
    each_pair([&](idx i, idx j, const PairValues& v) {
      if (v.l2 > threshold) return;
      kept = kept + 1;
      list.put(kept, v, static_cast<std::int32_t>(i), static_cast<std::int32_t>(j));
    });
    if (kept > 0) {
      list.reset(kept, m);
      return;
    }
    if (work != nullptr) work->retries += 1;
    if (threshold >= 0.0 && threshold <= 1.0) {
      bool any = false;
      double smallest = 0.0;
      each_pair([&](idx, idx, const PairValues& v) {
        if (!any || v.l2 < smallest) smallest = v.l2;
        any = true;
      });
      threshold = smallest;
    } else {
      threshold = threshold * threshold;
    }
  }
}

template <class P>
void agglomerate(const double* corp, idx p, idx r, std::int32_t* mergep, double* nodesp,
                 double* coefp, double* weightp, double* totp, ListWork* work) noexcept {
  Scratch<double> wbuf(checked_count(p, p));
  CandidateList<P> list(p, p * (p - 1) / 2);
  Scratch<std::int32_t> flagbuf(p), slotbuf(p), leafbuf(p);
  Scratch<std::int32_t> leftbuf(r), rightbuf(r), countbuf(r), stackbuf(r);
  Scratch<idx> hitbuf(2 * p);
  Scratch<double> diagbuf(p + 1);

  const Mat<const double> cor(corp, p, p);
  const Mat<double> w(wbuf.data(), p, p);
  const NodeMat<std::int32_t> merge(mergep, p + 1, r - p, 3);
  const NodeMat<double> nodes(nodesp, p + 1, r - p, 7), coef(coefp, p + 1, r - p, 2);
  const Mat<double> weight(weightp, r, 2);
  const Vec<double> tot(totp, 3);
  const Vec<std::int32_t> flag(flagbuf.data(), p), slot(slotbuf.data(), p),
      leaves(leafbuf.data(), p);
  const Vec<std::int32_t> left(leftbuf.data(), r), right(rightbuf.data(), r),
      leaf_count(countbuf.data(), r);
  idx* const hits = hitbuf.data();

  // Set-up.
  for (idx k = 1; k <= p; ++k) flag(k) = 0;
  tot(1) = 0.0;
  tot(2) = 0.0;
  tot(3) = 0.0;
  for (idx j = 1; j <= p; ++j) {
    for (idx i = 1; i <= p; ++i) w(i, j) = cor(i, j);
  }
  for (idx l = 1; l <= p; ++l) {
    slot(l) = static_cast<std::int32_t>(l);
    leaf_count(l) = 1;
    tot(3) = tot(3) + w(l, l);
    weight(l, 1) = cor(l, l);
    weight(l, 2) = cor(l, l) * cor(l, l);
  }
  for (idx k = 1; k <= r; ++k) {
    left(k) = static_cast<std::int32_t>(k);
    right(k) = static_cast<std::int32_t>(k);
  }
  // A matrix that is symmetric bit for bit stays so under both updates,
  // which lets the rebuild read each pair's covariance down a column.
  bool symmetric = true;
  for (idx j = 2; j <= p && symmetric; ++j) {
    for (idx i = 1; i < j; ++i) {
      if (!same_bits(w(i, j), w(j, i))) {
        symmetric = false;
        break;
      }
    }
  }
  const double total = tot(3);
  idx m = p;
  double running = 0.0;
  double threshold = 0.0;

  bool need_rebuild = true;
  for (idx node = p + 1; node <= r; ++node, --m) {
    if (need_rebuild) {
      if (symmetric) {
        rebuild<true>(list, w, diagbuf.data(), m, threshold, work);
      } else {
        rebuild<false>(list, w, diagbuf.data(), m, threshold, work);
      }
    }

    // Merge the best pair; the new cluster takes slot a.
    const idx best = list.select();
    const std::int32_t a = list.first(best), b = list.second(best);
    const double l1 = list.l1(best), l2 = list.l2(best), c1 = list.c1(best),
                 c2 = list.c2(best);
    const std::int32_t held = slot(a);
    left(node) = slot(a);
    right(node) = slot(b);
    nodes(node, 2) = l2;
    nodes(node, 1) = l1;
    slot(a) = static_cast<std::int32_t>(node);
    recalculcov1(w.base, static_cast<std::int32_t>(p), a, b, c1, c2);
    merge(node, 1) = held;
    merge(node, 2) = slot(b);
    nodes(node, 3) = (l1 * 100.0) / (l1 + l2);
    nodes(node, 4) = (l2 * 100.0) / (l2 + l1);
    nodes(node, 5) = (l1 * 100.0) / total;
    nodes(node, 6) = (l2 * 100.0) / total;
    running = running + nodes(node, 6);
    nodes(node, 7) = running;
    coef(node, 1) = c1;
    coef(node, 2) = c2;

    // Flag the list partners of both merged clusters, then drop every pair
    // that holds either of them.
    idx nhits = 0;
    const auto note = [&](idx q, idx other) {
      flag(other) = 1;
      hits[nhits++] = q;
    };
    list.for_each_at(a, m, note);
    list.for_each_at(b, m, note);
    flag(a) = 0;
    flag(b) = 0;
    for (idx h = 0; h < nhits; ++h) list.remove(hits[h]);

    need_rebuild = list.live() == 0;
    // The new cluster's pairs with the flagged partners, in slot order.
    for (idx k = 1; k <= m; ++k) {
      if (flag(k) == 0) continue;
      flag(k) = 0;
      if (need_rebuild) continue;
      if (work != nullptr) work->insertions += 1;
      const PairValues v = pair_values(w(k, k), w(a, a), w(k, a));
      if (!(v.l2 > threshold)) list.insert(v, static_cast<std::int32_t>(k), a);
    }
    // Keep the active slots 1..m-1: the last one moves into the freed slot.
    if (b != m) {
      slot(b) = slot(m);
      recalculcov2(w.base, static_cast<std::int32_t>(p), b, static_cast<std::int32_t>(m));
      if (!need_rebuild) list.relabel(m, b);
    }
    tot(1) = tot(1) + nodes(node, 2);
  }

  // Finalisation: leaf weights are the products of the coefficients on
  // their path to the top, applied node by node.
  for (idx node = p + 1; node <= r; ++node) {
    for (idx side = 1; side <= 2; ++side) {
      std::int32_t count = 0;
      classecont(left.base, right.base, static_cast<std::int32_t>(p),
                 static_cast<std::int32_t>(r), stackbuf.data(), leaves.base, merge(node, side),
                 &count);
      const double c = coef(node, side);
      for (idx i = 1; i <= count; ++i) weight(leaves(i), 1) = weight(leaves(i), 1) * c;
    }
  }
  tot(2) = nodes(r, 1);
  for (idx l = 1; l <= p; ++l) weight(l, 2) = weight(l, 1) * weight(l, 1);
  for (idx node = p + 1; node <= r; ++node) {
    const idx c = left(node), d = right(node);
    leaf_count(node) = leaf_count(c) + leaf_count(d);
    merge(node, 3) = leaf_count(node);
    weight(node, 2) = weight(c, 2) + weight(d, 2);
    weight(node, 1) = std::sqrt(weight(node, 2));
  }
}

}  // namespace

namespace {

bool open_arguments(std::int32_t p, std::int32_t r) noexcept {
  return p < 2 || r <= p || static_cast<std::int64_t>(r) > 2 * static_cast<std::int64_t>(p) - 1;
}

}  // namespace

void agrega5(const double* cor, std::int32_t p, std::int32_t r, std::int32_t* merge,
             double* nodes, double* coef, double* weight, double* tot, ListWork* work) noexcept {
  if (open_arguments(p, r)) return;
  const idx np = p;
  // Positions run to p(p-1)/2 and pair-table entries hold positions.
  if (np * (np - 1) / 2 <= std::numeric_limits<std::int32_t>::max()) {
    agglomerate<std::int32_t>(cor, np, r, merge, nodes, coef, weight, tot, work);
  } else {
    agglomerate<std::int64_t>(cor, np, r, merge, nodes, coef, weight, tot, work);
  }
}

void agrega5_wide(const double* cor, std::int32_t p, std::int32_t r, std::int32_t* merge,
                  double* nodes, double* coef, double* weight, double* tot) noexcept {
  if (open_arguments(p, r)) return;
  agglomerate<std::int64_t>(cor, p, r, merge, nodes, coef, weight, tot, nullptr);
}

}  // namespace mv::hierarchy

extern "C" void agrega5_(const double* cor, const int32_t* p, const int32_t* r, int32_t* merge,
                         double* nodes, double* coef, double* weight, double* tot) noexcept {
  mv::hierarchy::agrega5(cor, *p, *r, merge, nodes, coef, weight, tot);
}
