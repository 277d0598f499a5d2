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
//   slot -> handle map, with no data moved, and every value is read down a
//   column. Both updates keep such a matrix symmetric bit for bit, and
//   their formulas read only entries the update has not yet changed, so
//   computing each new entry once and writing it to both triangles gives
//   what recalculcov1 and recalculcov2 give.
#pragma once

#include <cstdint>

#include "frame/views.hpp"
#include "hierarchy/recalculcov1.hpp"
#include "hierarchy/recalculcov2.hpp"

namespace mv::hierarchy {

class GeneralMatrix {
 public:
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
  // handle(s) is the handle of slot s; the caller keeps it current.
  SymmetricMatrix(Mat<double> w, const std::int32_t* handle) noexcept : w_(w), handle_(handle) {}

  double var(idx s) const noexcept { return w_(h(s), h(s)); }
  double upper(idx i, idx j) const noexcept { return w_(h(j), h(i)); }
  double toward(idx k, idx a) const noexcept { return w_(h(k), h(a)); }

  // The new variance from the old entries first, then every other active
  // slot's covariance (slot b is about to leave and is skipped): one value,
  // written down the new cluster's column and across its row.
  void merge(idx a, idx b, double c1, double c2, idx m) noexcept {
    const idx ha = h(a), hb = h(b);
    double* col_a = w_.col(ha);
    const double* col_b = w_.col(hb);
    w_(ha, ha) = ((c2 * c2) * w_(hb, hb) + (c1 * c1) * w_(ha, ha)) + ((c1 + c1) * c2) * w_(ha, hb);
    for (idx k = 1; k <= m; ++k) {
      if (k == a || k == b) continue;
      const idx hk = h(k);
      const double v = col_b[hk - 1] * c2 + col_a[hk - 1] * c1;
      col_a[hk - 1] = v;
      w_(ha, hk) = v;
    }
  }
  void move(idx /*b*/, idx /*m*/) noexcept {}

 private:
  idx h(idx s) const noexcept { return handle_[s]; }

  Mat<double> w_;
  const std::int32_t* handle_;
};

}  // namespace mv::hierarchy
