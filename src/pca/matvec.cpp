#include "pca/matvec.hpp"

#include "frame/kernel.hpp"

namespace mv::pca {
namespace {

// ---- y += a x: lanes run down the rows of a column --------------------------

// Rows j0 .. j0 + R*W - 1 (0-based), R vectors of W lanes held in registers
// while the whole row strip is swept column by column.
// order: columns 0..ncol-1 ascending onto the entry value of each y(j)
template <class V, int R>
[[gnu::always_inline]] inline void add_ax_rows(const double* a, idx nrow, idx ncol, const double* x,
                                               double* y, idx j0) noexcept {
  constexpr int w = width<V>;
  V acc[R];
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) acc[r] = load<V>(y + j0 + r * w);
  for (idx k = 0; k < ncol; ++k) {
    const V xk = splat<V>(x[k]);
    const double* col = a + j0 + k * nrow;
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) acc[r] = acc[r] + load<V>(col + r * w) * xk;
  }
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) store<V>(y + j0 + r * w, acc[r]);
}

// Strips of R vectors, then the remaining whole vectors together, then the
// last rows as independent scalar accumulators.
template <class V, int R>
[[gnu::always_inline]] inline void add_ax_body(const double* a, idx nrow, idx ncol, const double* x,
                                               double* y) noexcept {
  constexpr idx w = width<V>;
  idx j = 0;
  for (; j + R * w <= nrow; j += R * w) add_ax_rows<V, R>(a, nrow, ncol, x, y, j);
  const idx vectors = (nrow - j) / w;
  upto<R - 1>(vectors, [&](auto k) [[gnu::always_inline]] {
    add_ax_rows<V, decltype(k)::value>(a, nrow, ncol, x, y, j);
  });
  j += vectors * w;
  upto<w - 1>(nrow - j, [&](auto k) [[gnu::always_inline]] {
    add_ax_rows<double, decltype(k)::value>(a, nrow, ncol, x, y, j);
  });
}

// ---- y += a'x: lanes run across columns -------------------------------------

// The W x W tile of products p[c][i] = a(j0+i, k0+c) * x(j0+i) is formed with
// contiguous loads down each column, then transposed (frame/kernel.hpp) so
// that row i of the tile lies across the lanes.

// Columns k0 .. k0 + R*W - 1 (0-based), R vectors of W lanes.
// order: rows 0..nrow-1 ascending onto the entry value of each y(k)
template <class V, int R>
[[gnu::always_inline]] inline void add_atx_cols(const double* a, idx nrow, const double* x,
                                                double* y, idx k0) noexcept {
  constexpr int w = width<V>;
  V acc[R];
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) acc[r] = load<V>(y + k0 + r * w);
  idx j = 0;
  for (; j + w <= nrow; j += w) {
    const V xs = load<V>(x + j);
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      V p[w];
#pragma GCC unroll 8
      for (int c = 0; c < w; ++c) p[c] = load<V>(a + j + (k0 + r * w + c) * nrow) * xs;
      transpose<V>(p);
#pragma GCC unroll 8
      for (int i = 0; i < w; ++i) acc[r] = acc[r] + p[i];
    }
  }
  if constexpr (w > 1) {
    for (; j < nrow; ++j) {
      const V xj = splat<V>(x[j]);
#pragma GCC unroll 8
      for (int r = 0; r < R; ++r) {
        V row;
#pragma GCC unroll 8
        for (int c = 0; c < w; ++c) row[c] = a[j + (k0 + r * w + c) * nrow];
        acc[r] = acc[r] + row * xj;
      }
    }
  }
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) store<V>(y + k0 + r * w, acc[r]);
}

// Groups of R vectors of columns, then the remaining whole vectors together,
// then the last columns as independent scalar accumulators.
template <class V, int R>
[[gnu::always_inline]] inline void add_atx_body(const double* a, idx nrow, idx ncol,
                                                const double* x, double* y) noexcept {
  constexpr idx w = width<V>;
  idx k = 0;
  for (; k + R * w <= ncol; k += R * w) add_atx_cols<V, R>(a, nrow, x, y, k);
  const idx vectors = (ncol - k) / w;
  upto<R - 1>(vectors, [&](auto c) [[gnu::always_inline]] {
    add_atx_cols<V, decltype(c)::value>(a, nrow, x, y, k);
  });
  k += vectors * w;
  upto<w - 1>(ncol - k, [&](auto c) [[gnu::always_inline]] {
    add_atx_cols<double, decltype(c)::value>(a, nrow, x, y, k);
  });
}

}  // namespace

void add_ax_ref(const double* a, idx nrow, idx ncol, const double* x, double* y) noexcept {
  for (idx j = 0; j < nrow; ++j) {
    double s = y[j];
    for (idx k = 0; k < ncol; ++k) s = s + a[j + k * nrow] * x[k];
    y[j] = s;
  }
}

void add_ax_baseline(const double* a, idx nrow, idx ncol, const double* x, double* y) noexcept {
  add_ax_body<lanes<2>, 4>(a, nrow, ncol, x, y);
}

[[gnu::target("avx2")]] void add_ax_avx2(const double* a, idx nrow, idx ncol, const double* x,
                                         double* y) noexcept {
  add_ax_body<lanes<4>, 4>(a, nrow, ncol, x, y);
}

[[gnu::target("avx512f")]] void add_ax_avx512f(const double* a, idx nrow, idx ncol, const double* x,
                                               double* y) noexcept {
  add_ax_body<lanes<8>, 8>(a, nrow, ncol, x, y);
}

void add_ax(Isa isa, const double* a, idx nrow, idx ncol, const double* x, double* y) noexcept {
  dispatch(isa, add_ax_baseline, add_ax_avx2, add_ax_avx512f, a, nrow, ncol, x, y);
}

void add_atx_ref(const double* a, idx nrow, idx ncol, const double* x, double* y) noexcept {
  for (idx k = 0; k < ncol; ++k) {
    double s = y[k];
    for (idx j = 0; j < nrow; ++j) s = s + a[j + k * nrow] * x[j];
    y[k] = s;
  }
}

void add_atx_baseline(const double* a, idx nrow, idx ncol, const double* x, double* y) noexcept {
  add_atx_body<lanes<2>, 2>(a, nrow, ncol, x, y);
}

[[gnu::target("avx2")]] void add_atx_avx2(const double* a, idx nrow, idx ncol, const double* x,
                                          double* y) noexcept {
  add_atx_body<lanes<4>, 4>(a, nrow, ncol, x, y);
}

// The transposed tile is written for two and four lanes only, so the
// AVX-512 variant is the four-lane body again, compiled for AVX-512 (wider
// registers to hold more accumulators, no wider lanes).
[[gnu::target("avx512f")]] void add_atx_avx512f(const double* a, idx nrow, idx ncol,
                                                const double* x, double* y) noexcept {
  add_atx_body<lanes<4>, 4>(a, nrow, ncol, x, y);
}

void add_atx(Isa isa, const double* a, idx nrow, idx ncol, const double* x, double* y) noexcept {
  dispatch(isa, add_atx_baseline, add_atx_avx2, add_atx_avx512f, a, nrow, ncol, x, y);
}

}  // namespace mv::pca
