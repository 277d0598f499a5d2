#include "frame/crossprod.hpp"

#include <atomic>
#include <type_traits>

#include "frame/kernel.hpp"
#include "frame/scratch.hpp"
#include "frame/threads.hpp"

namespace mv {
namespace {

// How the product is cut up. Nothing here changes a bit of the result: every
// entry's sum runs over rows 1..n in one unbroken order whatever the blocks,
// because an entry's accumulator waits in C between row blocks and is taken
// up again where it stopped.
//
// - Rows go kc at a time. For each row block, every column a slab of C needs
//   is packed into panels of W columns, row-major inside a panel (the W
//   values of one row side by side), about kPackBytes in all, so that the
//   block stays in the second-level cache while every micro-tile walks over
//   it. A cross-product of a table with itself packs its columns once and
//   reads both operands from them. With many columns the block outgrows
//   that cache rather than go below kMinRows rows, and once it takes a
//   large block anyway (kWideColumns and up) below kMinWideRows: each
//   micro-tile only streams its own panels from the block, while every row
//   block makes every tile reload and store its accumulators, which cost
//   more when blocks are short. Narrower products keep their block small:
//   a host's allocator hands a block of a few hundred KiB back as fresh
//   pages more often than not, and first touches cost more than short
//   blocks there.
// - A micro-tile of C, mr = mv*W rows by nr columns, lives in registers:
//   mv vectors of W lanes down the rows of C (columns of A) times nr
//   broadcast values of B.
// - Columns of C go in slabs of equal work, at least one per thread and
//   small enough that the part of C a slab takes up at every row block stays
//   in the last-level cache; threads take slabs as they come free.
constexpr std::size_t kPackBytes = std::size_t{256} << 10;
constexpr std::size_t kBlockBytes = std::size_t{384} << 10;
constexpr idx kMinRows = 128, kMaxRows = 4096;
constexpr idx kWideColumns = 512, kMinWideRows = 256;
constexpr idx kSlabEntries = idx{1} << 19;  // 4 MiB of C
// Room on the stack for the accumulators of a slab's diagonal and edge tiles
// (see run_slab): 21 micro-tiles of the widest shape, enough for every such
// tile of a slab up to about 120 columns wide.
constexpr std::size_t kSlotBytes = std::size_t{32} << 10;
// Below about this many multiply-adds, starting threads costs more than it
// saves. A worker's first call pays for its stack and packing pages (some
// 400 first touches at 1,000 x 50, where the whole analysis took 1.0 ms on
// two threads against 0.44 ms on one at the earlier 4e6).
constexpr double kMinThreadedProducts = 1.2e7;
// With a call's team the threads are already running and only the second
// worker's packing pages are new.
constexpr double kMinTeamProducts = 2e6;

// A micro-tile's shape: mv vectors of lanes down the rows of C by nr
// columns (see Kernels).
struct TileShape {
  int mv, nr;
};

constexpr idx min_idx(idx x, idx y) { return x < y ? x : y; }
constexpr idx max_idx(idx x, idx y) { return x > y ? x : y; }
constexpr idx round_up(idx x, idx m) { return (x + m - 1) / m * m; }

// The packing block and the rows per block are sized as if A's columns were
// rounded up to a multiple of two vectors, as they were packed when tiles
// were two vectors tall: the block sizes a host's allocator sees stay what
// they were. This rounding is only arithmetic for the sizes: the packing
// itself pads A only to a whole panel of B (run_slab), since no tile reads a
// vector of A that lies wholly past the last column (see tile_at).
constexpr idx block_sizing_multiple(idx w) { return 2 * w; }

// Where the columns to pack are: 0..split-1 in one column-major table,
// split.. in another (split past the last column when there is one table).
struct Columns {
  const double* first;
  idx ld_first;
  idx split;
  const double* second;
  idx ld_second;
  const double* column(idx c) const {
    return c < split ? first + c * ld_first : second + (c - split) * ld_second;
  }
};

// `rows` rows of `cols` columns, packed into panels of W columns, panel q
// at dst + q * rows * W, row j of it at j * W. Columns from `cols` up to
// `padded` are zeros: their entries are computed but never stored to C.
template <int W>
[[gnu::always_inline]] inline void pack_panels(idx rows, const Columns& src, idx cols,
                                               idx padded, double* dst) noexcept {
  using V = lanes<W>;
  for (idx q = 0; q * W < padded; ++q) {
    double* panel = dst + q * rows * W;
    const idx c0 = q * W;
    // Columns of this panel inside the table; the rest are zeros.
    const int have = c0 >= cols ? 0 : c0 + W <= cols ? W : static_cast<int>(cols - c0);
    const double* col[W];
#pragma GCC unroll 8
    for (int t = 0; t < W; ++t) col[t] = src.column(t < have ? c0 + t : 0);
    // The next panel's columns are fetched while this one is packed: a
    // row block is only a few cache lines of each column, too short for
    // the hardware to notice the streams, so each panel would otherwise
    // wait on memory from its first row. Only whole panels inside the
    // table are fetched, so nothing outside the caller's arrays is touched
    // (nor a panel whose columns lie in two tables).
    const idx c1 = c0 + W;
    const bool fetch_next = c1 + W <= cols && (c1 >= src.split || c1 + W <= src.split);
    const bool next_second = c1 >= src.split;
    const double* const next = fetch_next ? src.column(c1) : col[0];
    const idx next_ld = next_second ? src.ld_second : src.ld_first;
    // W rows of W columns at a time: W loads down the columns (zeros past
    // the last column), a transpose, W stores along the panel.
    const auto rows_of = [&](auto whole) {
      idx j = 0;
      for (; j + W <= rows; j += W) {
        if (fetch_next && j % 8 == 0) {
#pragma GCC unroll 8
          for (int t = 0; t < W; ++t) __builtin_prefetch(next + t * next_ld + j);
        }
        V block[W];
#pragma GCC unroll 8
        for (int t = 0; t < W; ++t) block[t] = whole || t < have ? load<V>(col[t] + j) : V{};
        transpose<V>(block);
#pragma GCC unroll 8
        for (int i = 0; i < W; ++i) store<V>(panel + (j + i) * W, block[i]);
      }
      for (; j < rows; ++j) {
#pragma GCC unroll 8
        for (int t = 0; t < W; ++t) panel[j * W + t] = whole || t < have ? col[t][j] : 0.0;
      }
    };
    if (have == W) {
      rows_of(std::true_type{});
    } else {
      rows_of(std::false_type{});
    }
  }
}

// One micro-tile over `rows` rows. Vector v of A is packed panel v after pa,
// the value t of B sits in panel t / W after pb, lane t % W; panels are
// `stride` doubles apart. Lane l of acc[v][t] is entry (a0 + v*W + l, b0 + t),
// read from and written back to ct[t*ldt + v*W + l], or started at +0 in the
// first row block.
// order: rows ascending, one accumulator per entry, acc = acc + A * B.
template <class V, int MV, int NR>
[[gnu::always_inline]] inline void micro_tile(idx rows, const double* pa, const double* pb,
                                              idx stride, double* ct, idx ldt,
                                              bool first) noexcept {
  constexpr int W = width<V>;
  V acc[MV][NR];
#pragma GCC unroll 16
  for (int t = 0; t < NR; ++t) {
#pragma GCC unroll 4
    for (int v = 0; v < MV; ++v) acc[v][t] = first ? V{} : load<V>(ct + t * ldt + v * W);
  }
  for (idx j = 0; j < rows; ++j) {
    V a[MV];
#pragma GCC unroll 4
    for (int v = 0; v < MV; ++v) a[v] = load<V>(pa + v * stride + j * W);
#pragma GCC unroll 16
    for (int t = 0; t < NR; ++t) {
      const double b = pb[(t / W) * stride + j * W + t % W];
#pragma GCC unroll 4
      for (int v = 0; v < MV; ++v) acc[v][t] = acc[v][t] + a[v] * b;
    }
  }
#pragma GCC unroll 16
  for (int t = 0; t < NR; ++t) {
#pragma GCC unroll 4
    for (int v = 0; v < MV; ++v) store<V>(ct + t * ldt + v * W, acc[v][t]);
  }
}

// What one call multiplies, with the columns of A and of B each in one index
// space. A plain product has one block on each side. A joined product (B is
// A) has two tables side by side: A's columns 0..offa-1 come from the first,
// offa..ka-1 from the second, and B's the same. Entry (a, b) of C lives in
// the destination of the blocks a and b are in.
struct Layout {
  idx n;
  bool upper;
  bool shared;  // B is A: one packing serves both
  idx ka, kb;   // rows and columns of C
  idx offa;     // A's columns: 0..offa-1 from a[0] (all of them when offa = ka), the rest from a[1]
  idx offb;     // B's columns: the same split
  const double* a[2];
  idx lda[2];
  const double* b;  // B's one block when it is not shared
  idx ldb;
  double* c[2][2];
  idx inc[2][2];
  idx ldc[2][2];

  int block_a(idx x) const { return x >= offa ? 1 : 0; }
  int block_b(idx x) const { return x >= offb ? 1 : 0; }
  double& at(idx x, idx y) const {
    const int i = block_a(x), k = block_b(y);
    return c[i][k][(x - (i != 0 ? offa : 0)) * inc[i][k] + (y - (k != 0 ? offb : 0)) * ldc[i][k]];
  }
};

Layout plain_layout(const CrossprodArgs& g) {
  Layout l{};
  l.n = g.n;
  l.upper = g.entries == Entries::upper;
  // B shares A's packing when it is the same table and A's packed columns
  // cover every slab's columns of B.
  l.shared = g.a == g.b && g.lda == g.ldb && g.ka >= g.kb;
  l.ka = l.offa = g.ka;
  l.kb = l.offb = g.kb;
  l.a[0] = l.a[1] = g.a;  // one table: the second is never reached
  l.lda[0] = l.lda[1] = g.lda;
  l.b = g.b;
  l.ldb = g.ldb;
  l.c[0][0] = g.c;
  l.inc[0][0] = g.incc;
  l.ldc[0][0] = g.ldc;
  return l;
}

Layout joined_layout(const JoinedArgs& j) {
  Layout l{};
  l.n = j.n;
  l.upper = true;
  l.shared = true;
  const idx k1 = j.k1 < 0 ? 0 : j.k1, k2 = j.k2 < 0 ? 0 : j.k2;
  l.offa = l.offb = k1;
  l.ka = l.kb = k1 + k2;
  l.a[0] = j.a1;
  l.lda[0] = j.lda1;
  l.a[1] = j.a2;
  l.lda[1] = j.lda2;
  l.c[0][0] = j.c11;
  l.ldc[0][0] = j.ldc11;
  l.c[0][1] = j.c12;
  l.ldc[0][1] = j.ldc12;
  l.c[1][1] = j.c22;
  l.ldc[1][1] = j.ldc22;
  l.inc[0][0] = l.inc[0][1] = l.inc[1][1] = 1;
  return l;
}

// Where one call's work stands: the layout and the blocking.
struct Plan {
  const Layout* g;
  idx n;
  idx kc;       // rows per block
  idx mc;       // packed columns of A per block of micro-tiles, a multiple of mr
  bool shared;  // B is A: one packing serves both
  idx slabs;    // slab s covers columns slab_start[s] .. slab_start[s+1]-1 of C
  idx slab_start[max_threads + 1];
};

// What is compiled for the instruction set of lanes V (Kernels<V> below):
// its tile shape, its micro-tiles and its slab runner.
template <class V>
struct Kernels;

// Runs every micro-tile of slab s, row block after row block, packing into
// `space`: the one body of every width.
template <class V, bool Joined>
[[gnu::always_inline]] inline void slab_body(const Plan& pl, idx s, double* space) noexcept {
  constexpr int W = width<V>;
  constexpr int MV = Kernels<V>::shape.mv, NR = Kernels<V>::shape.nr;
  constexpr int MR = MV * W;
  using K = Kernels<V>;
  const Layout& g = *pl.g;
  const bool upper = g.upper;
  const idx b_lo = pl.slab_start[s], b_hi = pl.slab_start[s + 1];
  const idx a_end = upper ? min_idx(g.ka, b_hi) : g.ka;
  // Within the block sized for block_sizing_multiple(W); NR is never more.
  static_assert(NR <= 2 * W, "A's packing fits the block it was sized for");
  const idx a_cols = round_up(a_end, NR);
  // A plain product has one block of C: its tests of blocks fold away.
  const auto block_a = [&](idx x) -> int {
    if constexpr (Joined) return g.block_a(x);
    return 0;
  };
  const auto block_b = [&](idx x) -> int {
    if constexpr (Joined) return g.block_b(x);
    return 0;
  };
  const auto at = [&](idx a, idx b) -> double& {
    if constexpr (Joined) return g.at(a, b);
    return g.c[0][0][a * g.inc[0][0] + b * g.ldc[0][0]];
  };

  // Tiles on the diagonal or past an edge would otherwise load and store
  // every wanted entry of C, one test each, at every row block. They keep
  // their accumulators in slots of their own instead, from the first row
  // block to the last, and hand the wanted entries to C once at the end.
  // The slots live on this function's stack, not in the packing block: the
  // block's size is what a host's allocator sees, and a block a little over
  // its usual size made glibc give the heap's top back to the system after
  // every call and fault it in again at the next. A slab with more such
  // tiles than the slots hold runs the rest through a buffer as before.
  //
  // One slot per whole panel of B: in such a panel a tile is not wholly
  // wanted when it reaches past the last column of A (a_end - MR < a0 <
  // a_end) or, in an upper product, below the diagonal (b0 - MR + 1 < a0 <
  // b0 + NR); as a0 and b0 are multiples of NR, which divides MR, at most
  // one a0 lies there. A panel not wholly wanted for its columns (the last
  // partial one, and in a joined product the one holding columns of both
  // tables) has a slot for each of its tiles, after the others.
  static_assert(MR % NR == 0, "one edge tile per whole panel");
  constexpr idx slot_size = MR * NR;
  constexpr idx slot_count = static_cast<idx>(kSlotBytes / sizeof(double)) / slot_size;
  static_assert(slot_count >= 8, "room for the slots of a narrow product");
  alignas(64) double slots[slot_count * slot_size];
  const idx full_panels = (b_hi - b_lo) / NR;
  const idx a_tiles = (g.ka + MR - 1) / MR;
  // The panel whose columns come from both tables of a joined product.
  const idx mixed_panel =
      g.offb % NR != 0 && g.offb > b_lo && g.offb < b_hi ? (g.offb - b_lo) / NR : -1;
  const auto slot_of = [&](idx a0, idx b0) -> idx {
    const idx q = (b0 - b_lo) / NR;
    if (q == mixed_panel) return full_panels + a0 / MR;
    if (q < full_panels) return q;
    return full_panels + a_tiles + a0 / MR;
  };

  for (idx j0 = 0; j0 < pl.n; j0 += pl.kc) {
    const idx rows = min_idx(pl.kc, pl.n - j0);
    const bool first = j0 == 0;
    const bool last = j0 + rows == pl.n;
    const idx stride = rows * W;
    pack_panels<W>(rows, Columns{g.a[0] + j0, g.lda[0], g.offa, g.a[1] + j0, g.lda[1]}, a_end, a_cols,
                   space);
    // Panel of column b of B: in the A packing when B is A (slabs start on
    // panel boundaries), else in its own packing after it.
    double* b_panels = space;
    idx b_first = 0;
    if (!pl.shared) {
      b_panels = space + a_cols * rows;
      b_first = b_lo;
      const double* const b_block = g.b + j0 + b_lo * g.ldb;
      pack_panels<W>(rows, Columns{b_block, g.ldb, b_hi - b_lo, b_block, g.ldb}, b_hi - b_lo,
                     round_up(b_hi - b_lo, NR), b_panels);
    }
    // One micro-tile of C at rows a0.., columns b0.. of C, if any of it is
    // wanted.
    const auto tile_at = [&](idx a0, idx b0) {
      const double* pa = space + (a0 / W) * stride;
      const double* pb = b_panels + ((b0 - b_first) / W) * stride;
      // A panel with columns of both tables of a joined product has them in
      // two blocks of C: it is never whole.
      const bool b_mixed = Joined && b0 < g.offb && g.offb < b0 + NR;
      const bool whole =
          !b_mixed && a0 + MR <= a_end && b0 + NR <= b_hi && (!upper || a0 + MR - 1 <= b0);
      const bool a_mixed = Joined && a0 < g.offa && g.offa < a0 + MR;
      const int ba = block_a(a0), bb = block_b(b0);
      if (whole && !a_mixed && g.inc[ba][bb] == 1) {
        K::template tile<MV>(rows, pa, pb, stride, &at(a0, b0), g.ldc[ba][bb], first);
        return;
      }
      // The wanted entries of column b0 + t from row r0 on (at most `count`
      // rows) are one run down the column of C, or two where the rows come
      // from both tables of a joined product: f(first row, end row, where
      // the first lives, step between rows) for each.
      const auto runs = [&](int t, idx r0, idx count, auto&& f) {
        const idx b = b0 + t;
        if (b >= b_hi) return;
        idx r_end = min_idx(r0 + count, a_end);
        if (upper) r_end = min_idx(r_end, b + 1);
        const int bb = block_b(b);
        for (idx r = r0; r < r_end;) {
          const int ba = block_a(r);
          const idx stop = ba == 0 ? min_idx(r_end, g.offa) : r_end;
          f(r - r0, stop - r0, &at(r, b), g.inc[ba][bb]);
          r = stop;
        }
      };
      // A buffer of `count` rows by NR columns (leading dimension ld) taking
      // the wanted entries from C, or handing them back.
      const auto load_wanted = [&](idx r0, idx count, double* buf, idx ld) {
        for (int t = 0; t < NR; ++t) {
          for (idx i = 0; i < count; ++i) buf[t * ld + i] = 0.0;
          if (first) continue;
          runs(t, r0, count, [&](idx i0, idx i1, const double* c, idx inc) {
            for (idx i = i0; i < i1; ++i) buf[t * ld + i] = c[(i - i0) * inc];
          });
        }
      };
      const auto store_wanted = [&](idx r0, idx count, const double* buf, idx ld) {
        for (int t = 0; t < NR; ++t) {
          runs(t, r0, count, [&](idx i0, idx i1, double* c, idx inc) {
            for (idx i = i0; i < i1; ++i) c[(i - i0) * inc] = buf[t * ld + i];
          });
        }
      };
      if (whole) {
        // Every other row of C, or rows of both tables of a joined product
        // (the first rows of each column in one block of C, the rest in the
        // next): the accumulators pass through a buffer, a run or two of
        // each column.
        double buf[NR * MR];
        load_wanted(a0, MR, buf, MR);
        K::template tile<MV>(rows, pa, pb, stride, buf, MR, first);
        store_wanted(a0, MR, buf, MR);
        return;
      }
      // When every vector of rows holds a wanted entry, the whole tile runs
      // (the entries it computes past the edge or below the diagonal are
      // dropped): a vector at a time would read B's values once per vector
      // instead of once per tile. Otherwise the vectors wholly below the
      // diagonal or past the last column of A are not computed.
      int vectors = 0;
      for (int v = 0; v < MV; ++v) {
        const idx av = a0 + v * W;
        if (av >= a_end || (upper && av > b0 + NR - 1)) break;
        ++vectors;
      }
      const idx k = slot_of(a0, b0);
      if (k < slot_count) {
        double* const slot = slots + k * slot_size;
        if (vectors == MV) {
          K::template tile<MV>(rows, pa, pb, stride, slot, MR, first);
        } else {
          for (int v = 0; v < vectors; ++v) {
            K::template tile<1>(rows, pa + v * stride, pb, stride, slot + v * W, MR, first);
          }
        }
        if (last) store_wanted(a0, vectors * W, slot, MR);
        return;
      }
      // Past the slots, through a buffer: only the wanted entries are
      // loaded from C and stored back.
      if (vectors == MV) {
        double buf[NR * MR];
        load_wanted(a0, MR, buf, MR);
        K::template tile<MV>(rows, pa, pb, stride, buf, MR, first);
        store_wanted(a0, MR, buf, MR);
        return;
      }
      for (int v = 0; v < vectors; ++v) {
        const idx av = a0 + v * W;
        double buf[NR * W];
        load_wanted(av, W, buf, W);
        K::template tile<1>(rows, pa + v * stride, pb, stride, buf, W, first);
        store_wanted(av, W, buf, W);
      }
    };
    // The packed columns of A go mc at a time, a block the second-level
    // cache holds; for each, the panel of nr columns of B stays in the
    // first-level cache while the micro-tiles walk down the block's
    // columns, each streaming its own vectors of A from the second level.
    for (idx m0 = 0; m0 < a_end; m0 += pl.mc) {
      const idx m1 = min_idx(m0 + pl.mc, a_end);
      // With an upper product, B's panels start at the first one with an
      // entry on or above the diagonal for these rows of C.
      idx b_start = b_lo;
      if (upper && m0 > b_lo) b_start = b_lo + (m0 - b_lo) / NR * NR;
      for (idx b0 = b_start; b0 < b_hi; b0 += NR) {
        const idx a_stop = upper ? min_idx(m1, b0 + NR) : m1;
        for (idx a0 = m0; a0 < a_stop; a0 += MR) tile_at(a0, b0);
      }
    }
  }
}

// Per instruction set: the tile shape, as many accumulators as the
// registers hold with room for the operands (8 of 16 xmm, 8 of 16 ymm, 24
// of 32 zmm; with zmm, three vectors of A share each broadcast value of B:
// a row of the tile is 3 loads and 8 broadcasts for 24 vector products, 2
// and 8 for 16 with two vectors, fewer instructions beside the products);
// the micro-tile of MV vectors of rows (the full tile, and one vector), a
// function of its own, so that the edge and diagonal tiles call the same
// code as the inner ones; and the slab runner.
template <>
struct Kernels<lanes<2>> {
  static constexpr TileShape shape{2, 4};
  template <int MV>
  [[gnu::noinline]] static void tile(idx rows, const double* pa, const double* pb, idx stride,
                                     double* ct, idx ldt, bool first) noexcept {
    micro_tile<lanes<2>, MV, shape.nr>(rows, pa, pb, stride, ct, ldt, first);
  }
  template <bool Joined>
  static void slab(const Plan& pl, idx s, double* space) noexcept {
    slab_body<lanes<2>, Joined>(pl, s, space);
  }
};

template <>
struct Kernels<lanes<4>> {
  static constexpr TileShape shape{2, 4};
  template <int MV>
  [[MV_X86_TARGET("avx2"), gnu::noinline]] static void tile(idx rows, const double* pa,
                                                            const double* pb, idx stride,
                                                            double* ct, idx ldt,
                                                            bool first) noexcept {
    micro_tile<lanes<4>, MV, shape.nr>(rows, pa, pb, stride, ct, ldt, first);
  }
  template <bool Joined>
  [[MV_X86_TARGET("avx2")]] static void slab(const Plan& pl, idx s, double* space) noexcept {
    slab_body<lanes<4>, Joined>(pl, s, space);
  }
};

template <>
struct Kernels<lanes<8>> {
  static constexpr TileShape shape{3, 8};
  template <int MV>
  [[MV_X86_TARGET("avx512f"), gnu::noinline]] static void tile(idx rows, const double* pa,
                                                               const double* pb, idx stride,
                                                               double* ct, idx ldt,
                                                               bool first) noexcept {
    micro_tile<lanes<8>, MV, shape.nr>(rows, pa, pb, stride, ct, ldt, first);
  }
  template <bool Joined>
  [[MV_X86_TARGET("avx512f")]] static void slab(const Plan& pl, idx s, double* space) noexcept {
    slab_body<lanes<8>, Joined>(pl, s, space);
  }
};

// Entries of column b of C.
idx column_work(const Layout& g, idx b) {
  return g.upper ? min_idx(b + 1, g.ka) : g.ka;
}

// What a slab costs, in multiply-adds per row: its entries of C, and the
// packing of every column it packs (A's columns up to the last one the slab
// needs, and its own columns of B unless B shares A's packing). Packing one
// value costs about as much as kPackWork multiply-adds (a load from memory,
// a transpose and a store against a share of a register tile), so a slab
// that packs more gets fewer entries; with threads the slabs then end
// together.
constexpr double kPackWork = 32;

// Sets pl.slabs and pl.slab_start: at most `want` slabs on panel
// boundaries (multiples of nr), each as cheap as it can be while the
// dearest is as cheap as it can be (a greedy fill against a bisected bound).
void cut_slabs(const Layout& g, Plan& pl, idx want, idx w, idx nr) {
  const bool upper = g.upper;
  const idx panels = (g.kb + nr - 1) / nr;
  // entries_before(q): entries of C in the columns before panel q.
  const auto entries_before = [&](idx q) {
    const idx b = min_idx(q * nr, g.kb);
    if (!upper) return static_cast<double>(b) * static_cast<double>(g.ka);
    const idx full = min_idx(b, g.ka);  // columns 0..full-1 hold b + 1 entries each
    return static_cast<double>(full) * static_cast<double>(full + 1) / 2 +
           static_cast<double>(b - full) * static_cast<double>(g.ka);
  };
  // Cost of the slab of panels lo .. hi-1.
  const auto cost = [&](idx lo, idx hi) {
    const idx b_lo = lo * nr, b_hi = min_idx(hi * nr, g.kb);
    idx packed = round_up(upper ? min_idx(g.ka, b_hi) : g.ka, block_sizing_multiple(w));
    if (!pl.shared) packed += round_up(b_hi - b_lo, nr);
    return entries_before(hi) - entries_before(lo) + kPackWork * static_cast<double>(packed);
  };
  // Slabs a greedy fill makes when none may cost more than `bound` (a
  // single panel always makes a slab); cuts recorded when `record`.
  const auto fill = [&](double bound, bool record) {
    idx count = 0;
    for (idx lo = 0; lo < panels;) {
      idx hi = lo + 1;
      while (hi < panels && cost(lo, hi + 1) <= bound) ++hi;
      if (record) pl.slab_start[count] = lo * nr;
      ++count;
      lo = hi;
    }
    if (record) pl.slab_start[count] = g.kb;
    return count;
  };
  double lo_bound = 0, hi_bound = cost(0, panels);
  for (int step = 0; step < 60 && hi_bound - lo_bound > 1e-9 * hi_bound; ++step) {
    const double mid = lo_bound + (hi_bound - lo_bound) / 2;
    if (fill(mid, false) <= want) {
      hi_bound = mid;
    } else {
      lo_bound = mid;
    }
  }
  pl.slabs = fill(hi_bound, true);
}

// Cuts the columns of C into slabs of about equal work on panel boundaries,
// picks the rows per block, and runs the slabs on the threads. The blocking
// only decides which entries are computed when, never how.
template <class V, bool Joined>
void product(const Layout& g, int threads, ProductSpace* shared_space, Team* team) noexcept {
  constexpr idx w = width<V>;
  constexpr idx mr = Kernels<V>::shape.mv * w, nr = Kernels<V>::shape.nr;
  if (g.ka <= 0 || g.kb <= 0) return;
  const idx n = g.n < 0 ? 0 : g.n;
  if (n == 0) {
    for (idx b = 0; b < g.kb; ++b) {
      for (idx a = 0; a < column_work(g, b); ++a) g.at(a, b) = 0.0;
    }
    return;
  }

  idx total = 0;
  for (idx b = 0; b < g.kb; ++b) total += column_work(g, b);
  const double bar = team != nullptr ? kMinTeamProducts : kMinThreadedProducts;
  if (threads < 1 || static_cast<double>(total) * static_cast<double>(n) < bar) {
    threads = 1;
  }
  // At least one slab per kSlabEntries entries of C, so that the part of C a
  // slab takes up again at every row block stays in the last-level cache.
  const idx by_size = (total + kSlabEntries - 1) / kSlabEntries;
  const idx want = min_idx(min_idx(max_idx(threads, by_size), max_threads), (g.kb + nr - 1) / nr);

  Plan pl;
  pl.g = &g;
  pl.n = n;
  const bool upper = g.upper;
  pl.shared = g.shared;
  cut_slabs(g, pl, want, w, nr);

  idx packed_cols = 0;
  for (idx s = 0; s < pl.slabs; ++s) {
    const idx b_lo = pl.slab_start[s], b_hi = pl.slab_start[s + 1];
    const idx a_cols = round_up(upper ? min_idx(g.ka, b_hi) : g.ka, block_sizing_multiple(w));
    packed_cols = max_idx(packed_cols, a_cols + (pl.shared ? 0 : round_up(b_hi - b_lo, nr)));
  }
  pl.kc = static_cast<idx>(kPackBytes / sizeof(double)) / packed_cols;
  pl.kc = max_idx(pl.kc, packed_cols >= kWideColumns ? kMinWideRows : kMinRows);
  pl.kc = min_idx(min_idx(pl.kc, kMaxRows), n);
  pl.mc = max_idx(mr, static_cast<idx>(kBlockBytes / sizeof(double)) / pl.kc / mr * mr);
  // Whole cache lines per worker, so that no two threads write one line.
  const idx per_worker = round_up(pl.kc * packed_cols, 8);
  const idx workers = min_idx(threads, pl.slabs);
  // The packing starts on a cache line, so that no vector a micro-tile
  // loads from it, nor one the packing stores, straddles two.
  ProductSpace own;
  // Not rounded up to a MiB for one huge page: in a host's repeated calls
  // glibc serves a block of this size from pages it already holds, and a
  // huge page there cost more per call than the small pages' first touches
  // saved.
  double* const space = line_aligned((shared_space != nullptr ? shared_space : &own)
                                         ->reserve(per_worker * workers + line_doubles - 1));

  // Each worker packs into its own part and takes the next slab when done.
  std::atomic<idx> next{0};
  parallel_for(team, workers, static_cast<int>(workers), [&](idx worker) {
    double* const mine = space + worker * per_worker;
    for (idx s = next.fetch_add(1); s < pl.slabs; s = next.fetch_add(1)) {
      Kernels<V>::template slab<Joined>(pl, s, mine);
    }
  });
}

// The product on the variant for `isa`.
template <bool Joined>
void product(Isa isa, const Layout& g, int threads, ProductSpace* space, Team* team) noexcept {
  dispatch(isa, product<lanes<2>, Joined>, product<lanes<4>, Joined>, product<lanes<8>, Joined>, g,
           threads, space, team);
}

// Past this many columns in all, a joined product is cut into several
// slabs (one per kSlabEntries entries of C), each packing every column
// before its own again at every row block: more packing than the three
// plain products do between them. It then runs as those three.
constexpr idx kMaxJoinedColumns = 1024;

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

void crossprod(Isa isa, const CrossprodArgs& g, int threads, ProductSpace& space,
               Team* team) noexcept {
  product<false>(isa, plain_layout(g), threads, &space, team);
}

void crossprod(Isa isa, const CrossprodArgs& g, int threads) noexcept {
  product<false>(isa, plain_layout(g), threads, nullptr, nullptr);
}

void crossprod(const CrossprodArgs& g) noexcept { crossprod(best_isa(), g, thread_count()); }

void crossprod(const CrossprodArgs& g, ProductSpace& space) noexcept {
  crossprod(best_isa(), g, thread_count(), space);
}

void crossprod_joined(Isa isa, const JoinedArgs& j, int threads, ProductSpace& space,
                      Team* team) noexcept {
  if (j.k1 + j.k2 <= kMaxJoinedColumns) {
    product<true>(isa, joined_layout(j), threads, &space, team);
    return;
  }
  crossprod(isa, {j.n, j.a1, j.lda1, j.k1, j.a1, j.lda1, j.k1, j.c11, 1, j.ldc11, Entries::upper},
            threads, space, team);
  crossprod(isa, {j.n, j.a1, j.lda1, j.k1, j.a2, j.lda2, j.k2, j.c12, 1, j.ldc12, Entries::all},
            threads, space, team);
  crossprod(isa, {j.n, j.a2, j.lda2, j.k2, j.a2, j.lda2, j.k2, j.c22, 1, j.ldc22, Entries::upper},
            threads, space, team);
}

void crossprod_joined(const JoinedArgs& j, ProductSpace& space) noexcept {
  crossprod_joined(best_isa(), j, thread_count(), space);
}

}  // namespace mv
