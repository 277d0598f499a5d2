// The agglomeration's working covariance matrix, seen through its active
// slots 1..m: the variances and covariances of the current clusters' latent
// variables, the update after a merge, and the move of the last slot into
// the slot a merge freed.
//
// Two storages give the same values, bit for bit:
// - GeneralMatrix keeps slot s in row and column s and runs the exported
//   updates literally (recalculcov1, recalculcov2): any square matrix;
// - SymmetricMatrix, for a matrix equal to its transpose bit for bit, keeps
//   each cluster in the row and column of its handle, which never changes
//   while the cluster is current. Moving a slot is then a change of the
//   slot -> handle map, with no data moved. It also keeps the candidate
//   list's position of every live pair. Both updates keep such a matrix
//   symmetric bit for bit, and their formulas read only entries the update
//   has not yet changed, so computing each new entry once gives what
//   recalculcov1 and recalculcov2 give; it is stored once, in the new
//   cluster's column (see entry()).
#pragma once

#include <cstdint>

#include "frame/scratch.hpp"
#include "frame/symmetric.hpp"
#include "frame/views.hpp"
#include "hierarchy/huge_pages.hpp"
#include "hierarchy/recalculcov1.hpp"
#include "hierarchy/recalculcov2.hpp"

namespace mv::hierarchy {

class GeneralMatrix {
 public:
  // A pair's entries may change while its position is live (moving the last
  // slot copies column m into both the row and the column of slot b, which
  // differ for a matrix that is not symmetric), so the list keeps the
  // values it computed.
  static constexpr bool kStable = false;

  explicit GeneralMatrix(Mat<double> w) noexcept : w_(w) {}

  double var(idx s) const noexcept { return w_(s, s); }
  // W(i, j) of slots i < j, as a rebuild reads it: row i, column j.
  double upper(idx i, idx j) const noexcept { return w_(i, j); }
  // W(k, a), as an insertion reads it for the new cluster's slot a.
  double toward(idx k, idx a) const noexcept { return w_(k, a); }

  // Slot a takes c1 X(a) + c2 X(b).
  void merge(idx a, idx b, double c1, double c2, idx /*m*/) noexcept {
    recalculcov1(w_.base, static_cast<std::int32_t>(w_.rows), static_cast<std::int32_t>(a),
                 static_cast<std::int32_t>(b), c1, c2);
  }
  // Slot b takes the variable of slot m, the last active one.
  void move(idx b, idx m) noexcept {
    recalculcov2(w_.base, static_cast<std::int32_t>(w_.rows), static_cast<std::int32_t>(b),
                 static_cast<std::int32_t>(m));
  }

 private:
  Mat<double> w_;
};

// The list position of every live pair is kept at the pair's place, the
// same row and column as its covariance, in a handle x handle table that is
// zero at the start: a merge reads the covariances of both merged clusters
// with every other cluster anyway, and finds their list positions at the
// same places, so no separate partner table is scanned or kept symmetric.
// (Storing each position in the covariance's own cache line would double
// the merged columns' size; measured, that cost what it saved.)
//
// The position at a pair's place is its live position, or 0 when it has
// none. A pair's place changes only when one of its clusters merges, and
// that merge takes every pair of both clusters out of the list; the new
// cluster's column is then written whole, positions 0, and its new pairs
// go in by insertion. A place that a pair has left keeps its old position,
// but no pair of current clusters reads it again: it is in a retired
// cluster's column or row, in a column no longer cor's, or in a column
// older than the pair's other cluster, which must merge -- writing its
// column afresh -- before that place is the pair's again. Pairs of two
// clusters still cor's keep their position in both halves of the table, as
// each is read from its own column.
template <class P>
class SymmetricMatrix {
 public:
  // A pair's entries stay as they are until one of its clusters merges:
  // its covariance and variances are rewritten only then, and nothing moves.
  static constexpr bool kStable = true;

  // cor is bitwise symmetric and is only read; the merged columns are
  // written one at a time, the column of each handle a merge gives a new
  // cluster, into room of their own; positions has room for p x p and is
  // zero. handle(s) is the handle of slot s, kept current by the caller;
  // variance and age have room for handles 1..p and keep each handle's
  // variance (the diagonal, read without touching a matrix) and the merge
  // that last wrote its column, 0 while it is cor's.
  SymmetricMatrix(Mat<const double> cor, P* positions, const std::int32_t* handle, double* variance,
                  std::int64_t* age) noexcept
      : cor_(cor),
        columns_(cor.rows / 2 + 2),
        w_(checked_count(columns_, cor.rows)),
        column_of_(cor.rows + 1),
        free_(columns_),
        positions_(positions),
        n_(cor.rows),
        handle_(handle),
        variance_(variance),
        age_(age) {
    advise_huge_pages(w_.data(), static_cast<std::size_t>(w_.size()) * sizeof(double));
    for (idx h = 1; h <= n_; ++h) {
      variance_[h] = cor(h, h);
      age_[h] = 0;
    }
    // Taken from the top: column 0 first, and a column given back is the
    // next taken, so the merges keep writing the same warm pages.
    for (idx c = 0; c < columns_; ++c)
      free_.data()[c] = static_cast<std::int32_t>(columns_ - 1 - c);
    nfree_ = columns_;
  }

  // Room for `count` doubles, count <= p(p-1)/2, that the caller may use
  // until the first merge.
  double* spare(idx /*count*/) noexcept { return w_.data(); }

  double var(idx s) const noexcept { return variance_[h(s)]; }
  double upper(idx i, idx j) const noexcept { return value(place(h(i), h(j))); }
  double toward(idx k, idx a) const noexcept { return value(place(h(a), h(k))); }

  // No merge has written a column yet: the handles are still the slots.
  bool pristine() const noexcept { return clock_ == 0; }

  // Records list position q for the live pair of handles x and y. A
  // rebuild that goes in slot order while the matrix is pristine (ordered)
  // writes only column x, x < y, and mirrors the block afterwards
  // (mirror()); a mirror later would overwrite merged columns.
  void set_position(idx x, idx y, idx q, bool ordered) noexcept {
    const Place at = place(x, y);
    positions_[at.offset] = static_cast<P>(q);
    if (!ordered && at.col_age == 0) positions_[(x - 1) + (y - 1) * n_] = static_cast<P>(q);
  }
  // Entry (x, y) of the leaf positions takes entry (y, x) for x < y <= m,
  // in square tiles.
  void mirror(idx m) noexcept { mirror_lower_tiled(positions_, m, n_); }
  // The new cluster of slot a, joined from a and b, is pair partner of
  // slot k at list position q.
  void link_new(idx a, idx k, idx q) noexcept {
    positions_[(h(k) - 1) + (h(a) - 1) * n_] = static_cast<P>(q);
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
    const Place ab = place(ha, hb);
    const double vab = value(ab);
    const double vaa = variance_[ha], vbb = variance_[hb];
    idx n = 0;
    removed[n] = positions_[ab.offset];
    n += static_cast<idx>(removed[n] != 0);
    // Merged clusters hold disjoint sets of at least two variables, so at
    // most p/2 of them are current, plus the one being written: the room
    // for columns is bounded by that, and a retired cluster's column serves
    // the next merge.
    const std::int32_t column = free_.data()[--nfree_];
    double* col_a = w_.data() + static_cast<idx>(column) * n_;
    P* pos_a = positions_ + (ha - 1) * n_;
    // A third of these entries, once most clusters are merged ones, sit in
    // a newer cluster's column: one cache line each, at addresses the
    // hardware cannot guess, so they are requested a few slots ahead.
    constexpr idx ahead = 16;
    for (idx k = 1; k <= m; ++k) {
      if (k + ahead <= m) {
        const idx next = h(k + ahead);
        prefetch(place(hb, next));
        prefetch(place(ha, next));
      }
      if (k == a || k == b) {
        flag[k - 1] = 0;
        continue;
      }
      const idx hk = h(k);
      const Place kb = place(hb, hk), ka = place(ha, hk);
      const double xb = value(kb), xa = value(ka);
      const idx qb = positions_[kb.offset], qa = positions_[ka.offset];
      flag[k - 1] = static_cast<std::int32_t>((qa != 0) | ((qb != 0) << 1));
      removed[n] = qa;
      n += static_cast<idx>(qa != 0);
      removed[n] = qb;
      n += static_cast<idx>(qb != 0);
      col_a[hk - 1] = xb * c2 + xa * c1;
      pos_a[hk - 1] = 0;
    }
    variance_[ha] = ((c2 * c2) * vbb + (c1 * c1) * vaa) + ((c1 + c1) * c2) * vab;
    if (age_[ha] != 0) free_.data()[nfree_++] = column_of_.data()[ha];
    if (age_[hb] != 0) free_.data()[nfree_++] = column_of_.data()[hb];
    column_of_.data()[ha] = column;
    clock_ = clock_ + 1;
    age_[ha] = clock_;
    return n;
  }
  void move(idx /*b*/, idx /*m*/) noexcept {}

 private:
  idx h(idx s) const noexcept { return handle_[s]; }

  // Where the pair of handles x and y is kept. The matrix starts symmetric
  // and each merge rewrites one column, so the pair's current value sits in
  // the column written last: x's when it is at least as new as y's (and at
  // the start both hold it). Only the new column is written, never the
  // row: the row would be p scattered stores per merge. A column no merge
  // has written is still cor's, which is read where it stands rather than
  // copied.
  // Written as selections rather than branches: which column is newer
  // changes from one entry to the next without a pattern.
  // A merged column sits in whichever room column it was given; positions
  // stay in the handle's own column.
  struct Place {
    idx offset;
    std::int64_t col_age;
    const double* value;
  };
  Place place(idx x, idx y) const noexcept {
    const std::int64_t ax = age_[x], ay = age_[y];
    const bool x_newer = ax >= ay;
    const idx col = x_newer ? x : y, row = x_newer ? y : x;
    const std::int64_t age = x_newer ? ax : ay;
    const double* base =
        age == 0 ? cor_.base + (col - 1) * n_ : w_.data() + column_of_.data()[col] * n_;
    return Place{(row - 1) + (col - 1) * n_, age, base + (row - 1)};
  }
  static double value(Place at) noexcept { return *at.value; }
  void prefetch(Place at) const noexcept {
    __builtin_prefetch(at.value);
    __builtin_prefetch(positions_ + at.offset);
  }

  Mat<const double> cor_;
  idx columns_;
  Scratch<double> w_;
  Scratch<std::int32_t> column_of_, free_;
  idx nfree_ = 0;
  P* positions_;
  idx n_;
  const std::int32_t* handle_;
  double* variance_;
  std::int64_t* age_;
  std::int64_t clock_ = 0;
};

}  // namespace mv::hierarchy
