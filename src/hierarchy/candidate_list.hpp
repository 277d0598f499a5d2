// The candidate list of the agglomeration: the pairs of current clusters
// that may merge next, each at a numbered position.
//
// The list rules fix the merge order, and through it every output bit:
// - positions 1..K, K set by each rebuild (the pairs within the threshold,
//   in slot order) and then fixed until the next rebuild;
// - selection: the merge takes the live position of smallest loss, the
//   lowest position among equal losses. A plain scan that starts at the
//   first live position and moves only on a strictly smaller loss keeps a
//   NaN found there and never moves to one, so a NaN loss wins exactly when
//   it sits at the first live position;
// - removal: after a merge, every live position holding either merged
//   cluster stops being live;
// - insertion: the pair of the new cluster with a flagged partner goes to
//   the first position that is not live, the partner as its first cluster;
// - relabelling: when the last active slot moves into the slot the merge
//   freed, every pair that held the old slot holds the new one, keeping its
//   first and second place.
//
// Clusters are held here by handle, not by slot: a handle names a cluster's
// storage and does not change while the cluster is current, so relabelling
// is a change of the slot <-> handle maps (agrega5.cpp), and no position is
// rewritten. A removed position is told apart by a live flag of its own,
// not by a loss-valued marker, since losses themselves may be NaN or huge.
// Which positions hold a given cluster, the working matrix knows: it keeps
// every live pair's position (working_matrix.hpp).
//
// Scanning all K positions for a selection, a removal or an insertion costs
// O(p^2) per merge; the list keeps instead
// - the live, free and live-NaN positions as PositionSets;
// - per block of 64 positions the live position of smallest numeric loss,
//   and a tournament tree over the blocks. A removal marks its block stale
//   when it takes the block's best, and lists it: the stale loss stays a
//   lower bound of the block's live losses, so the tree still finds the
//   block that holds the smallest loss as long as a stale block at the top
//   is brought up to date before it is believed (select()). Nearly every
//   stale block reaches the top before its positions are gone, so after a
//   merge's removals the listed blocks are rescanned together (refresh()),
//   their lines asked for ahead, rather than one by one by selection.
// P is the integer type of positions: 32 bits whenever they fit.
//
// A position needs only its loss and its two clusters to take part in the
// rules. The other three values of the pair (l1, c1, c2) are read once, by
// the merge that takes it; when the working matrix is stable (kStable,
// working_matrix.hpp: it still gives the pair's entries, from which the
// merge recomputes them, the same pure function of the same inputs) they
// are not stored at all, which shrinks a position from 40 to 16 bytes.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "frame/frame.hpp"
#include "frame/scratch.hpp"
#include "hierarchy/distance.hpp"
#include "hierarchy/position_set.hpp"

namespace mv::hierarchy {

// What distance() gives for one pair. Where it writes nothing (a zero
// covariance beside a NaN variance) all four values are NaN, never stale.
struct PairValues {
  double l1, l2, c1, c2;
};

inline PairValues pair_values(double s11, double s22, double s12) noexcept {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  PairValues v{nan, nan, nan, nan};
  distance(s11, s22, s12, &v.l1, &v.l2, &v.c1, &v.c2);
  return v;
}

// pair_values(s11, s22, s12).l2 to the bit: the same operations in the
// same order, without the eigenvector's division and square root. Most
// evaluations only compare a pair's loss with the threshold (a rebuild's,
// an insertion's); the pair a merge takes has its values recomputed.
inline double pair_loss(double s11, double s22, double s12) noexcept {
  if (s12 != 0.0) {
    const double d = std::sqrt((s12 * s12) * 4.0 + (s11 - s22) * (s11 - s22));
    return ((s22 + s11) - d) * 0.5;
  }
  if (s22 >= s11) return s11;
  if (s11 >= s22) return s22;
  return std::numeric_limits<double>::quiet_NaN();
}

template <class P, bool kStable>
class CandidateList {
 public:
  // Up to `capacity` positions.
  explicit CandidateList(idx capacity) noexcept
      : l2_(capacity + 1),
        pair_(capacity + 1),
        values_(kStable ? 0 : capacity + 1),
        live_set_(capacity),
        free_set_(capacity),
        nan_set_(capacity),
        blocks_info_(block_of(capacity) + 1),
        tree_(tree_width(block_of(capacity) + 1)),
        pending_(block_of(capacity) + 1) {}

  double l2(idx q) const noexcept { return l2_.data()[q]; }
  // The losses at positions 1, 2, ... as one array.
  const double* losses() const noexcept { return l2_.data() + 1; }
  // The four values stored with position q (not kStable).
  PairValues values(idx q) const noexcept requires(!kStable) {
    const Values& v = values_.data()[q];
    return PairValues{v.l1, l2(q), v.c1, v.c2};
  }
  idx first(idx q) const noexcept { return pair_.data()[q].first; }
  idx second(idx q) const noexcept { return pair_.data()[q].second; }
  idx live() const noexcept { return live_; }

  // Writes a pair into position q without touching liveness. A rebuild
  // fills positions this way (from several threads, each its own
  // positions) and hands them over with reset().
  void put(idx q, const PairValues& v, idx x, idx y) noexcept {
    put_pair(q, v.l2, x, y);
    if constexpr (!kStable) values_.data()[q] = Values{v.l1, v.c1, v.c2};
  }
  // A rebuild's first pass keeps only the loss of every pair, the second
  // the loss and the two clusters (or, while values are still to come, the
  // two slots) of every pair it keeps.
  void put_loss(idx q, double l2) noexcept { l2_.data()[q] = l2; }
  void put_pair(idx q, double l2, idx x, idx y) noexcept {
    l2_.data()[q] = l2;
    pair_.data()[q] = Pair{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
  }

  // A rebuild's keeping pass, run by run, over the losses of the pairs of
  // slots i < j <= m in row order, before any merge (the handles are the
  // slots): `losses` holds the pairs of rows first_row..end_row-1, and
  // `kept` pairs of the rows above are kept already. Every pair is written
  // at the next position, kept or not (a later pair, or nothing, overwrites
  // one that is not: about a third of the pairs are kept, at random, and a
  // branch on it would be mispredicted), and its position, 0 when not kept,
  // goes to positions[(j - 1) + (i - 1) * ld]. Returns how many are kept
  // with these rows; reset() then makes them the list.
  template <class Q>
  idx keep_in_order(const double* __restrict losses, idx first_row, idx end_row, idx m,
                    double threshold, Q* __restrict positions, idx ld, idx kept) noexcept {
    double* __restrict const l2 = l2_.data();
    Pair* __restrict const pair = pair_.data();
    for (idx i = first_row; i < end_row; ++i) {
      Q* __restrict const column = positions + (i - 1) * ld;
      for (idx j = i + 1; j <= m; ++j, ++losses) {
        const double loss = *losses;
        const idx keep = static_cast<idx>(!(loss > threshold));
        l2[kept + 1] = loss;
        pair[kept + 1] = Pair{static_cast<std::int32_t>(i), static_cast<std::int32_t>(j)};
        column[j - 1] = static_cast<Q>(keep * (kept + 1));
        kept = kept + keep;
      }
    }
    return kept;
  }

  // Positions 1..k, as put, become the whole list, all live. The list must
  // be empty (every earlier position removed).
  void reset(idx k) noexcept {
    live_ = k;
    nan_live_ = 0;
    npending_ = 0;
    live_set_.reset(k, true);
    free_set_.reset(k, false);
    nan_set_.reset(k, false);
    // One pass over the losses finds the NaN positions and every block's
    // best, as scan_block() would with every position live.
    blocks_ = block_of(k) + 1;
    width_ = tree_width(blocks_);
    for (idx u = 0; u < blocks_; ++u) {
      const idx lo = u == 0 ? 1 : u << 6, hi = (u << 6) + 63 < k ? (u << 6) + 63 : k;
      idx best = 0;
      double best_loss = 0.0;
      for (idx q = lo; q <= hi; ++q) {
        const double loss = l2(q);
        if (std::isnan(loss)) {
          nan_set_.insert(q);
          nan_live_ = nan_live_ + 1;
        } else if (best == 0 || loss < best_loss) {
          best = q;
          best_loss = loss;
        }
      }
      block(u) = Block{best_loss, static_cast<P>(best), 0};
    }
    for (idx i = width_ - 1; i >= 1; --i) pull(i);
  }

  // The position the next merge takes; the list must hold a live position.
  idx select() noexcept {
    if (nan_live_ > 0) {
      const idx q = live_set_.first();
      if (nan_set_.contains(q)) return q;
    }
    // A stale block's loss is at most its true best, so while the winner
    // is stale it is rescanned and the tournament replayed; a winner that
    // is up to date beats every other block's true best.
    for (;;) {
      const idx u = tree_.data()[1] - 1;
      if (block(u).stale == 0) return block(u).best;
      scan_block(u);
      update(u);
    }
  }

  // Removes position q from the list; a position already removed is left
  // alone.
  void remove(idx q) noexcept {
    if (!live_set_.contains(q)) return;
    live_set_.erase(q);
    free_set_.insert(q);
    live_ = live_ - 1;
    if (nan_set_.contains(q)) {
      nan_set_.erase(q);
      nan_live_ = nan_live_ - 1;
    } else if (static_cast<idx>(block(block_of(q)).best) == q) {
      Block& info = block(block_of(q));
      if (info.stale == 0 && npending_ < pending_.size()) {
        pending_.data()[npending_++] = static_cast<P>(block_of(q));
      }
      info.stale = 1;
    }
  }

  // Rescans the blocks that removals left stale since the last call (or
  // since reset()), in the order they went stale, and replays their
  // matches. Selection would rescan nearly all of them anyway (about 95%
  // at p = 5,000, 37 per merge), but one at a time, each waiting on the
  // tree for the next: here the blocks are known up front, so the lines
  // of the next ones (their live positions' word, their losses) are asked
  // for while one is scanned. A block left stale (the list of them full,
  // or not called) is still rescanned by select(); calling this never
  // changes what select() returns, only when the scans happen.
  void refresh() noexcept {
    const P* const pending = pending_.data();
    constexpr idx ahead = 2;
    const auto ask = [&](idx u) {
      live_set_.prefetch(u << 6);
      const idx first = u << 6, end = first + 64 < l2_.size() ? first + 64 : l2_.size();
      for (idx q = first; q < end; q += 8) __builtin_prefetch(l2_.data() + q);
    };
    for (idx i = 0; i < npending_ && i < ahead; ++i) ask(pending[i]);
    for (idx i = 0; i < npending_; ++i) {
      if (i + ahead < npending_) ask(pending[i + ahead]);
      const idx u = pending[i];
      if (block(u).stale == 0) continue;
      scan_block(u);
      update(u);
    }
    npending_ = 0;
  }

  // Stores the pair in the first position that is not live and returns
  // that position; 0 when every position is live.
  idx insert(const PairValues& v, idx x, idx y) noexcept {
    const idx q = free_set_.first();
    if (q == 0) return 0;
    put(q, v, x, y);
    free_set_.erase(q);
    live_set_.insert(q);
    live_ = live_ + 1;
    if (std::isnan(v.l2)) {
      nan_set_.insert(q);
      nan_live_ = nan_live_ + 1;
      return q;
    }
    // Below a stale block's bound the new pair is the block's best for
    // sure; at the bound a live position below q may hold the same loss,
    // so the block stays stale.
    const idx u = block_of(q);
    Block& info = block(u);
    const idx best = info.best;
    const double loss = info.loss;
    const bool stale = info.stale != 0;
    if (best == 0 || v.l2 < loss || (!stale && !(loss < v.l2) && q < best)) {
      info.best = static_cast<P>(q);
      info.loss = v.l2;
      info.stale = 0;
      update(u);
    }
    return q;
  }

 private:
  static idx block_of(idx q) noexcept { return q >> 6; }
  static idx tree_width(idx n) noexcept {
    idx w = 2;
    while (w < n) w *= 2;
    return w;
  }

  // The live position of smallest numeric loss in block u, the lowest on a
  // tie; 0 when the block has none. The block is up to date afterwards.
  void scan_block(idx u) noexcept {
    std::uint64_t mask = live_set_.word(u) & ~nan_set_.word(u);
    idx best = 0;
    double best_loss = 0.0;
    while (mask != 0) {
      const idx q = (u << 6) + __builtin_ctzll(mask);
      mask &= mask - 1;
      const double loss = l2(q);
      if (best == 0 || loss < best_loss) {
        best = q;
        best_loss = loss;
      }
    }
    block(u) = Block{best_loss, static_cast<P>(best), 0};
  }

  // Tree nodes hold a block number plus one, 0 for none; leaves are the
  // blocks themselves. Of two blocks the lower wins a tie, as its positions
  // come first.
  idx leaf(idx node) const noexcept {
    const idx u = node - width_;
    return u < blocks_ && block(u).best != 0 ? u + 1 : 0;
  }
  idx child(idx node) const noexcept {
    return node >= width_ ? leaf(node) : static_cast<idx>(tree_.data()[node]);
  }
  void pull(idx node) noexcept {
    const idx lo = child(2 * node), hi = child(2 * node + 1);
    idx win = lo;
    if (lo == 0 || (hi != 0 && block(hi - 1).loss < block(lo - 1).loss)) win = hi;
    tree_.data()[node] = static_cast<P>(win);
  }
  // Replays block u's matches up the tree. Where a match's winner stays
  // the same other block, nothing above it changes.
  void update(idx u) noexcept {
    for (idx node = (width_ + u) >> 1; node >= 1; node >>= 1) {
      const idx before = tree_.data()[node];
      pull(node);
      const idx after = tree_.data()[node];
      if (after == before && after != u + 1) return;
    }
  }

  // The losses apart, as selection scans them; the clusters together, as
  // a merge reads or writes them; the other values apart again, read once.
  struct Pair {
    std::int32_t first, second;
  };
  struct Values {
    double l1, c1, c2;
  };
  Scratch<double> l2_;
  Scratch<Pair> pair_;
  Scratch<Values> values_;
  PositionSet live_set_, free_set_, nan_set_;
  // Per block: the best loss (a lower bound while stale), its position, 0
  // for none, and whether the block changed since it was last scanned.
  struct Block {
    double loss;
    P best;
    std::uint8_t stale;
  };
  Block& block(idx u) const noexcept { return blocks_info_.data()[u]; }
  Scratch<Block> blocks_info_;
  Scratch<P> tree_;
  // Blocks gone stale since the last refresh(), each listed at most once
  // per change from up to date to stale.
  Scratch<P> pending_;
  idx npending_ = 0;
  idx live_ = 0;
  idx nan_live_ = 0;
  idx blocks_ = 1;
  idx width_ = 2;
};

}  // namespace mv::hierarchy
