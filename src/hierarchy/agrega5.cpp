#include "hierarchy/agrega5.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "frame/fpenv.hpp"
#include "frame/scratch.hpp"
#include "frame/symmetric.hpp"
#include "frame/threads.hpp"
#include "frame/views.hpp"
#include "hierarchy/candidate_list.hpp"
#include "hierarchy/pair_losses.hpp"
#include "hierarchy/working_matrix.hpp"
#include "mirvoldane.h"

namespace mv::hierarchy {
namespace {

// The threshold after a collection that kept nothing (see rebuild()).
template <class Matrix, class List>
void retry(double& threshold, Matrix& w, const List& list, Isa isa, const double* var, idx m,
           int split) noexcept {
  if (threshold >= 0.0 && threshold <= 1.0) {
    bool first = true;
    double smallest = 0.0;
    w.each_loss(list, isa, var, m, split, [&](const double* run, idx count) {
      for (idx k = 0; k < count; ++k) {
        if (first || run[k] < smallest) smallest = run[k];
        first = false;
      }
    });
    threshold = smallest;
  } else {
    threshold = threshold * threshold;
  }
}

// Rebuilds the list from all pairs of the active slots 1..m and sets the
// threshold: the mean loss over the pairs, summed in slot order, and then
// the pairs within it, kept in that order.
//
// Both passes of the rule call the same pure function on the same entries,
// so the first pass's losses are kept and the second reads them: in the
// list's own positions, pair (i, j) at its place in slot order, summed in
// that order by one thread, then compacted to the kept pairs. (Before the
// first merge the symmetric storage evaluates them afresh for each pass,
// a run at a time, rather than touch room for all of them: the same bits.) A list that stores the
// other values as well gets them from a second evaluation of the kept
// pairs, in parallel; one that does not needs no more evaluations (the
// merge recomputes the values of the pair it takes). The storage makes
// both passes and records the kept pairs' positions (working_matrix.hpp).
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
// An empty collection moved nothing, so every retry reads the same losses.
template <class Matrix, class List>
void rebuild(List& list, Matrix& w, Isa isa, double* var, idx m, int threads, double& threshold,
             ListWork* work) noexcept {
  const idx pairs = m * (m - 1) / 2;
  if (work != nullptr) {
    work->rebuilds += 1;
    work->rebuild_pairs += pairs;
  }
  const int split = pairs >= kParallelPairs ? threads : 1;
  for (idx i = 1; i <= m; ++i) var[i] = w.var(i);
  w.rebuild_losses(list, isa, var, m, split);
  double sum = 0.0;
  w.each_loss(list, isa, var, m, split, [&](const double* run, idx count) {
    for (idx k = 0; k < count; ++k) sum = sum + run[k];
  });
  threshold = sum / static_cast<double>(static_cast<float>(pairs));
  while (w.rebuild_keep(list, isa, var, m, threshold, threads) == 0) {
    if (work != nullptr) work->retries += 1;
    retry(threshold, w, list, isa, var, m, split);
  }
}

// The agglomeration over a working matrix of either storage. Slots 1..m are
// the current clusters in the order the rules see them; the list and the
// storage name clusters by handle (slot s holds handle(s), handle h sits in
// slot slot_of(h)), and node_of(h) is the node a handle's cluster stands for.
template <class Matrix, class P>
void agglomerate(Matrix& w, idx p, idx r, std::int32_t* mergep, double* nodesp, double* coefp,
                 double* weightp, double* totp, std::int32_t* handlep, std::int32_t* slotp,
                 ListWork* work, Team* team) noexcept {
  CandidateList<P, Matrix::kStable> list(p * (p - 1) / 2);
  Scratch<std::int32_t> flagbuf(p), nodebuf(p);
  Scratch<std::int32_t> firstbuf(r), secondbuf(r), countbuf(r), parentbuf(r);
  Scratch<idx> positionbuf(2 * p + 1);
  Scratch<std::int32_t> flaggedbuf(p + 1);
  Scratch<double> varbuf(p + 1);
  // A team of one (the caller's call was small) would keep a large
  // agglomeration on one thread: its splits then start their own.
  if (team != nullptr && team->threads() < 2) team = nullptr;
  const int threads = team != nullptr ? team->threads() : thread_count();
  w.use_team(team);
  const Isa isa = best_isa();

  const NodeMat<std::int32_t> merge(mergep, p + 1, r - p, 3);
  const NodeMat<double> nodes(nodesp, p + 1, r - p, 7), coef(coefp, p + 1, r - p, 2);
  const Mat<double> weight(weightp, r, 2);
  const Vec<double> tot(totp, 3);
  const Vec<std::int32_t> flag(flagbuf.data(), p), slot_of(slotp, p), node_of(nodebuf.data(), p);
  // first_child and second_child: the two children of every node, a leaf
  // pointing to itself (the child lists of the hierarchy).
  const Vec<std::int32_t> first_child(firstbuf.data(), r), second_child(secondbuf.data(), r),
      leaf_count(countbuf.data(), r), parent_of(parentbuf.data(), r);
  const Vec<std::int32_t> handle(handlep + 1, p);  // handle(s), s = 1..p
  // The positions of the merged clusters' pairs.
  idx* const removed = positionbuf.data();
  std::int32_t* const flagged = flaggedbuf.data();

  // Set-up: slot, handle and leaf l start out the same.
  for (idx k = 1; k <= p; ++k) flag(k) = 0;
  for (idx l = 1; l <= p; ++l) {
    handle(l) = static_cast<std::int32_t>(l);
    slot_of(l) = static_cast<std::int32_t>(l);
    node_of(l) = static_cast<std::int32_t>(l);
    leaf_count(l) = 1;
  }
  for (idx k = 1; k <= r; ++k) {
    first_child(k) = static_cast<std::int32_t>(k);
    second_child(k) = static_cast<std::int32_t>(k);
  }
  const double total = tot(3);
  idx m = p;
  double running = 0.0;
  double threshold = 0.0;

  bool need_rebuild = true;
  for (idx node = p + 1; node <= r; ++node, --m) {
    if (need_rebuild) rebuild(list, w, isa, varbuf.data(), m, threads, threshold, work);

    // Merge the selected pair; the new cluster keeps the first one's handle
    // and slot a.
    const idx best = list.select();
    const idx ha = list.first(best), hb = list.second(best);
    const idx a = slot_of(ha), b = slot_of(hb);
    const PairValues v = w.taken(list, best, a, b);
    const double l1 = v.l1, l2 = v.l2, c1 = v.c1, c2 = v.c2;
    const std::int32_t first_node = node_of(ha), second_node = node_of(hb);
    first_child(node) = first_node;
    second_child(node) = second_node;
    node_of(ha) = static_cast<std::int32_t>(node);
    merge(node, 1) = first_node;
    merge(node, 2) = second_node;
    nodes(node, 1) = l1;
    nodes(node, 2) = l2;
    nodes(node, 3) = (l1 * 100.0) / (l1 + l2);
    nodes(node, 4) = (l2 * 100.0) / (l2 + l1);
    nodes(node, 5) = (l1 * 100.0) / total;
    nodes(node, 6) = (l2 * 100.0) / total;
    running = running + nodes(node, 6);
    nodes(node, 7) = running;
    coef(node, 1) = c1;
    coef(node, 2) = c2;

    // The storage flags the list partners of both merged clusters (bit 1
    // for a partner of the first, bit 2 for one of the second) and gives
    // the positions of every pair that holds either of them, which leave.
    const idx nremoved = w.merge(a, b, c1, c2, m, flagbuf.data(), removed);
    for (idx k = 0; k < nremoved; ++k) list.remove(removed[k]);
    list.refresh();

    need_rebuild = list.live() == 0;
    // The new cluster's pairs with the flagged partners, in slot order.
    idx nflagged = 0;
    for (idx k = 1; k <= m; ++k) {
      flagged[nflagged] = static_cast<std::int32_t>(k);
      nflagged += static_cast<idx>(flag(k) != 0);
    }
    // The storage prepares their evaluation (a stable one takes their
    // losses side by side in lanes, all the list keeps); then they go in,
    // in the same slot order.
    if (!need_rebuild) w.new_pairs(isa, flagged, nflagged, a);
    for (idx i = 0; i < nflagged; ++i) {
      const idx k = flagged[i];
      const std::int32_t f = flag(k);
      flag(k) = 0;
      const idx hk = handle(k);
      idx stored = 0;
      if (!need_rebuild) {
        if (work != nullptr) work->insertions += 1;
        const PairValues pair = w.new_pair(i, k, a);
        if (!(pair.l2 > threshold)) stored = list.insert(pair, hk, ha);
      }
      w.link_new(ha, hk, stored, f);
    }
    // Keep the active slots 1..m-1: the last one moves into the freed slot,
    // and every pair that held it follows (its handle does not change).
    if (b != m) {
      w.move(b, m);
      const std::int32_t moved = handle(m);
      handle(b) = moved;
      slot_of(moved) = static_cast<std::int32_t>(b);
    }
    tot(1) = tot(1) + nodes(node, 2);
  }

  // Finalisation. A leaf's weight is its variance times the coefficient of
  // the side it lies on at every node above it, multiplied in node order:
  // climbing from the leaf meets those nodes in that order. (With r < 2p-1
  // the climb ends at the top of the leaf's cluster, 0 for no parent.)
  for (idx k = 1; k <= r; ++k) parent_of(k) = 0;
  for (idx node = p + 1; node <= r; ++node) {
    parent_of(first_child(node)) = static_cast<std::int32_t>(node);
    parent_of(second_child(node)) = static_cast<std::int32_t>(node);
  }
  for (idx l = 1; l <= p; ++l) {
    double x = weight(l, 1);
    for (idx c = l, up = parent_of(c); up != 0; c = up, up = parent_of(c)) {
      x = x * coef(up, first_child(up) == c ? 1 : 2);
    }
    weight(l, 1) = x;
  }
  tot(2) = nodes(r, 1);
  for (idx l = 1; l <= p; ++l) weight(l, 2) = weight(l, 1) * weight(l, 1);
  for (idx node = p + 1; node <= r; ++node) {
    const idx c = first_child(node), d = second_child(node);
    leaf_count(node) = leaf_count(c) + leaf_count(d);
    merge(node, 3) = leaf_count(node);
    weight(node, 2) = weight(c, 2) + weight(d, 2);
    weight(node, 1) = std::sqrt(weight(node, 2));
  }
}

// Sets the totals and leaf weights every path shares.
void set_up(const Mat<const double> cor, idx p, const Mat<double> weight,
            const Vec<double> tot) noexcept {
  tot(1) = 0.0;
  tot(2) = 0.0;
  tot(3) = 0.0;
  for (idx l = 1; l <= p; ++l) {
    tot(3) = tot(3) + cor(l, l);
    weight(l, 1) = cor(l, l);
    weight(l, 2) = cor(l, l) * cor(l, l);
  }
}

template <class P>
void agrega5_with(const double* corp, idx p, idx r, std::int32_t* merge, double* nodes,
                  double* coef, double* weightp, double* totp, ListWork* work,
                  Team* team) noexcept {
  // The working matrix: a copy of cor for the general storage; for the
  // symmetric one, room for the columns merges write, by column and in
  // panels (pages no merge writes are never touched), and the list
  // positions beside cor.
  Scratch<std::int32_t> handlebuf(p + 1), slotbuf(p);
  Scratch<double> variancebuf(p + 1);
  Scratch<std::int64_t> agebuf(p + 1);
  const Mat<const double> cor(corp, p, p);
  set_up(cor, p, Mat<double>(weightp, r, 2), Vec<double>(totp, 3));
  // A matrix that is symmetric bit for bit stays so under both updates.
  if (bitwise_symmetric(best_isa(), corp, p)) {
    using Matrix = SymmetricMatrix<P>;
    Scratch<P> positions(checked_count(p, p), zeroed);
    Matrix w(cor, positions.data(), handlebuf.data(), slotbuf.data(), variancebuf.data(),
             agebuf.data());
    agglomerate<Matrix, P>(w, p, r, merge, nodes, coef, weightp, totp, handlebuf.data(),
                           slotbuf.data(), work, team);
  } else {
    using Matrix = GeneralMatrix<P>;
    Scratch<double> wbuf(checked_count(p, p));
    const Mat<double> wmat(wbuf.data(), p, p);
    for (idx j = 1; j <= p; ++j) {
      for (idx i = 1; i <= p; ++i) wmat(i, j) = cor(i, j);
    }
    Matrix w(wmat, handlebuf.data(), slotbuf.data());
    agglomerate<Matrix, P>(w, p, r, merge, nodes, coef, weightp, totp, handlebuf.data(),
                           slotbuf.data(), work, team);
  }
}

// p < 2 or r outside p+1..2p-1: the rules need two clusters to start and
// a node number that exists.
bool refused(std::int32_t p, std::int32_t r) noexcept {
  return p < 2 || r <= p || static_cast<std::int64_t>(r) > 2 * static_cast<std::int64_t>(p) - 1;
}

// Either width of list position, as the capacity needs; the counts go to
// `work` when it is not null.
void agrega5_counting(const double* cor, std::int32_t p, std::int32_t r, std::int32_t* merge,
                      double* nodes, double* coef, double* weight, double* tot,
                      ListWork* work, Team* team) noexcept {
  if (refused(p, r)) return;
  const idx np = p;
  // Positions run to p(p-1)/2 and the partner table holds positions.
  if (np * (np - 1) / 2 <= std::numeric_limits<std::int32_t>::max()) {
    agrega5_with<std::int32_t>(cor, np, r, merge, nodes, coef, weight, tot, work, team);
  } else {
    agrega5_with<std::int64_t>(cor, np, r, merge, nodes, coef, weight, tot, work, team);
  }
}

}  // namespace

void agrega5(const double* cor, std::int32_t p, std::int32_t r, std::int32_t* merge, double* nodes,
             double* coef, double* weight, double* tot, Team* team) noexcept {
  agrega5_counting(cor, p, r, merge, nodes, coef, weight, tot, nullptr, team);
}

void agrega5_counted(const double* cor, std::int32_t p, std::int32_t r, std::int32_t* merge,
                     double* nodes, double* coef, double* weight, double* tot,
                     ListWork& work) noexcept {
  agrega5_counting(cor, p, r, merge, nodes, coef, weight, tot, &work, nullptr);
}

void agrega5_wide(const double* cor, std::int32_t p, std::int32_t r, std::int32_t* merge,
                  double* nodes, double* coef, double* weight, double* tot) noexcept {
  if (refused(p, r)) return;
  agrega5_with<std::int64_t>(cor, p, r, merge, nodes, coef, weight, tot, nullptr, nullptr);
}

}  // namespace mv::hierarchy

extern "C" void agrega5_(const double* cor, const int32_t* p, const int32_t* r, int32_t* merge,
                         double* nodes, double* coef, double* weight, double* tot) noexcept {
  const mv::FpEnvironment fp_environment;
  mv::hierarchy::agrega5(cor, *p, *r, merge, nodes, coef, weight, tot);
}
