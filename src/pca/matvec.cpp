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


// ---- y += a x over the packed lower triangle -------------------------------

// The hardware's own prefetch does not run far enough ahead of a panel read
// this fast: without this a product over the packed triangle waits on memory
// and computes in turn (10-12 GB/s against a 20 GB/s stream at 4096
// variables; bench/bench_quality.cpp, BM_product). Asks for the block of
// rows eight blocks below the one at row r of the panel's tile.
[[gnu::always_inline]] inline void prefetch_ahead(const double* tile, idx r, idx n) noexcept {
  constexpr idx blocks_ahead = 8;
  constexpr idx block = packed_rows * packed_panel;
  if (r + (blocks_ahead + 1) * packed_rows > n) return;
#pragma GCC unroll 16
  for (int line = 0; line < static_cast<int>(block); line += 8)
    __builtin_prefetch(tile + blocks_ahead * block + line);
}

// Rows below a full panel's diagonal square, one block of packed_rows rows at
// a time, in pieces of W rows. Each piece reads the panel's 16 column
// vectors once and uses them twice: lanes across rows for the axpy (y(r) +=
// a(r,c) x(c), c ascending), and, transposed W x W at a time, lanes across
// the panel's columns for the dot products (y(c) += a(r,c) x(r), r
// ascending), whose accumulators stay in registers down the whole panel.
//
// Measured on an AMD EPYC with AVX-512, one thread (BM_product), this shape
// was the fastest of those tried, all with the same bits: two panels walked together over the rows below both (twice the dot
// chains, one 32-term axpy chain per row), two blocks of rows per step
// (two axpy chains side by side), the four-lane body compiled for AVX-512,
// and the axpy and dot of each eight columns issued together all ran
// slower, up to half as long again on triangles that sit in L3. Leaving the
// transposes out altogether (wrong sums, for timing only) gained no more
// than a fifth, so the shuffles are not what holds the kernel back.
// order: for every output, columns (axpy) or rows (dot) ascending
template <class V>
[[gnu::always_inline]] inline void add_sym_panel_below(const double* tile, idx c0, idx n,
                                                       const double* x, double* y) noexcept {
  constexpr int w = width<V>;
  constexpr int groups = static_cast<int>(packed_panel) / w;
  constexpr int pieces = static_cast<int>(packed_rows) / w;
  constexpr idx block = packed_rows * packed_panel;
  V acc[groups];
#pragma GCC unroll 8
  for (int g = 0; g < groups; ++g) acc[g] = load<V>(y + c0 + g * w);
  // x(c0..c0+15), each repeated across a vector, kept in memory: held in
  // registers they would crowd out the column vectors, and spread again
  // from one register each time they cost a shuffle per column per block.
  double spread[packed_panel * w];
  for (idx c = 0; c < packed_panel; ++c) store<V>(spread + c * w, splat<V>(x[c0 + c]));
  idx r = c0 + packed_panel;
  for (; r + packed_rows <= n; r += packed_rows, tile += block) {
    prefetch_ahead(tile, r, n);
#pragma GCC unroll 8
    for (int piece = 0; piece < pieces; ++piece) {
      const double* t = tile + piece * w;
      V col[packed_panel];
#pragma GCC unroll 16
      for (int c = 0; c < packed_panel; ++c) col[c] = load<V>(t + c * packed_rows);
      V yv = load<V>(y + r + piece * w);
#pragma GCC unroll 16
      for (int c = 0; c < packed_panel; ++c) yv = yv + col[c] * load<V>(spread + c * w);
      store<V>(y + r + piece * w, yv);
      const V xv = load<V>(x + r + piece * w);
#pragma GCC unroll 8
      for (int g = 0; g < groups; ++g) {
        V q[w];
#pragma GCC unroll 8
        for (int i = 0; i < w; ++i) q[i] = col[g * w + i] * xv;
        transpose<V>(q);
#pragma GCC unroll 8
        for (int i = 0; i < w; ++i) acc[g] = acc[g] + q[i];
      }
    }
  }
#pragma GCC unroll 8
  for (int g = 0; g < groups; ++g) store<V>(y + c0 + g * w, acc[g]);
  // The last rows, fewer than a block: one row at a time.
  for (idx i = 0; r < n; ++r, ++i) {
    double s = y[r];
    for (idx c = 0; c < packed_panel; ++c) s = s + tile[c * packed_rows + i] * x[c0 + c];
    y[r] = s;
    for (idx c = 0; c < packed_panel; ++c) y[c0 + c] = y[c0 + c] + tile[c * packed_rows + i] * x[r];
  }
}

// Panel by panel: the diagonal square first, one column at a time (y(c0+c)
// takes its diagonal term and then the square's rows below it, which take
// term c0+c in turn), then the rows below.
template <class V>
[[gnu::always_inline]] inline void add_sym_packed_body(const double* packed, idx n,
                                                       const double* x, double* y) noexcept {
  const double* panel = packed;
  for (idx c0 = 0; c0 < n; c0 += packed_panel) {
    const idx b = n - c0 < packed_panel ? n - c0 : packed_panel;
    const idx rows = packed_panel_rows(n, c0);
    auto at = [&](idx i, idx c) { return panel[packed_in_panel(b, i, c)]; };  // i < b
    for (idx c = 0; c < b; ++c) {
      double s = y[c0 + c] + at(c, c) * x[c0 + c];
      for (idx i = c + 1; i < b; ++i) {
        const double e = at(i, c);
        y[c0 + i] = y[c0 + i] + e * x[c0 + c];
        s = s + e * x[c0 + i];
      }
      y[c0 + c] = s;
    }
    if (b == packed_panel) {
      add_sym_panel_below<V>(panel + packed_panel * packed_panel, c0, n, x, y);
    }
    panel += rows * b;
  }
}


// ---- several products over the packed lower triangle ------------------------

// The add_sym_packed_body walk again, for H unmasked products (0 or 1, the
// first) and M masked ones side by side. Each product's outputs take their
// terms in the same order as there; a masked term is skipped by keeping the
// accumulator (select), so a skipped term leaves every bit as it was.
template <bool H>
[[gnu::always_inline]] inline bool masked_product(int t) noexcept {
  return !H || t > 0;
}

// A masked product whose labels all equal one of two values, first or the
// other: a row matches a column exactly when both equal first or neither
// does, so one bit per row and per column says which terms are kept.
struct TwoLabels {
  bool two = false;
  double first = 0.0;
};

// Whether every label of the product equals one of two values (a NaN equals
// none, so a product holding one is not such a product).
inline TwoLabels two_labels(const double* label, idx n) noexcept {
  TwoLabels t;
  if (n == 0) return t;
  t.first = label[0];
  double other = t.first;
  bool seen = false, ok = true;
  for (idx i = 0; i < n; ++i) {
    const double l = label[i];
    if (l == t.first) continue;
    if (!seen) {
      other = l;
      seen = true;
    }
    ok &= l == other;
  }
  t.two = ok && label[0] == label[0] && other == other;
  return t;
}

template <class V, bool H, int M>
[[gnu::always_inline]] inline void add_sym_many_below(const double* tile, idx c0, idx n,
                                                      const PackedProduct* pr,
                                                      const TwoLabels* twos) noexcept {
  constexpr int count = (H ? 1 : 0) + M;
  constexpr int w = width<V>;
  constexpr int groups = static_cast<int>(packed_panel) / w;
  constexpr int pieces = static_cast<int>(packed_rows) / w;
  constexpr idx block = packed_rows * packed_panel;
  V acc[count][groups];
  V label_cols[count][groups];
  // x(c0..c0+15) and the labels of those columns, each repeated across a
  // vector (see add_sym_panel_below).
  double spread[count][packed_panel * w];
  double label_spread[count][packed_panel * w];
#pragma GCC unroll 4
  for (int t = 0; t < count; ++t) {
#pragma GCC unroll 8
    for (int g = 0; g < groups; ++g) {
      acc[t][g] = load<V>(pr[t].y + c0 + g * w);
      if (masked_product<H>(t)) label_cols[t][g] = load<V>(pr[t].label + c0 + g * w);
    }
    for (idx c = 0; c < packed_panel; ++c) {
      store<V>(spread[t] + c * w, splat<V>(pr[t].x[c0 + c]));
      if (masked_product<H>(t)) store<V>(label_spread[t] + c * w, splat<V>(pr[t].label[c0 + c]));
    }
  }
  // Where a panel's columns all carry one label, a piece of rows that all
  // carry it too takes every term of that product, and one whose rows all
  // carry other labels takes none: only mixed pieces need the selects. (A
  // cluster nested in a larger one mostly fills whole tiles.)
  bool panel_uniform[count];
  double panel_label[count];
  // Two labels: bit c of the panel's columns' word is set where column c0+c
  // carries the first label (see TwoLabels), and a piece's rows get theirs
  // from one comparison. The axpy terms of column c then keep either the
  // rows with the first label or the others, two masks made once per piece
  // and chosen by a branch that goes the same way for every piece of the
  // panel, instead of a label read and compared term by term. (The dot
  // terms keep their comparison: their choice changes from row to row.)
  bool by_bits[count];
  unsigned column_bits[count];
#pragma GCC unroll 4
  for (int t = 0; t < count; ++t) {
    by_bits[t] = has_lane_bits<V> && masked_product<H>(t) && twos[t].two;
    column_bits[t] = 0;
    if (!by_bits[t]) continue;
    for (idx c = 0; c < packed_panel; ++c)
      column_bits[t] |= static_cast<unsigned>(pr[t].label[c0 + c] == twos[t].first) << c;
  }
#pragma GCC unroll 4
  for (int t = 0; t < count; ++t) {
    panel_uniform[t] = false;
    if (!masked_product<H>(t)) continue;
    panel_label[t] = pr[t].label[c0];
    bool same = true;
    for (idx c = 1; c < packed_panel; ++c) same &= pr[t].label[c0 + c] == panel_label[t];
    panel_uniform[t] = same;
  }
  idx r = c0 + packed_panel;
  for (; r + packed_rows <= n; r += packed_rows, tile += block) {
    prefetch_ahead(tile, r, n);
#pragma GCC unroll 8
    for (int piece = 0; piece < pieces; ++piece) {
      const double* tp = tile + piece * w;
      const idx row = r + piece * w;
      // 0: every term, 1: none, 2: term by term.
      int kind[count];
#pragma GCC unroll 4
      for (int t = 0; t < count; ++t) {
        kind[t] = 0;
        if (!masked_product<H>(t)) continue;
        kind[t] = 2;
        if (!panel_uniform[t]) continue;
        int equal = 0;
#pragma GCC unroll 8
        for (int i = 0; i < w; ++i) equal += pr[t].label[row + i] == panel_label[t];
        kind[t] = equal == w ? 0 : equal == 0 ? 1 : 2;
      }
      V yv[count] = {}, rows_label[count] = {};
      unsigned row_bits[count] = {}, other_bits[count] = {};
#pragma GCC unroll 4
      for (int t = 0; t < count; ++t) {
        if (kind[t] == 1) continue;
        yv[t] = load<V>(pr[t].y + row);
        if (kind[t] == 2) rows_label[t] = load<V>(pr[t].label + row);
        if constexpr (has_lane_bits<V>) {
          if (kind[t] == 2 && by_bits[t]) {
            row_bits[t] = lanes_equal<V>(rows_label[t], splat<V>(twos[t].first));
            other_bits[t] = lanes_not<V>(row_bits[t]);
          }
        }
      }
      // The panel's columns w at a time, so that only w column vectors and
      // their transposes are live beside the accumulators: first their axpy
      // terms (each row's chain goes on through the columns in order), then
      // their dot terms.
#pragma GCC unroll 8
      for (int g = 0; g < groups; ++g) {
        V q[w];
#pragma GCC unroll 8
        for (int i = 0; i < w; ++i) q[i] = load<V>(tp + (g * w + i) * packed_rows);
        // Lanes across rows: the axpy terms.
#pragma GCC unroll 4
        for (int t = 0; t < count; ++t) {
          if (kind[t] == 1) continue;
          if (kind[t] == 2) {
            if constexpr (has_lane_bits<V>) {
              if (by_bits[t]) {
                // Rows with column c's label: those with the first label
                // when column c has it, the others when it does not.
#pragma GCC unroll 8
                for (int i = 0; i < w; ++i) {
                  const int c = g * w + i;
                  const V term = q[i] * load<V>(spread[t] + c * w);
                  // The same choice for every piece of the panel.
                  if ((column_bits[t] >> c) & 1u) {
                    yv[t] = add_kept<V>(yv[t], row_bits[t], term);
                  } else {
                    yv[t] = add_kept<V>(yv[t], other_bits[t], term);
                  }
                }
                continue;
              }
            }
#pragma GCC unroll 8
            for (int i = 0; i < w; ++i) {
              const int c = g * w + i;
              const V term = q[i] * load<V>(spread[t] + c * w);
              yv[t] = add_where<V>(yv[t], rows_label[t], load<V>(label_spread[t] + c * w), term);
            }
          } else {
#pragma GCC unroll 8
            for (int i = 0; i < w; ++i) yv[t] = yv[t] + q[i] * load<V>(spread[t] + (g * w + i) * w);
          }
        }
        // Lanes across the panel's columns: the dot terms. The entries are
        // transposed once for every product; entry times x(row) is the same
        // product, operands in the same order, as in add_sym_panel_below.
        transpose<V>(q);
#pragma GCC unroll 4
        for (int t = 0; t < count; ++t) {
          if (kind[t] == 1) continue;
#pragma GCC unroll 8
          for (int i = 0; i < w; ++i) {
            // A vector times a scalar: the scalar spread across the lanes.
            const V term = q[i] * pr[t].x[row + i];
            if (kind[t] == 2) {
              acc[t][g] = add_where<V>(acc[t][g], label_cols[t][g], splat<V>(pr[t].label[row + i]),
                                       term);
            } else {
              acc[t][g] = acc[t][g] + term;
            }
          }
        }
      }
#pragma GCC unroll 4
      for (int t = 0; t < count; ++t) {
        if (kind[t] != 1) store<V>(pr[t].y + row, yv[t]);
      }
    }
  }
#pragma GCC unroll 4
  for (int t = 0; t < count; ++t) {
#pragma GCC unroll 8
    for (int g = 0; g < groups; ++g) store<V>(pr[t].y + c0 + g * w, acc[t][g]);
  }
  // The last rows, fewer than a block: one row at a time.
  for (int t = 0; t < count; ++t) {
    const double* x = pr[t].x;
    double* y = pr[t].y;
    const double* label = masked_product<H>(t) ? pr[t].label : nullptr;
    for (idx rr = r, i = 0; rr < n; ++rr, ++i) {
      double s = y[rr];
      for (idx c = 0; c < packed_panel; ++c) {
        if (label == nullptr || label[rr] == label[c0 + c])
          s = s + tile[c * packed_rows + i] * x[c0 + c];
      }
      y[rr] = s;
      for (idx c = 0; c < packed_panel; ++c) {
        if (label == nullptr || label[rr] == label[c0 + c])
          y[c0 + c] = y[c0 + c] + tile[c * packed_rows + i] * x[rr];
      }
    }
  }
}

template <class V, bool H, int M>
[[gnu::always_inline]] inline void add_sym_many_body(const double* packed, idx n,
                                                     const PackedProduct* pr) noexcept {
  constexpr int count = (H ? 1 : 0) + M;
  TwoLabels twos[count];
  if constexpr (has_lane_bits<V>) {
    for (int t = 0; t < count; ++t) {
      if (masked_product<H>(t)) twos[t] = two_labels(pr[t].label, n);
    }
  }
  const double* panel = packed;
  for (idx c0 = 0; c0 < n; c0 += packed_panel) {
    const idx b = n - c0 < packed_panel ? n - c0 : packed_panel;
    const idx rows = packed_panel_rows(n, c0);
    auto at = [&](idx i, idx c) { return panel[packed_in_panel(b, i, c)]; };  // i < b
    for (int t = 0; t < count; ++t) {
      const double* x = pr[t].x;
      double* y = pr[t].y;
      const double* label = masked_product<H>(t) ? pr[t].label : nullptr;
      for (idx c = 0; c < b; ++c) {
        double s = y[c0 + c] + at(c, c) * x[c0 + c];
        for (idx i = c + 1; i < b; ++i) {
          if (label != nullptr && label[c0 + i] != label[c0 + c]) continue;
          const double e = at(i, c);
          y[c0 + i] = y[c0 + i] + e * x[c0 + c];
          s = s + e * x[c0 + i];
        }
        y[c0 + c] = s;
      }
    }
    if (b == packed_panel) {
      add_sym_many_below<V, H, M>(panel + packed_panel * packed_panel, c0, n, pr, twos);
    }
    panel += rows * b;
  }
}

template <class V>
[[gnu::always_inline]] inline void add_sym_many_any(const double* packed, idx n,
                                                    const PackedProduct* pr, int count) noexcept {
  const bool head = count > 0 && pr[0].label == nullptr;
  switch ((head ? 8 : 0) + count) {
    case 8 + 1:
      return add_sym_many_body<V, true, 0>(packed, n, pr);
    case 8 + 2:
      return add_sym_many_body<V, true, 1>(packed, n, pr);
    case 8 + 3:
      return add_sym_many_body<V, true, 2>(packed, n, pr);
    case 8 + 4:
      return add_sym_many_body<V, true, 3>(packed, n, pr);
    case 1:
      return add_sym_many_body<V, false, 1>(packed, n, pr);
    case 2:
      return add_sym_many_body<V, false, 2>(packed, n, pr);
    case 3:
      return add_sym_many_body<V, false, 3>(packed, n, pr);
    default:
      return;
  }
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

[[MV_X86_TARGET("avx2")]] void add_ax_avx2(const double* a, idx nrow, idx ncol, const double* x,
                                           double* y) noexcept {
  add_ax_body<lanes<4>, 4>(a, nrow, ncol, x, y);
}

[[MV_X86_TARGET("avx512f")]] void add_ax_avx512f(const double* a, idx nrow, idx ncol,
                                                 const double* x, double* y) noexcept {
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

[[MV_X86_TARGET("avx2")]] void add_atx_avx2(const double* a, idx nrow, idx ncol, const double* x,
                                            double* y) noexcept {
  add_atx_body<lanes<4>, 4>(a, nrow, ncol, x, y);
}

// The transposed tile is written for two and four lanes only, so the
// AVX-512 variant is the four-lane body again, compiled for AVX-512 (wider
// registers to hold more accumulators, no wider lanes).
[[MV_X86_TARGET("avx512f")]] void add_atx_avx512f(const double* a, idx nrow, idx ncol,
                                                  const double* x, double* y) noexcept {
  add_atx_body<lanes<4>, 4>(a, nrow, ncol, x, y);
}

void add_atx(Isa isa, const double* a, idx nrow, idx ncol, const double* x, double* y) noexcept {
  dispatch(isa, add_atx_baseline, add_atx_avx2, add_atx_avx512f, a, nrow, ncol, x, y);
}

void add_sym_packed_ref(const double* packed, idx n, const double* x, double* y) noexcept {
  for (idx j = 0; j < n; ++j) {
    double s = y[j];
    for (idx k = 0; k < n; ++k) {
      const double e = k <= j ? packed[packed_offset(n, j, k)] : packed[packed_offset(n, k, j)];
      s = s + e * x[k];
    }
    y[j] = s;
  }
}

void add_sym_packed_baseline(const double* packed, idx n, const double* x, double* y) noexcept {
  add_sym_packed_body<lanes<2>>(packed, n, x, y);
}

[[MV_X86_TARGET("avx2")]] void add_sym_packed_avx2(const double* packed, idx n, const double* x,
                                                   double* y) noexcept {
  add_sym_packed_body<lanes<4>>(packed, n, x, y);
}

[[MV_X86_TARGET("avx512f")]] void add_sym_packed_avx512f(const double* packed, idx n,
                                                         const double* x, double* y) noexcept {
  add_sym_packed_body<lanes<8>>(packed, n, x, y);
}

void add_sym_packed(Isa isa, const double* packed, idx n, const double* x, double* y) noexcept {
  dispatch(isa, add_sym_packed_baseline, add_sym_packed_avx2, add_sym_packed_avx512f, packed, n,
           x, y);
}

void add_sym_packed_many_ref(const double* packed, idx n, const PackedProduct* products,
                             int count) noexcept {
  for (int t = 0; t < count; ++t) {
    const PackedProduct& pr = products[t];
    for (idx j = 0; j < n; ++j) {
      double s = pr.y[j];
      for (idx k = 0; k < n; ++k) {
        if (pr.label != nullptr && pr.label[j] != pr.label[k]) continue;
        const double e = k <= j ? packed[packed_offset(n, j, k)] : packed[packed_offset(n, k, j)];
        s = s + e * pr.x[k];
      }
      pr.y[j] = s;
    }
  }
}

void add_sym_packed_many_baseline(const double* packed, idx n, const PackedProduct* products,
                                  int count) noexcept {
  add_sym_many_any<lanes<2>>(packed, n, products, count);
}

[[MV_X86_TARGET("avx2")]] void add_sym_packed_many_avx2(const double* packed, idx n,
                                                        const PackedProduct* products,
                                                        int count) noexcept {
  add_sym_many_any<lanes<4>>(packed, n, products, count);
}

[[MV_X86_TARGET("avx512f")]] void add_sym_packed_many_avx512f(const double* packed, idx n,
                                                              const PackedProduct* products,
                                                              int count) noexcept {
  add_sym_many_any<lanes<8>>(packed, n, products, count);
}

void add_sym_packed_many(Isa isa, const double* packed, idx n, const PackedProduct* products,
                         int count) noexcept {
  // One plain product alone: the single-product kernel, tuned for it.
  if (count == 1 && products[0].label == nullptr) {
    add_sym_packed(isa, packed, n, products[0].x, products[0].y);
    return;
  }
  dispatch(isa, add_sym_packed_many_baseline, add_sym_packed_many_avx2,
           add_sym_packed_many_avx512f, packed, n, products, count);
}

}  // namespace mv::pca
