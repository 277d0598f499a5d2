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
//   slot -> handle map, with no data moved. Both updates keep such a matrix
//   symmetric bit for bit, and their formulas read only entries the update
//   has not yet changed, so computing each new entry once gives what
//   recalculcov1 and recalculcov2 give; it is stored once, in the new
//   cluster's column (see entry()).
#pragma once

#include <cstdint>

#include "frame/views.hpp"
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

class SymmetricMatrix {
 public:
  // A pair's entries stay as they are until one of its clusters merges:
  // its covariance and variances are rewritten only then, and nothing moves.
  static constexpr bool kStable = true;

  // cor is bitwise symmetric and is only read; w has room for p x p and is
  // written a column at a time, the column of each handle a merge gives a
  // new cluster. handle(s) is the handle of slot s, kept current by the
  // caller; variance and age have room for handles 1..p and keep each
  // handle's variance (the diagonal, read without touching a matrix) and
  // the merge that last wrote its column, 0 while it is cor's.
  SymmetricMatrix(Mat<const double> cor, Mat<double> w, const std::int32_t* handle,
                  double* variance, std::int64_t* age) noexcept
      : cor_(cor), w_(w), handle_(handle), variance_(variance), age_(age) {
    for (idx h = 1; h <= w.rows; ++h) {
      variance_[h] = cor(h, h);
      age_[h] = 0;
    }
  }

  double var(idx s) const noexcept { return variance_[h(s)]; }
  double upper(idx i, idx j) const noexcept { return entry(h(i), h(j)); }
  double toward(idx k, idx a) const noexcept { return entry(h(a), h(k)); }

  // The new variance from the old entries first, then every other active
  // slot's covariance (slot b is about to leave and is skipped), written
  // down the new cluster's column only: that column is now the newest.
  void merge(idx a, idx b, double c1, double c2, idx m) noexcept {
    const idx ha = h(a), hb = h(b);
    const double vab = entry(ha, hb);
    const double vaa = variance_[ha], vbb = variance_[hb];
    double* col_a = w_.col(ha);
    // A third of these entries, once most clusters are merged ones, sit in
    // a newer cluster's column: one cache line each, at addresses the
    // hardware cannot guess, so they are requested a few slots ahead.
    constexpr idx ahead = 16;
    for (idx k = 1; k <= m; ++k) {
      if (k + ahead <= m) {
        const idx next = h(k + ahead);
        __builtin_prefetch(address(hb, next));
        __builtin_prefetch(address(ha, next));
      }
      if (k == a || k == b) continue;
      const idx hk = h(k);
      col_a[hk - 1] = entry(hb, hk) * c2 + entry(ha, hk) * c1;
    }
    variance_[ha] = ((c2 * c2) * vbb + (c1 * c1) * vaa) + ((c1 + c1) * c2) * vab;
    clock_ = clock_ + 1;
    age_[ha] = clock_;
  }
  void move(idx /*b*/, idx /*m*/) noexcept {}

 private:
  idx h(idx s) const noexcept { return handle_[s]; }

  // The covariance of handles x and y. The matrix starts symmetric and each
  // merge rewrites one column, so the pair's current value sits in the
  // column written last: x's when it is at least as new as y's (and at the
  // start both hold it). Only the new column is written, never the row:
  // the row would be p scattered stores per merge. A column no merge has
  // written is still cor's, which is read where it stands rather than
  // copied.
  // Written as selections rather than branches: which column is newer
  // changes from one entry to the next without a pattern.
  double entry(idx x, idx y) const noexcept { return *address(x, y); }
  const double* address(idx x, idx y) const noexcept {
    const bool x_newer = age_[x] >= age_[y];
    const idx col = x_newer ? x : y, row = x_newer ? y : x;
    const double* base = age_[col] == 0 ? cor_.base : w_.base;
    return base + (row - 1) + (col - 1) * w_.rows;
  }

  Mat<const double> cor_;
  Mat<double> w_;
  const std::int32_t* handle_;
  double* variance_;
  std::int64_t* age_;
  std::int64_t clock_ = 0;
};

}  // namespace mv::hierarchy
