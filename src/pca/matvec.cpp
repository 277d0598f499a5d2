#include "pca/matvec.hpp"

#include <cstring>
#include <type_traits>

#include "frame/simd.hpp"

// The lane helpers take and return GCC vectors wider than the baseline ABI's
// registers. They are always inlined into functions compiled for the matching
// target, so no such vector ever crosses a real call.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace mv::pca {
namespace {

// A body is written once over V: either double (one output) or mv::lanes<W>
// (W independent outputs, one per lane). Every lane repeats the scalar
// operation sequence of its own output.
template <class V>
constexpr int width = static_cast<int>(sizeof(V) / sizeof(double));

template <class V>
[[gnu::always_inline]] inline V splat(double s) noexcept {
  if constexpr (std::is_same_v<V, double>) {
    return s;
  } else {
    V x;  // lane by lane: -0 and NaN payloads pass unchanged
#pragma GCC unroll 8
    for (int l = 0; l < width<V>; ++l) x[l] = s;
    return x;
  }
}

template <class V>
[[gnu::always_inline]] inline V load(const double* p) noexcept {
  if constexpr (std::is_same_v<V, double>) {
    return *p;
  } else {
    V x;
    std::memcpy(&x, p, sizeof x);
    return x;
  }
}

template <class V>
[[gnu::always_inline]] inline void store(double* p, const V& x) noexcept {
  std::memcpy(p, &x, sizeof x);
}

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

// add_ax_rows<V, K> for the K in 1..R equal to count (none for count 0).
template <class V, int R>
[[gnu::always_inline]] inline void add_ax_rows_upto(const double* a, idx nrow, idx ncol,
                                                    const double* x, double* y, idx j0,
                                                    idx count) noexcept {
  if constexpr (R >= 1) {
    if (count == R) {
      add_ax_rows<V, R>(a, nrow, ncol, x, y, j0);
    } else {
      add_ax_rows_upto<V, R - 1>(a, nrow, ncol, x, y, j0, count);
    }
  }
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
  add_ax_rows_upto<V, R - 1>(a, nrow, ncol, x, y, j, vectors);
  j += vectors * w;
  add_ax_rows_upto<double, w - 1>(a, nrow, ncol, x, y, j, nrow - j);
}

// ---- y += a'x: lanes run across columns -------------------------------------

// The W x W tile of products p[c][i] = a(j0+i, k0+c) * x(j0+i) is formed with
// contiguous loads down each column, then transposed so that row i of the
// tile lies across the lanes: t[i][c] = p[c][i].
template <class V>
[[gnu::always_inline]] inline void transpose(V (&p)[width<V>]) noexcept {
  if constexpr (width<V> == 1) {
    return;
  } else if constexpr (width<V> == 2) {
    const V r0 = __builtin_shufflevector(p[0], p[1], 0, 2);
    const V r1 = __builtin_shufflevector(p[0], p[1], 1, 3);
    p[0] = r0;
    p[1] = r1;
  } else {
    static_assert(width<V> == 4, "tiles of 2 or 4 lanes");
    const V t0 = __builtin_shufflevector(p[0], p[1], 0, 4, 2, 6);
    const V t1 = __builtin_shufflevector(p[0], p[1], 1, 5, 3, 7);
    const V t2 = __builtin_shufflevector(p[2], p[3], 0, 4, 2, 6);
    const V t3 = __builtin_shufflevector(p[2], p[3], 1, 5, 3, 7);
    p[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    p[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    p[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    p[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
  }
}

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

// add_atx_cols<V, K> for the K in 1..R equal to count (none for count 0).
template <class V, int R>
[[gnu::always_inline]] inline void add_atx_cols_upto(const double* a, idx nrow, const double* x,
                                                     double* y, idx k0, idx count) noexcept {
  if constexpr (R >= 1) {
    if (count == R) {
      add_atx_cols<V, R>(a, nrow, x, y, k0);
    } else {
      add_atx_cols_upto<V, R - 1>(a, nrow, x, y, k0, count);
    }
  }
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
  add_atx_cols_upto<V, R - 1>(a, nrow, x, y, k, vectors);
  k += vectors * w;
  add_atx_cols_upto<double, w - 1>(a, nrow, x, y, k, ncol - k);
}

}  // namespace

Isa best_isa() noexcept {
  if (cpu_has_avx512f()) return Isa::avx512f;
  if (cpu_has_avx2()) return Isa::avx2;
  return Isa::baseline;
}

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
  switch (isa) {
    case Isa::avx512f:
      return add_ax_avx512f(a, nrow, ncol, x, y);
    case Isa::avx2:
      return add_ax_avx2(a, nrow, ncol, x, y);
    case Isa::baseline:
      break;
  }
  add_ax_baseline(a, nrow, ncol, x, y);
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

[[gnu::target("avx512f")]] void add_atx_avx512f(const double* a, idx nrow, idx ncol,
                                                const double* x, double* y) noexcept {
  add_atx_body<lanes<4>, 4>(a, nrow, ncol, x, y);
}

void add_atx(Isa isa, const double* a, idx nrow, idx ncol, const double* x, double* y) noexcept {
  switch (isa) {
    case Isa::avx512f:
      return add_atx_avx512f(a, nrow, ncol, x, y);
    case Isa::avx2:
      return add_atx_avx2(a, nrow, ncol, x, y);
    case Isa::baseline:
      break;
  }
  add_atx_baseline(a, nrow, ncol, x, y);
}

}  // namespace mv::pca
