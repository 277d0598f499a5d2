// The agglomeration's working covariance matrix, seen through its active
// slots 1..m: the variances and covariances of the current clusters' latent
// variables, the update after a merge, and the move of the last slot into
// the slot a merge freed; and, beside them, the candidate list's position
// of every live pair.
//
// Two storages give the same values, bit for bit:
// - GeneralMatrix keeps slot s in row and column s and runs the exported
//   updates literally (recalculcov1, recalculcov2): any square matrix;
// - SymmetricMatrix, for a matrix equal to its transpose bit for bit, keeps
//   each cluster in the row and column of its handle, which never changes
//   while the cluster is current. Moving a slot is then a change of the
//   slot -> handle map, with no data moved. Both updates keep such a matrix
//   symmetric bit for bit, and their formulas read only entries the update
//   has not yet changed, so computing each new entry once gives what
//   recalculcov1 and recalculcov2 give; it is computed once and stored in
//   the new cluster's column (and a copy in its panel, see place()).
//
// Whether a storage is stable, kStable, is the one fact the agglomeration's
// two paths differ by: a stable storage gives a live pair's entries as they
// were when the pair was listed, so the candidate list keeps only each
// pair's loss and the merge recomputes the rest from the entries. The
// steps that depend on it are the storages' own, under the same names: a
// rebuild's two passes (rebuild_losses and each_loss, rebuild_keep), the
// values of the pair a merge takes (taken), the merge itself with the
// removal of both clusters' positions (merge), and the new cluster's pairs
// (new_pairs, new_pair, link_new).
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

#include "frame/kernel.hpp"
#include "frame/scratch.hpp"
#include "frame/symmetric.hpp"
#include "frame/threads.hpp"
#include "frame/views.hpp"
#include "hierarchy/candidate_list.hpp"
#include "hierarchy/pair_losses.hpp"
#include "hierarchy/recalculcov1.hpp"
#include "hierarchy/recalculcov2.hpp"

namespace mv::hierarchy {

// Pairs of slots a rebuild evaluates on one thread before splitting the work.
inline constexpr idx kParallelPairs = 1 << 14;

// A rebuild's first pass as every storage can make it: the loss of every
// pair of slots i < j <= m, pair (i, j) at its place in slot order among
// the list's positions (threads take rows i, each writing its own
// positions). var[i] is the variance of slot i.
template <class Matrix, class List>
void put_losses(List& list, const Matrix& w, const double* var, idx m, int split) noexcept {
  parallel_for(w.team(), m - 1, split, [&](idx row) {
    const idx i = row + 1;
    const idx before = (i - 1) * (2 * m - i) / 2;  // pairs of the rows above i
    const double vi = var[i];
    for (idx j = i + 1; j <= m; ++j)
      list.put_loss(before + (j - i), pair_loss(vi, var[j], w.upper(i, j)));
  });
}

// The losses put_losses() left in the list, as one run in slot order:
// f(losses, count).
template <class List, class F>
void each_listed_loss(const List& list, idx m, F f) noexcept {
  f(list.losses(), m * (m - 1) / 2);
}

// Its keeping pass: the pairs whose loss is within the threshold, in slot
// order, moved down to positions 1, 2, ... with the clusters named
// name(i), name(j). Returns how many.
template <class List, class Name>
idx keep_within(List& list, idx m, double threshold, Name name) noexcept {
  idx kept = 0, q = 0;
  for (idx i = 1; i < m; ++i) {
    for (idx j = i + 1; j <= m; ++j) {
      q = q + 1;
      const double l2 = list.l2(q);
      if (l2 > threshold) continue;
      kept = kept + 1;
      list.put_pair(kept, l2, name(i), name(j));
    }
  }
  return kept;
}

// Slot s in row and column s of a copy of the matrix; the list positions in
// a handle x handle table, symmetric, holding the live position of every
// pair of handles and 0 elsewhere (live pairs never share both clusters):
// the partners of a cluster are one column, read in memory order. Only
// entries between current clusters are kept so: a merged cluster's handle
// that does not go on is retired, its row is skipped from then on, and the
// entries that name it in other columns -- one scattered store each -- are
// never cleared.
template <class P>
class GeneralMatrix {
 public:
  // A pair's entries may change while its position is live (moving the last
  // slot copies column m into both the row and the column of slot b, which
  // differ for a matrix that is not symmetric), so the list keeps the
  // values it computed.
  static constexpr bool kStable = false;

  // handle[s] is the handle of slot s and slot_of[h - 1] the slot of handle
  // h, both kept current by the caller.
  GeneralMatrix(Mat<double> w, const std::int32_t* handle, const std::int32_t* slot_of) noexcept
      : w_(w),
        n_(w.rows),
        partners_(n_ * n_, zeroed),
        retired_(n_),
        partner_of_(2 * n_ + 1),
        handle_(handle),
        slot_of_(slot_of) {
    for (idx t = 0; t < n_; ++t) retired_.data()[t] = 0;
  }

  // The running threads the splits go to, if the caller has them (none:
  // each split starts and joins its own).
  void use_team(Team* team) noexcept { team_ = team; }
  Team* team() const noexcept { return team_; }

  double var(idx s) const noexcept { return w_(s, s); }
  // W(i, j) of slots i < j, as a rebuild reads it: row i, column j.
  double upper(idx i, idx j) const noexcept { return w_(i, j); }
  // W(k, a), as an insertion reads it for the new cluster's slot a.
  double toward(idx k, idx a) const noexcept { return w_(k, a); }

  // A rebuild's first pass, into the list (see put_losses).
  template <class List>
  void rebuild_losses(List& list, Isa /*isa*/, const double* var, idx m, int split) noexcept {
    put_losses(list, *this, var, m, split);
  }
  // The losses of that pass in slot order, f(run, count) for runs of them:
  // the list's.
  template <class List, class F>
  void each_loss(const List& list, Isa /*isa*/, const double* /*var*/, idx m, int /*split*/,
                 F f) const noexcept {
    each_listed_loss(list, m, f);
  }
  // The keeping pass over the losses rebuild_losses() gave: the kept pairs, by
  // slot, get their values from a second evaluation, in parallel, and their
  // handles, then become the list and go into the table. Returns how many.
  template <class List>
  idx rebuild_keep(List& list, Isa /*isa*/, const double* var, idx m, double threshold,
                   int threads) noexcept {
    const idx kept = keep_within(list, m, threshold, [](idx s) { return s; });
    if (kept == 0) return 0;
    constexpr idx chunk = 4096;
    const Mat<double> w = w_;
    const std::int32_t* const handle = handle_;
    parallel_for(team_, (kept + chunk - 1) / chunk, kept >= kParallelPairs ? threads : 1,
                 [&](idx c) {
      const idx last = (c + 1) * chunk < kept ? (c + 1) * chunk : kept;
      for (idx k = c * chunk + 1; k <= last; ++k) {
        const idx i = list.first(k), j = list.second(k);
        list.put(k, pair_values(var[i], var[j], w(i, j)), handle[i], handle[j]);
      }
    });
    list.reset(kept);
    for (idx q = 1; q <= kept; ++q) link(list.first(q), list.second(q), static_cast<P>(q));
    return kept;
  }

  // The values of the pair at list position q, slots a and b: the list's.
  template <class List>
  PairValues taken(const List& list, idx q, idx /*a*/, idx /*b*/) const noexcept {
    return list.values(q);
  }

  // Slot a takes c1 X(a) + c2 X(b). The list partners of both merged
  // clusters are flagged, flag[k - 1] bit 1 for a partner of a's cluster,
  // bit 2 for one of b's (0 for a and b), and their positions go to
  // `removed`; returns how many. The second cluster's handle is retired;
  // the first goes on as the new cluster, so its column is cleared here
  // and its entries in the partners' columns by link_new, unless a new
  // pair with the same partner overwrites them.
  idx merge(idx a, idx b, double c1, double c2, idx /*m*/, std::int32_t* flag,
            idx* removed) noexcept {
    recalculcov1(w_.base, static_cast<std::int32_t>(w_.rows), static_cast<std::int32_t>(a),
                 static_cast<std::int32_t>(b), c1, c2);
    const idx ha = handle_[a], hb = handle_[b];
    const std::int32_t* const slot_of = slot_of_;
    idx* const partners = partner_of_.data();
    const idx of_a = partners_of(ha, partners, removed);
    const idx count = of_a + partners_of(hb, partners + of_a, removed + of_a);
    for (idx k = 0; k < of_a; ++k) flag[slot_of[partners[k] - 1] - 1] = 1;
    for (idx k = of_a; k < count; ++k) flag[slot_of[partners[k] - 1] - 1] |= 2;
    flag[a - 1] = 0;
    flag[b - 1] = 0;
    retired_.data()[hb - 1] = 1;
    P* const column_a = partners_.data() + (ha - 1) * n_;
    for (idx k = 0; k < of_a; ++k) column_a[partners[k] - 1] = 0;
    return count;
  }

  // Before the insertions of a merge's new pairs, for the flagged slots
  // slots[0..count): nothing to prepare, each pair is evaluated whole.
  void new_pairs(Isa /*isa*/, const std::int32_t* /*slots*/, idx /*count*/, idx /*a*/) noexcept {}
  // The values of the pair of the new cluster of slot a with slot k, the
  // i-th flagged slot.
  PairValues new_pair(idx /*i*/, idx k, idx a) const noexcept {
    return pair_values(var(k), var(a), toward(k, a));
  }
  // The pair of the new cluster, handle ha, with the cluster of handle hk
  // went to list position q, or to none (q = 0); f is the flag merge() gave
  // hk's slot.
  void link_new(idx ha, idx hk, idx q, std::int32_t f) noexcept {
    if (q != 0) {
      link(hk, ha, static_cast<P>(q));
    } else if ((f & 1) != 0) {
      partners_.data()[(ha - 1) + (hk - 1) * n_] = 0;
    }
  }

  // Slot b takes the variable of slot m, the last active one.
  void move(idx b, idx m) noexcept {
    recalculcov2(w_.base, static_cast<std::int32_t>(w_.rows), static_cast<std::int32_t>(b),
                 static_cast<std::int32_t>(m));
  }

 private:
  Team* team_ = nullptr;
  void link(idx x, idx y, P q) noexcept {
    partners_.data()[(x - 1) + (y - 1) * n_] = q;
    partners_.data()[(y - 1) + (x - 1) * n_] = q;
  }

  // Appends to partner and position the partner handle and the position of
  // every live position holding handle h, partners in handle order, and
  // returns how many. Without a branch per entry: whether an entry is a
  // partner follows no pattern the processor could predict.
  idx partners_of(idx h, idx* partner, idx* position) const noexcept {
    const P* col = partners_.data() + (h - 1) * n_;
    const std::uint8_t* retired = retired_.data();
    idx n = 0;
    for (idx t = 0; t < n_; ++t) {
      partner[n] = t + 1;
      position[n] = col[t];
      n += static_cast<idx>((col[t] != 0) & (retired[t] == 0));
    }
    return n;
  }

  Mat<double> w_;
  idx n_;
  Scratch<P> partners_;
  Scratch<std::uint8_t> retired_;
  // The partners of the two merged clusters, a merge's scratch.
  Scratch<idx> partner_of_;
  const std::int32_t* handle_;
  const std::int32_t* slot_of_;
};

// Each pair's covariance and list position are kept at the pair's place:
// the column of its newer cluster (the one a merge wrote last), at the row
// of the older one. Cor's own columns serve the pairs of two leaves, whose
// positions a rebuild writes on both sides. Each merge writes one new
// column, whole and in memory order, and nothing else in the matrix.
//
// A merge reads both merged clusters' entries with every other current
// cluster. Those of an older partner are down the merged cluster's own
// column; those of a newer partner sit in the partner's column, one cache
// line each at the merged cluster's row, at addresses the hardware cannot
// guess. So every new column is written a second time, into panels: the
// columns of kPanel consecutive merges side by side, row by row, so that a
// row of a panel is the covariances (and positions) of one cluster with
// kPanel clusters born one after the other. A merge then reads the newer
// partners' entries a panel row at a time, one line for up to kPanel of
// them, and skips the panels whose clusters have all merged since. A
// panel's covariances are copied from its kPanel columns once its last
// cluster is born, each row a whole line written once (written lane by
// lane as each column was, every line took kPanel partial writes, one per
// merge, between which the list's scattered work pushed it out of cache);
// until then its newer partners' entries are read from their columns. Its
// positions are cleared as a block when it opens, so a new cluster's
// positions there are 0 until its pairs are linked. A panel none of whose
// clusters is current any more is never read again and serves a later one.
//
// The position at a pair's place is its live position, or 0 when it has
// none. A pair's place changes only when one of its clusters merges, and
// that merge takes every pair of both clusters out of the list; the new
// cluster's column is then written whole (its panel column holds positions
// 0 from the panel's opening, covariances from the panel's completion),
// and its new pairs go in by insertion. A place that a pair has left keeps
// its old position, but no pair of current clusters reads it again: it is
// in a retired cluster's column or row, in a column no longer cor's, or in
// a column older than the pair's other cluster, which must merge -- writing
// its column afresh -- before that place is the pair's again.
template <class P>
class SymmetricMatrix {
 public:
  // A pair's entries stay as they are until one of its clusters merges:
  // its covariance and variances are rewritten only then, and nothing moves.
  static constexpr bool kStable = true;
  // Merges per panel: one cache line of covariances per panel row.
  static constexpr idx kPanel = 8;
  // Pairs per run of leaf losses on one thread (see leaf_loss_runs()).
  static constexpr idx kRunPairs = idx{1} << 15;

  // cor is bitwise symmetric and is only read; the merged columns are
  // written one at a time, the column of each handle a merge gives a new
  // cluster, into room of their own; positions has room for p x p and is
  // zero. handle[s] is the handle of slot s and slot_of[h - 1] the slot of
  // handle h, both kept current by the caller; variance and age have room
  // for handles 1..p and keep each handle's variance (the diagonal, read
  // without touching a matrix) and the merge that last wrote its column, 0
  // while it is cor's.
  SymmetricMatrix(Mat<const double> cor, P* positions, const std::int32_t* handle,
                  const std::int32_t* slot_of, double* variance, std::int64_t* age) noexcept
      : cor_(cor),
        n_(cor.rows),
        columns_(n_ / 2 + 2),
        w_(checked_count(columns_, n_)),
        column_of_(n_ + 1),
        free_(columns_),
        current_(n_),
        panels_((n_ - 1 + kPanel - 1) / kPanel),
        panel_values_(checked_count(panels_ * kPanel, n_)),
        panel_positions_(checked_count(panels_ * kPanel, n_)),
        panel_room_(panels_),
        panel_live_(panels_),
        free_panels_(panels_),
        born_(panels_ * kPanel + 1),
        newer_values_(2 * (n_ + 1)),
        newer_positions_(2 * (n_ + 1)),
        new_var_(n_),
        new_cov_(n_),
        new_loss_(n_),
        positions_(positions),
        handle_(handle),
        slot_of_(slot_of),
        variance_(variance),
        age_(age) {
    for (idx h = 1; h <= n_; ++h) {
      variance_[h] = cor(h, h);
      age_[h] = 0;
      current_.data()[h - 1] = static_cast<std::int32_t>(h);
    }
    // Taken from the top: column 0 first, and a column given back is the
    // next taken, so the merges keep writing the same warm pages. Panels
    // likewise.
    for (idx c = 0; c < columns_; ++c)
      free_.data()[c] = static_cast<std::int32_t>(columns_ - 1 - c);
    nfree_ = columns_;
    for (idx u = 0; u < panels_; ++u)
      free_panels_.data()[u] = static_cast<std::int32_t>(panels_ - 1 - u);
    nfree_panels_ = panels_;
    for (idx t = 0; t <= panels_ * kPanel; ++t) born_.data()[t] = 0;
  }

  // The running threads the splits go to, if the caller has them (none:
  // each split starts and joins its own).
  void use_team(Team* team) noexcept { team_ = team; }
  Team* team() const noexcept { return team_; }

  double var(idx s) const noexcept { return variance_[h(s)]; }
  double upper(idx i, idx j) const noexcept { return *place(h(i), h(j)); }
  double toward(idx k, idx a) const noexcept { return *place(h(a), h(k)); }

  // A rebuild's first pass. After the first merge, into the list (see
  // put_losses). Before it nothing is stored: the pairs are those of the
  // leaves, whose losses each_loss() and the keeping pass evaluate afresh,
  // run by run, from cor and the variances (leaf_loss_runs()). Storing all
  // p(p-1)/2 of them would take p(p-1)/2 doubles of fresh memory, a
  // quarter of the agglomeration's, whose first touch costs more than a
  // second evaluation: the losses are the same pure function of the same
  // entries, so both passes see the same bits.
  template <class List>
  void rebuild_losses(List& list, Isa /*isa*/, const double* var, idx m, int split) noexcept {
    if (clock_ != 0) put_losses(list, *this, var, m, split);
  }
  // The losses of that pass in slot order, f(run, count) for runs of them.
  template <class List, class F>
  void each_loss(const List& list, Isa isa, const double* var, idx m, int split, F f) noexcept {
    if (clock_ != 0) {
      each_listed_loss(list, m, f);
      return;
    }
    leaf_loss_runs(
        isa, var, m, split,
        [&](const double* run, idx /*first*/, idx /*end*/, idx count) { f(run, count); });
  }
  // The keeping pass: the kept pairs become the list, named by handle, and
  // their positions go beside their covariances. Before the first merge the
  // handles are the slots, and each pair's position, 0 for a pair not kept,
  // is written into column i of the leaf positions as the pass goes (a
  // mirror later would overwrite merged columns), and the block is
  // mirrored once it is done. Returns how many are kept.
  template <class List>
  idx rebuild_keep(List& list, Isa isa, const double* var, idx m, double threshold,
                   int threads) noexcept {
    if (clock_ == 0) {
      const int split = m * (m - 1) / 2 >= kParallelPairs ? threads : 1;
      idx kept = 0;
      leaf_loss_runs(isa, var, m, split, [&](const double* run, idx first, idx end, idx /*count*/) {
        kept = list.keep_in_order(run, first, end, m, threshold, positions_, n_, kept);
      });
      if (kept > 0) {
        list.reset(kept);
        mirror_lower_tiled(positions_, m, n_);
      }
      return kept;
    }
    const idx kept = keep_within(list, m, threshold, [&](idx s) { return h(s); });
    if (kept > 0) {
      list.reset(kept);
      for (idx q = 1; q <= kept; ++q) set_position(list.first(q), list.second(q), q);
    }
    return kept;
  }

  // The values of the pair at list position q, slots a and b, recomputed
  // from its entries, which are those it was listed with.
  template <class List>
  PairValues taken(const List& /*list*/, idx /*q*/, idx a, idx b) const noexcept {
    return pair_values(var(a), var(b), upper(a, b));
  }

  // Before the insertions of a merge's new pairs, for the flagged slots
  // slots[0..count): their losses with the new cluster of slot a, side by
  // side in lanes (the list keeps only the loss).
  void new_pairs(Isa isa, const std::int32_t* slots, idx count, idx a) noexcept {
    double* const new_var = new_var_.data();
    double* const new_cov = new_cov_.data();
    for (idx i = 0; i < count; ++i) {
      const idx k = slots[i];
      new_var[i] = var(k);
      new_cov[i] = toward(k, a);
    }
    pair_losses_from(isa, new_var, var(a), new_cov, count, new_loss_.data());
  }
  // The pair of the new cluster of slot a with slot k, the i-th flagged
  // slot: its loss, the other values left to the merge that may take it.
  PairValues new_pair(idx i, idx /*k*/, idx /*a*/) const noexcept {
    constexpr double none = std::numeric_limits<double>::quiet_NaN();
    return PairValues{none, new_loss_.data()[i], none, none};
  }
  // The pair of the new cluster, handle ha, with the cluster of handle hk
  // went to list position q, or to none (q = 0).
  void link_new(idx ha, idx hk, idx q, std::int32_t /*f*/) noexcept {
    if (q == 0) return;
    positions_[(hk - 1) + (ha - 1) * n_] = static_cast<P>(q);
    *panel_position(age_[ha], hk) = static_cast<P>(q);
  }

  // The new variance from the old entries first, then every other active
  // slot's covariance (slot b is about to leave and is skipped), written
  // down the new cluster's column only: that column is now the newest.
  // Reading the two merged clusters' entries gives their list positions
  // too: flag[k - 1] gets bit 1 when slot k had a live pair with a, bit 2 with
  // b (0 for a and b), and `removed` every live position of either cluster,
  // the merged pair's own included (some twice); returns how many.
  idx merge(idx a, idx b, double c1, double c2, idx m, std::int32_t* flag, idx* removed) noexcept {
    const idx ha = h(a), hb = h(b);
    const std::int64_t age_a = age_[ha], age_b = age_[hb];
    const double vab = *place(ha, hb);
    const double vaa = variance_[ha], vbb = variance_[hb];
    idx n = 0;
    {
      const bool a_newer = age_a >= age_b;
      const idx col = a_newer ? ha : hb, row = a_newer ? hb : ha;
      removed[n] = positions_[(row - 1) + (col - 1) * n_];
      n += static_cast<idx>(removed[n] != 0);
    }
    // The entries with clusters newer than a merged one, from the panels.
    double* const newer_a = newer_values_.data();
    double* const newer_b = newer_a + (n_ + 1);
    P* const newer_qa = newer_positions_.data();
    P* const newer_qb = newer_qa + (n_ + 1);
    gather_newer(ha, age_a, newer_a, newer_qa);
    gather_newer(hb, age_b, newer_b, newer_qb);

    // Merged clusters hold disjoint sets of at least two variables, so at
    // most p/2 of them are current, plus the one being written: the room
    // for columns is bounded by that, and a retired cluster's column serves
    // the next merge.
    const std::int32_t column = free_.data()[--nfree_];
    double* col_new = w_.data() + static_cast<idx>(column) * n_;
    const double* col_a = own_column(ha);
    const double* col_b = own_column(hb);
    P* pos_a = positions_ + (ha - 1) * n_;
    const P* pos_b = positions_ + (hb - 1) * n_;
    // The new cluster's panel: opened, its positions all 0, by the first
    // merge of its kPanel.
    const std::int64_t born = clock_ + 1;
    const idx panel = (born - 1) / kPanel, lane = (born - 1) % kPanel;
    if (lane == 0) {
      const idx room = free_panels_.data()[--nfree_panels_];
      panel_room_.data()[panel] = static_cast<std::int32_t>(room);
      panel_live_.data()[panel] = 0;
      std::memset(panel_positions_.data() + room * n_ * kPanel, 0,
                  static_cast<std::size_t>(n_ * kPanel) * sizeof(P));
    }
    // The other clusters in handle order: every column is read and written
    // in memory order.
    const std::int32_t* const current = current_.data();
    for (idx i = 0; i < m; ++i) {
      const idx hk = current[i];
      if (hk == ha || hk == hb) continue;
      const std::int64_t age_k = age_[hk];
      const bool ka = age_k > age_a, kb = age_k > age_b;
      const double xa = ka ? newer_a[hk] : col_a[hk - 1];
      const double xb = kb ? newer_b[hk] : col_b[hk - 1];
      const idx qa = ka ? newer_qa[hk] : pos_a[hk - 1];
      const idx qb = kb ? newer_qb[hk] : pos_b[hk - 1];
      flag[slot_of_[hk - 1] - 1] = static_cast<std::int32_t>((qa != 0) | ((qb != 0) << 1));
      removed[n] = qa;
      n += static_cast<idx>(qa != 0);
      removed[n] = qb;
      n += static_cast<idx>(qb != 0);
      const double x = xb * c2 + xa * c1;
      col_new[hk - 1] = x;
      pos_a[hk - 1] = 0;
    }
    flag[a - 1] = 0;
    flag[b - 1] = 0;
    variance_[ha] = ((c2 * c2) * vbb + (c1 * c1) * vaa) + ((c1 + c1) * c2) * vab;

    // The second handle retires; both old clusters leave their columns and
    // panels, the new one is born.
    std::int32_t* const cur = current_.data();
    idx at = 0;
    while (cur[at] != hb) ++at;
    for (; at + 1 < m; ++at) cur[at] = cur[at + 1];
    born_.data()[born] = static_cast<std::int32_t>(ha);
    panel_live_.data()[panel] += 1;
    leave(age_a);
    leave(age_b);
    if (age_a != 0) free_.data()[nfree_++] = column_of_.data()[ha];
    if (age_b != 0) free_.data()[nfree_++] = column_of_.data()[hb];
    column_of_.data()[ha] = column;
    clock_ = born;
    age_[ha] = born;
    if (lane == kPanel - 1) fill_panel(panel);
    return n;
  }
  void move(idx /*b*/, idx /*m*/) noexcept {}

 private:
  Team* team_ = nullptr;
  idx h(idx s) const noexcept { return handle_[s]; }

  // Before the first merge: the losses of the pairs of slots i < j <= m in
  // slot order, a run of whole rows at a time (pair (i, j) is cor(j, i), so
  // a row reads a run of cor's column i and of the variances, evaluated
  // side by side, the rows on `split` threads), each run handed to
  // f(run, first_row, end_row, count) before the next is evaluated into
  // the same room. A run is kept small enough to stay in cache.
  template <class F>
  void leaf_loss_runs(Isa isa, const double* var, idx m, int split, F f) noexcept {
    const idx room = kRunPairs * (split > 1 ? 4 * split : 1);
    double* const run = run_.reserve(room + m);
    const double* const cor = cor_.base;
    const idx n = n_;
    for (idx first = 1; first < m;) {
      idx end = first + 1, count = m - first;
      while (end < m && count + (m - end) <= room) {
        count += m - end;
        ++end;
      }
      parallel_for(team_, end - first, split, [&](idx row) {
        const idx i = first + row;
        const idx before = (i - first) * (2 * m - i - first + 1) / 2;  // rows first..i-1
        hierarchy::pair_losses(isa, var[i], var + i + 1, cor + (i - 1) * n + i, m - i,
                               run + before);
      });
      f(static_cast<const double*>(run), first, end, count);
      first = end;
    }
  }

  // Records list position q for the live pair of handles x and y.
  void set_position(idx x, idx y, idx q) noexcept {
    const bool x_newer = age_[x] >= age_[y];
    const idx col = x_newer ? x : y, row = x_newer ? y : x;
    positions_[(row - 1) + (col - 1) * n_] = static_cast<P>(q);
    if (age_[col] == 0) {
      positions_[(col - 1) + (row - 1) * n_] = static_cast<P>(q);
    } else {
      *panel_position(age_[col], row) = static_cast<P>(q);
    }
  }

  // Where the covariance of handles x and y is kept: the column written
  // last, x's when it is at least as new as y's (at the start both hold
  // it). A column no merge has written is still cor's, which is read where
  // it stands rather than copied; a merged column sits in whichever room
  // column it was given. Written as selections rather than branches: which
  // column is newer changes from one entry to the next without a pattern.
  const double* place(idx x, idx y) const noexcept {
    const std::int64_t ax = age_[x], ay = age_[y];
    const bool x_newer = ax >= ay;
    const idx col = x_newer ? x : y, row = x_newer ? y : x;
    return own_column(col) + (row - 1);
  }
  const double* own_column(idx x) const noexcept {
    return age_[x] == 0 ? cor_.base + (x - 1) * n_ : w_.data() + column_of_.data()[x] * n_;
  }
  // The panel entry of the cluster born at merge `born` at row `row`.
  P* panel_position(std::int64_t born, idx row) noexcept {
    const idx panel = (born - 1) / kPanel, lane = (born - 1) % kPanel;
    return panel_positions_.data() + (panel_room_.data()[panel] * n_ + (row - 1)) * kPanel + lane;
  }

  // For every current cluster born after `since` (the merge that wrote
  // handle x's column), its covariance and position with x into
  // values[handle] and positions[handle]; other entries are left as they
  // are, or written with values no one reads (a slot whose cluster has
  // merged writes entry 0, one born before x is never read as newer).
  void gather_newer(idx x, std::int64_t since, double* values, P* positions) const noexcept {
    if (clock_ == 0) return;
    const idx first = since / kPanel, last = (clock_ - 1) / kPanel;
    const std::int32_t* const born = born_.data();
    const std::int32_t* const live = panel_live_.data();
    const std::int32_t* const room = panel_room_.data();
    // The last panel while some of its merges are still to come.
    const idx open = clock_ % kPanel != 0 ? last : -1;
    // Each panel row is one line in a different panel, so the lines are
    // asked for a few panels ahead.
    constexpr idx ahead = 8;
    for (idx j = first; j <= last; ++j) {
      if (j + ahead <= last && live[j + ahead] != 0) {
        const idx next = (room[j + ahead] * n_ + (x - 1)) * kPanel;
        __builtin_prefetch(panel_values_.data() + next);
        __builtin_prefetch(panel_positions_.data() + next);
      }
      if (live[j] == 0) continue;
      const idx at = (room[j] * n_ + (x - 1)) * kPanel;
      const double* pv = panel_values_.data() + at;
      const P* pq = panel_positions_.data() + at;
      const std::int32_t* bj = born + j * kPanel + 1;
      if (j == open) {
        // Not yet filled: the covariances from the columns.
        for (idx s = 0; s < kPanel; ++s) {
          if (bj[s] == 0) continue;
          values[bj[s]] = own_column(bj[s])[x - 1];
          positions[bj[s]] = pq[s];
        }
        continue;
      }
      for (idx s = 0; s < kPanel; ++s) {
        values[bj[s]] = pv[s];
        positions[bj[s]] = pq[s];
      }
    }
  }

  // Copies the columns of panel j's clusters into its rows once all kPanel
  // are born. The lane of a cluster no longer current is never read; it
  // copies another lane's column (every row of a column room is readable,
  // whatever it holds). Each row is one whole line, stored past the cache:
  // the panel is read later, a line now and then, and the stores would
  // otherwise first read every line they overwrite.
  static_assert(kPanel % 2 == 0, "rows are stored two lanes at a time");
  void fill_panel(idx j) noexcept {
    const std::int32_t* const bj = born_.data() + j * kPanel + 1;
    const double* col[kPanel];
    const double* any = nullptr;
    for (idx s = 0; s < kPanel; ++s) {
      col[s] = bj[s] != 0 ? own_column(bj[s]) : nullptr;
      if (any == nullptr) any = col[s];
    }
    // The panel's last cluster was just born, so at least it is current.
    for (idx s = 0; s < kPanel; ++s) {
      if (col[s] == nullptr) col[s] = any;
    }
    double* const pv = panel_values_.data() + panel_room_.data()[j] * n_ * kPanel;
    for (idx row = 0; row < n_; ++row) {
      double* const line = pv + row * kPanel;
      for (idx s = 0; s < kPanel; s += 2) {
        const lanes<2> pair = {col[s][row], col[s + 1][row]};
        stream<lanes<2>>(line + s, pair);
      }
    }
    stream_fence();
  }

  // The cluster born at merge `born` (0: a leaf) is no longer current.
  void leave(std::int64_t born) noexcept {
    if (born == 0) return;
    born_.data()[born] = 0;
    const idx panel = (born - 1) / kPanel;
    if (--panel_live_.data()[panel] == 0) {
      free_panels_.data()[nfree_panels_++] = panel_room_.data()[panel];
    }
  }

  Mat<const double> cor_;
  idx n_;
  idx columns_;
  Scratch<double> w_;
  Scratch<std::int32_t> column_of_, free_;
  idx nfree_ = 0;
  // The handles of the current clusters in increasing order, m of them.
  Scratch<std::int32_t> current_;
  // Panel u holds, for rows 1..p, kPanel doubles (and positions): the
  // entries of the clusters born at merges kPanel j + 1 .. kPanel (j + 1)
  // for the panel j it serves (panel_room), of which panel_live are still
  // current; born[t] is the handle of the cluster born at merge t while it
  // is current, 0 otherwise.
  idx panels_;
  Scratch<double> panel_values_;
  Scratch<P> panel_positions_;
  Scratch<std::int32_t> panel_room_, panel_live_, free_panels_;
  idx nfree_panels_ = 0;
  Scratch<std::int32_t> born_;
  // Scratch for the two merged clusters' entries with newer clusters.
  Scratch<double> newer_values_;
  Scratch<P> newer_positions_;
  // A merge's new pairs: each partner's variance and covariance with the
  // new cluster, and the pair's loss.
  Scratch<double> new_var_, new_cov_, new_loss_;
  // A run of leaf losses.
  Scratch<double> run_;
  P* positions_;
  const std::int32_t* handle_;
  const std::int32_t* slot_of_;
  double* variance_;
  std::int64_t* age_;
  std::int64_t clock_ = 0;
};

}  // namespace mv::hierarchy
