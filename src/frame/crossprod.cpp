#include "frame/crossprod.hpp"

#include <cstring>

#include "frame/scratch.hpp"
#include "frame/simd.hpp"

namespace mv {
namespace {

// Rows of one pass over a panel. A panel is a block of 2W columns of B
// transposed, so that the 2W values of row j sit side by side and load as two
// vectors; 256 rows keep it in the first-level cache while every tile of A
// columns walks over it. Between passes an entry's accumulator waits in C and
// is taken up again, which leaves its sum exactly as one unbroken loop.
constexpr idx kPanelRows = 256;

constexpr idx min_idx(idx x, idx y) { return x < y ? x : y; }

// Through a reference: returning a wide vector from a function compiled for
// the baseline target would change its calling convention.
template <class V>
[[gnu::always_inline]] inline void load(V& to, const double* from) {
  std::memcpy(&to, from, sizeof to);
}

// Entries (a0 + r, b0 + t), r < RA and t < 2W (0-based), over `rows` rows of
// one panel: lane t of acc[r][h] is entry (a0 + r, b0 + h * W + t).
// order: rows ascending, one accumulator per entry, acc = acc + A * B.
template <class V, int W, int RA>
[[gnu::always_inline]] inline void tile(idx rows, const double* a, idx lda, const double* panel,
                                        double* c, idx incc, idx ldc, idx a0, idx b0, idx bw,
                                        bool upper, bool first_pass) {
  constexpr int BW = 2 * W;
  const auto wanted = [&](int r, int t) { return t < bw && (!upper || a0 + r <= b0 + t); };
  const auto at = [&](int r, int t) -> double& { return c[(a0 + r) * incc + (b0 + t) * ldc]; };

  // The accumulators go through a plain buffer on their way in and out, so
  // that the lane-by-lane picking stays compact and acc lives in registers.
  double buf[RA][BW];
  for (int r = 0; r < RA; ++r) {
    for (int t = 0; t < BW; ++t) buf[r][t] = !first_pass && wanted(r, t) ? at(r, t) : 0.0;
  }
  V acc[RA][2];
#pragma GCC unroll 8
  for (int r = 0; r < RA; ++r) {
    load(acc[r][0], &buf[r][0]);
    load(acc[r][1], &buf[r][W]);
  }

  for (idx j = 0; j < rows; ++j) {
    V lo, hi;
    load(lo, panel + j * BW);
    load(hi, panel + j * BW + W);
#pragma GCC unroll 8
    for (int r = 0; r < RA; ++r) {
      const double x = a[j + r * lda];
      acc[r][0] = acc[r][0] + x * lo;
      acc[r][1] = acc[r][1] + x * hi;
    }
  }

#pragma GCC unroll 8
  for (int r = 0; r < RA; ++r) {
    std::memcpy(&buf[r][0], &acc[r][0], sizeof(V));
    std::memcpy(&buf[r][W], &acc[r][1], sizeof(V));
  }
  for (int r = 0; r < RA; ++r) {
    for (int t = 0; t < BW; ++t) {
      if (wanted(r, t)) at(r, t) = buf[r][t];
    }
  }
}

// The last `left` (< RA) columns of A, one tile of exactly that width.
template <class V, int W, int RA>
[[gnu::always_inline]] inline void tail_tile(int left, idx rows, const double* a, idx lda,
                                             const double* panel, double* c, idx incc, idx ldc,
                                             idx a0, idx b0, idx bw, bool upper, bool first_pass) {
  if constexpr (RA > 1) {
    if (left == RA - 1) {
      tile<V, W, RA - 1>(rows, a, lda, panel, c, incc, ldc, a0, b0, bw, upper, first_pass);
    } else {
      tail_tile<V, W, RA - 1>(left, rows, a, lda, panel, c, incc, ldc, a0, b0, bw, upper,
                              first_pass);
    }
  }
}

// One body for every vector width: lanes across 2W columns of B, tiles of RA
// columns of A broadcast one value at a time.
template <class V, int W, int RA>
[[gnu::always_inline]] inline void blocked(const CrossprodArgs& g) {
  constexpr int BW = 2 * W;
  if (g.ka <= 0 || g.kb <= 0) return;
  const idx n = g.n < 0 ? 0 : g.n;
  const bool upper = g.entries == Entries::upper;
  Scratch<double> panel_block(BW * min_idx(n, kPanelRows));
  double* const panel = panel_block.data();

  for (idx b0 = 0; b0 < g.kb; b0 += BW) {
    const idx bw = min_idx(BW, g.kb - b0);
    const idx a_end = upper ? min_idx(g.ka, b0 + bw) : g.ka;
    idx j0 = 0;
    do {  // at least once, so that n = 0 still writes its zeros
      const idx rows = min_idx(kPanelRows, n - j0);
      for (idx t = 0; t < BW; ++t) {
        if (t < bw) {
          const double* col = g.b + j0 + (b0 + t) * g.ldb;
          for (idx j = 0; j < rows; ++j) panel[j * BW + t] = col[j];
        } else {
          for (idx j = 0; j < rows; ++j) panel[j * BW + t] = 0.0;
        }
      }
      const double* a_rows = g.a + j0;
      const bool first_pass = j0 == 0;
      idx a0 = 0;
      for (; a0 + RA <= a_end; a0 += RA) {
        tile<V, W, RA>(rows, a_rows + a0 * g.lda, g.lda, panel, g.c, g.incc, g.ldc, a0, b0, bw,
                       upper, first_pass);
      }
      if (a0 < a_end) {
        tail_tile<V, W, RA>(static_cast<int>(a_end - a0), rows, a_rows + a0 * g.lda, g.lda,
                            panel, g.c, g.incc, g.ldc, a0, b0, bw, upper, first_pass);
      }
      j0 += rows;
    } while (j0 < n);
  }
}

}  // namespace

void crossprod_ref(const CrossprodArgs& g) noexcept {
  const auto A = [&](idx j, idx a) { return g.a[(j - 1) + (a - 1) * g.lda]; };
  const auto B = [&](idx j, idx b) { return g.b[(j - 1) + (b - 1) * g.ldb]; };
  const auto C = [&](idx a, idx b) -> double& { return g.c[(a - 1) * g.incc + (b - 1) * g.ldc]; };
  for (idx b = 1; b <= g.kb; ++b) {
    const idx a_last = g.entries == Entries::upper ? min_idx(b, g.ka) : g.ka;
    for (idx a = 1; a <= a_last; ++a) {
      double acc = 0.0;
      for (idx j = 1; j <= g.n; ++j) acc = acc + A(j, a) * B(j, b);
      C(a, b) = acc;
    }
  }
}

void crossprod_sse2(const CrossprodArgs& g) noexcept { blocked<lanes<2>, 2, 4>(g); }

[[gnu::target("avx2")]] void crossprod_avx2(const CrossprodArgs& g) noexcept {
  blocked<lanes<4>, 4, 4>(g);
}

[[gnu::target("avx512f")]] void crossprod_avx512(const CrossprodArgs& g) noexcept {
  blocked<lanes<8>, 8, 8>(g);
}

void crossprod(const CrossprodArgs& g) noexcept {
  if (cpu_has_avx512f()) {
    crossprod_avx512(g);
  } else if (cpu_has_avx2()) {
    crossprod_avx2(g);
  } else {
    crossprod_sse2(g);
  }
}

}  // namespace mv
