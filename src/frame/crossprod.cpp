#include "frame/crossprod.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <optional>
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
// saves.
constexpr double kMinThreadedProducts = 4e6;

// Micro-tile shapes, as many accumulators as the registers hold with room for
// the operands: 8 of 16 xmm, 8 of 16 ymm, 24 of 32 zmm. With zmm, three
// vectors of A share each broadcast value of B: a row of the tile is 3 loads
// and 8 broadcasts for 24 vector products (2 and 8 for 16 with two vectors),
// fewer instructions beside the products.
struct TileShape {
  int mv, nr;
};
constexpr TileShape kBaselineTile{2, 4}, kAvx2Tile{2, 4}, kAvx512Tile{3, 8};

constexpr idx min_idx(idx x, idx y) { return x < y ? x : y; }
constexpr idx max_idx(idx x, idx y) { return x > y ? x : y; }
constexpr idx round_up(idx x, idx m) { return (x + m - 1) / m * m; }

// The packing block and the rows per block are sized for A's columns
// padded to two vectors, as they were when tiles were two vectors tall: the
// block sizes a host's allocator sees stay what they were. The packing
// itself pads A only to a whole panel of B (run_slab), since no tile reads a
// vector of A that lies wholly past the last column (see tile_at).
constexpr idx pad_columns(idx w) { return 2 * w; }

// `rows` rows of `cols` columns of a column-major table, packed into panels
// of W columns, panel q at dst + q * rows * W, row j of it at j * W. Columns
// from `cols` up to `padded` are zeros: their entries are computed but never
// stored to C.
template <int W>
[[gnu::always_inline]] inline void pack_panels(idx rows, const double* src, idx ld, idx cols,
                                               idx padded, double* dst) noexcept {
  using V = lanes<W>;
  for (idx q = 0; q * W < padded; ++q) {
    double* panel = dst + q * rows * W;
    const idx c0 = q * W;
    // Columns of this panel inside the table; the rest are zeros.
    const int have = c0 >= cols ? 0 : c0 + W <= cols ? W : static_cast<int>(cols - c0);
    const double* col[W];
#pragma GCC unroll 8
    for (int t = 0; t < W; ++t) col[t] = t < have ? src + (c0 + t) * ld : src;
    // The next panel's columns are fetched while this one is packed: a
    // row block is only a few cache lines of each column, too short for
    // the hardware to notice the streams, so each panel would otherwise
    // wait on memory from its first row. Only whole panels inside the
    // table are fetched, so nothing outside the caller's arrays is touched.
    const bool fetch_next = c0 + 2 * W <= cols;
    const double* next = fetch_next ? src + (c0 + W) * ld : src;
    // W rows of W columns at a time: W loads down the columns (zeros past
    // the last column), a transpose, W stores along the panel.
    const auto rows_of = [&](auto whole) {
      idx j = 0;
      for (; j + W <= rows; j += W) {
        if (fetch_next && j % 8 == 0) {
#pragma GCC unroll 8
          for (int t = 0; t < W; ++t) __builtin_prefetch(next + t * ld + j);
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

// Where one call's work stands: the arguments and the blocking.
struct Plan {
  const CrossprodArgs* g;
  idx n;
  idx kc;       // rows per block
  idx mc;       // packed columns of A per block of micro-tiles, a multiple of mr
  bool shared;  // B is A: one packing serves both
  idx slabs;    // slab s covers columns slab_start[s] .. slab_start[s+1]-1 of C
  idx slab_start[max_threads + 1];
};

// Runs every micro-tile of slab s, row block after row block, packing into
// `space`.
using SlabRunner = void (*)(const Plan&, idx s, double* space) noexcept;

// A micro-tile compiled for one instruction set, as a function of its own:
// the edge and diagonal tiles call the same code as the inner ones.
using TileFn = void (*)(idx rows, const double* pa, const double* pb, idx stride, double* ct,
                        idx ldt, bool first) noexcept;

template <int W, int MV, int NR, TileFn tile, TileFn row_tile>
[[gnu::always_inline]] inline void run_slab(const Plan& pl, idx s, double* space) noexcept {
  constexpr int MR = MV * W;
  const CrossprodArgs& g = *pl.g;
  const bool upper = g.entries == Entries::upper;
  const idx b_lo = pl.slab_start[s], b_hi = pl.slab_start[s + 1];
  const idx a_end = upper ? min_idx(g.ka, b_hi) : g.ka;
  // Within the block sized for pad_columns(W); NR is never more.
  static_assert(NR <= 2 * W, "A's packing fits the block it was sized for");
  const idx a_cols = round_up(a_end, NR);
  const auto at = [&](idx a, idx b) -> double& { return g.c[a * g.incc + b * g.ldc]; };
  const auto wanted = [&](idx a, idx b) { return a < a_end && b < b_hi && (!upper || a <= b); };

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
  // one a0 lies there. A last partial panel has a slot for each of its
  // tiles, after the others.
  static_assert(MR % NR == 0, "one edge tile per whole panel");
  constexpr idx slot_size = MR * NR;
  constexpr idx slot_count = static_cast<idx>(kSlotBytes / sizeof(double)) / slot_size;
  static_assert(slot_count >= 8, "room for the slots of a narrow product");
  alignas(64) double slots[slot_count * slot_size];
  const idx full_panels = (b_hi - b_lo) / NR;
  const auto slot_of = [&](idx a0, idx b0) -> idx {
    const idx q = (b0 - b_lo) / NR;
    return q < full_panels ? q : full_panels + a0 / MR;
  };

  for (idx j0 = 0; j0 < pl.n; j0 += pl.kc) {
    const idx rows = min_idx(pl.kc, pl.n - j0);
    const bool first = j0 == 0;
    const bool last = j0 + rows == pl.n;
    const idx stride = rows * W;
    pack_panels<W>(rows, g.a + j0, g.lda, a_end, a_cols, space);
    // Panel of column b of B: in the A packing when B is A (slabs start on
    // panel boundaries), else in its own packing after it.
    double* b_panels = space;
    idx b_first = 0;
    if (!pl.shared) {
      b_panels = space + a_cols * rows;
      b_first = b_lo;
      pack_panels<W>(rows, g.b + j0 + b_lo * g.ldb, g.ldb, b_hi - b_lo, round_up(b_hi - b_lo, NR),
                     b_panels);
    }
    // One micro-tile of C at rows a0.., columns b0.. of C, if any of it is
    // wanted.
    const auto tile_at = [&](idx a0, idx b0) {
      const double* pa = space + (a0 / W) * stride;
      const double* pb = b_panels + ((b0 - b_first) / W) * stride;
      const bool whole = a0 + MR <= a_end && b0 + NR <= b_hi && (!upper || a0 + MR - 1 <= b0);
      if (whole && g.incc == 1) {
        tile(rows, pa, pb, stride, &at(a0, b0), g.ldc, first);
        return;
      }
      if (whole) {  // every other row of C: the accumulators pass through a buffer
        double buf[NR * MR];
        if (!first) {
          for (int t = 0; t < NR; ++t) {
            for (int i = 0; i < MR; ++i) buf[t * MR + i] = at(a0 + i, b0 + t);
          }
        }
        tile(rows, pa, pb, stride, buf, MR, first);
        for (int t = 0; t < NR; ++t) {
          for (int i = 0; i < MR; ++i) at(a0 + i, b0 + t) = buf[t * MR + i];
        }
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
          tile(rows, pa, pb, stride, slot, MR, first);
        } else {
          for (int v = 0; v < vectors; ++v) {
            row_tile(rows, pa + v * stride, pb, stride, slot + v * W, MR, first);
          }
        }
        if (last) {
          for (int t = 0; t < NR; ++t) {
            for (int i = 0; i < vectors * W; ++i) {
              if (wanted(a0 + i, b0 + t)) at(a0 + i, b0 + t) = slot[t * MR + i];
            }
          }
        }
        return;
      }
      // Past the slots, through a buffer: only the wanted entries are
      // loaded from C and stored back.
      if (vectors == MV) {
        double buf[NR * MR];
        for (int t = 0; t < NR; ++t) {
          for (int i = 0; i < MR; ++i) {
            buf[t * MR + i] = !first && wanted(a0 + i, b0 + t) ? at(a0 + i, b0 + t) : 0.0;
          }
        }
        tile(rows, pa, pb, stride, buf, MR, first);
        for (int t = 0; t < NR; ++t) {
          for (int i = 0; i < MR; ++i) {
            if (wanted(a0 + i, b0 + t)) at(a0 + i, b0 + t) = buf[t * MR + i];
          }
        }
        return;
      }
      for (int v = 0; v < vectors; ++v) {
        const idx av = a0 + v * W;
        double buf[NR * W];
        for (int t = 0; t < NR; ++t) {
          for (int i = 0; i < W; ++i) {
            buf[t * W + i] = !first && wanted(av + i, b0 + t) ? at(av + i, b0 + t) : 0.0;
          }
        }
        row_tile(rows, pa + v * stride, pb, stride, buf, W, first);
        for (int t = 0; t < NR; ++t) {
          for (int i = 0; i < W; ++i) {
            if (wanted(av + i, b0 + t)) at(av + i, b0 + t) = buf[t * W + i];
          }
        }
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

// The micro-tiles of every instruction set: the full tile and the tile of
// one vector of rows.
#define MV_TILES(name, isa, V, shape)                                                           \
  [[gnu::target(isa), gnu::noinline]] void name(idx rows, const double* pa, const double* pb,   \
                                                idx stride, double* ct, idx ldt,                \
                                                bool first) noexcept {                          \
    micro_tile<V, shape.mv, shape.nr>(rows, pa, pb, stride, ct, ldt, first);                    \
  }                                                                                             \
  [[gnu::target(isa), gnu::noinline]] void name##_row(idx rows, const double* pa,               \
                                                      const double* pb, idx stride, double* ct, \
                                                      idx ldt, bool first) noexcept {           \
    micro_tile<V, 1, shape.nr>(rows, pa, pb, stride, ct, ldt, first);                           \
  }
MV_TILES(tile_baseline, "sse2", lanes<2>, kBaselineTile)
MV_TILES(tile_avx2, "avx2", lanes<4>, kAvx2Tile)
MV_TILES(tile_avx512f, "avx512f", lanes<8>, kAvx512Tile)
#undef MV_TILES

void run_slab_baseline(const Plan& pl, idx s, double* space) noexcept {
  run_slab<2, kBaselineTile.mv, kBaselineTile.nr, tile_baseline, tile_baseline_row>(pl, s, space);
}
[[gnu::target("avx2")]] void run_slab_avx2(const Plan& pl, idx s, double* space) noexcept {
  run_slab<4, kAvx2Tile.mv, kAvx2Tile.nr, tile_avx2, tile_avx2_row>(pl, s, space);
}
[[gnu::target("avx512f")]] void run_slab_avx512f(const Plan& pl, idx s, double* space) noexcept {
  run_slab<8, kAvx512Tile.mv, kAvx512Tile.nr, tile_avx512f, tile_avx512f_row>(pl, s, space);
}

// Entries of column b of C.
idx column_work(const CrossprodArgs& g, idx b) {
  return g.entries == Entries::upper ? min_idx(b + 1, g.ka) : g.ka;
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
void cut_slabs(const CrossprodArgs& g, Plan& pl, idx want, idx w, idx nr) {
  const bool upper = g.entries == Entries::upper;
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
    idx packed = round_up(upper ? min_idx(g.ka, b_hi) : g.ka, pad_columns(w));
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
void product(const CrossprodArgs& g, int threads, SlabRunner run, idx w, idx mr, idx nr,
             ProductSpace* shared_space) noexcept {
  if (g.ka <= 0 || g.kb <= 0) return;
  const idx n = g.n < 0 ? 0 : g.n;
  if (n == 0) {
    for (idx b = 0; b < g.kb; ++b) {
      for (idx a = 0; a < column_work(g, b); ++a) g.c[a * g.incc + b * g.ldc] = 0.0;
    }
    return;
  }

  idx total = 0;
  for (idx b = 0; b < g.kb; ++b) total += column_work(g, b);
  if (threads < 1 || static_cast<double>(total) * static_cast<double>(n) < kMinThreadedProducts) {
    threads = 1;
  }
  // At least one slab per kSlabEntries entries of C, so that the part of C a
  // slab takes up again at every row block stays in the last-level cache.
  const idx by_size = (total + kSlabEntries - 1) / kSlabEntries;
  const idx want = min_idx(min_idx(max_idx(threads, by_size), max_threads), (g.kb + nr - 1) / nr);

  Plan pl;
  pl.g = &g;
  pl.n = n;
  // B shares A's packing when it is the same table and A's packed columns
  // cover every slab's columns of B.
  const bool upper = g.entries == Entries::upper;
  pl.shared = g.a == g.b && g.lda == g.ldb && g.ka >= g.kb;
  cut_slabs(g, pl, want, w, nr);

  idx packed_cols = 0;
  for (idx s = 0; s < pl.slabs; ++s) {
    const idx b_lo = pl.slab_start[s], b_hi = pl.slab_start[s + 1];
    const idx a_cols = round_up(upper ? min_idx(g.ka, b_hi) : g.ka, pad_columns(w));
    packed_cols = max_idx(packed_cols, a_cols + (pl.shared ? 0 : round_up(b_hi - b_lo, nr)));
  }
  pl.kc = static_cast<idx>(kPackBytes / sizeof(double)) / packed_cols;
  pl.kc = max_idx(pl.kc, packed_cols >= kWideColumns ? kMinWideRows : kMinRows);
  pl.kc = min_idx(min_idx(pl.kc, kMaxRows), n);
  pl.mc = max_idx(mr, static_cast<idx>(kBlockBytes / sizeof(double)) / pl.kc / mr * mr);
  // Whole cache lines per worker, so that no two threads write one line.
  const idx per_worker = round_up(pl.kc * packed_cols, 8);
  const idx workers = min_idx(threads, pl.slabs);
  std::optional<Scratch<double>> own;
  double* space = nullptr;
  if (shared_space != nullptr) {
    space = shared_space->reserve(per_worker * workers);
  } else {
    own.emplace(per_worker * workers);
    space = own->data();
  }

  // Each worker packs into its own part and takes the next slab when done.
  std::atomic<idx> next{0};
  parallel_for(workers, static_cast<int>(workers), [&](idx w) {
    double* const mine = space + w * per_worker;
    for (idx s = next.fetch_add(1); s < pl.slabs; s = next.fetch_add(1)) run(pl, s, mine);
  });
}

}  // namespace

ProductSpace::~ProductSpace() { std::free(data_); }

void ProductSpace::release() noexcept {
  std::free(data_);
  data_ = nullptr;
  size_ = 0;
}

double* ProductSpace::reserve(idx count) noexcept {
  if (count <= size_ && data_ != nullptr) return data_;
  release();
  const idx want = count < 1 ? 1 : count;
  std::size_t bytes = 0;
  if (want > max_checked_count ||
      __builtin_mul_overflow(static_cast<std::size_t>(want), sizeof(double), &bytes)) {
    errno = ENOMEM;
    fatal_out_of_memory();
  }
  data_ = static_cast<double*>(allocate_block(bytes));
  if (data_ == nullptr) {
    if (errno == 0) errno = ENOMEM;
    fatal_out_of_memory();
  }
  size_ = want;
  return data_;
}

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

// The kernels themselves are the slab runners above; these pick one and its
// tile shape (mr rows of C in vectors, nr broadcast columns).
void crossprod_baseline(const CrossprodArgs& g, int threads, ProductSpace* space) noexcept {
  product(g, threads, run_slab_baseline, 2, kBaselineTile.mv * 2, kBaselineTile.nr, space);
}

void crossprod_avx2(const CrossprodArgs& g, int threads, ProductSpace* space) noexcept {
  product(g, threads, run_slab_avx2, 4, kAvx2Tile.mv * 4, kAvx2Tile.nr, space);
}

void crossprod_avx512f(const CrossprodArgs& g, int threads, ProductSpace* space) noexcept {
  product(g, threads, run_slab_avx512f, 8, kAvx512Tile.mv * 8, kAvx512Tile.nr, space);
}

void crossprod(Isa isa, const CrossprodArgs& g, int threads) noexcept {
  dispatch(isa, crossprod_baseline, crossprod_avx2, crossprod_avx512f, g, threads,
           static_cast<ProductSpace*>(nullptr));
}

void crossprod(Isa isa, const CrossprodArgs& g, int threads, ProductSpace& space) noexcept {
  dispatch(isa, crossprod_baseline, crossprod_avx2, crossprod_avx512f, g, threads, &space);
}

void crossprod(const CrossprodArgs& g) noexcept { crossprod(best_isa(), g, thread_count()); }

void crossprod(const CrossprodArgs& g, ProductSpace& space) noexcept {
  crossprod(best_isa(), g, thread_count(), space);
}

}  // namespace mv
