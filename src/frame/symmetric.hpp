// Square matrices that hold one triangle's worth of sums: copying one
// triangle onto the other, and asking whether a matrix is its own
// transpose to the last bit.
#pragma once

#include "frame/frame.hpp"
#include "frame/kernel.hpp"

namespace mv {

// a(k, j) = a(j, k) for every j < k: the n x n column-major matrix a (leading
// dimension lda) gets its strict lower triangle from its upper one. Only the
// lower triangle is written. A routine that sums a'b for j <= k only relies
// on a(k, j) * b(j) and a(j, k) * b(j) taking the same products: IEEE
// multiplication is commutative, so the copy has the bits the sum would have
// had (a NaN's payload aside).
//
// mirror_upper_rows makes that copy for rows lo .. hi-1 (1-based) of the
// lower triangle only, which only they write (row k holds k - 1 entries),
// so that threads can take rows apart. The columns go in tiles, so that the
// reads across the upper triangle's columns come from lines the previous
// column of the tile just read.
inline void mirror_upper_rows(double* a, idx lda, idx lo, idx hi) noexcept {
  constexpr idx tile = 64;
  for (idx j0 = 1; j0 + 1 < hi; j0 += tile) {
    const idx j1 = j0 + tile < hi - 1 ? j0 + tile : hi - 1;
    for (idx j = j0; j < j1; ++j) {
      double* const lower = a + (j - 1) * lda;
      for (idx k = lo > j + 1 ? lo : j + 1; k < hi; ++k) lower[k - 1] = a[(j - 1) + (k - 1) * lda];
    }
  }
}
inline void mirror_upper(double* a, idx n, idx lda) noexcept { mirror_upper_rows(a, lda, 1, n + 1); }

// t(x, y) = t(y, x) for every x < y of the leading m x m block of the
// column-major table t (leading dimension ld): the strict upper triangle gets
// the lower one's entries, whatever their type. Square tiles keep the reads
// of one row segment and the writes of one column segment in cache together,
// which matters once the table is far larger than the cache.
template <class T>
inline void mirror_lower_tiled(T* t, idx m, idx ld) noexcept {
  constexpr idx tile = 64;
  for (idx y0 = 0; y0 < m; y0 += tile) {
    const idx y1 = y0 + tile < m ? y0 + tile : m;
    for (idx x0 = 0; x0 <= y0; x0 += tile) {
      const idx x1 = x0 + tile < m ? x0 + tile : m;
      for (idx y = y0; y < y1; ++y) {
        const idx x_end = x1 < y ? x1 : y;
        for (idx x = x0; x < x_end; ++x) t[x + y * ld] = t[y + x * ld];
      }
    }
  }
}

// True when the n x n column-major matrix a (leading dimension n) equals its
// transpose bit for bit, signs of zeros and NaN payloads included.
//
// The `_ref` version compares every entry above the diagonal with its mirror
// one at a time. The others compare W x W blocks in SIMD lanes: W columns of
// a block above the diagonal against its mirror block, transposed in
// registers (pure data movement, so every bit passes), walked in square
// tiles so that the mirror columns' lines stay in the first-level cache while
// the tile's columns pass; the diagonal blocks and the rows past the last
// whole block go one entry at a time. Variants per instruction set as in
// frame/kernel.hpp; bitwise_symmetric runs the variant for `isa`.
bool bitwise_symmetric_ref(const double* a, idx n) noexcept;
bool bitwise_symmetric_baseline(const double* a, idx n) noexcept;
bool bitwise_symmetric_avx2(const double* a, idx n) noexcept;
bool bitwise_symmetric_avx512f(const double* a, idx n) noexcept;
bool bitwise_symmetric(Isa isa, const double* a, idx n) noexcept;

}  // namespace mv
