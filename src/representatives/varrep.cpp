#include "representatives/varrep.hpp"

#include <cmath>

#include "frame/crossprod.hpp"
#include "frame/elementwise.hpp"
#include "frame/fpenv.hpp"
#include "frame/scratch.hpp"
#include "frame/symmetric.hpp"
#include "frame/threads.hpp"
#include "mirvoldane.h"

namespace mv::representatives {
namespace {

// Only a complete hierarchy over a non-empty table is worked on: r = 2p - 1
// nodes and s = 2p - 2 component columns, n >= 1 and p >= 1. The arrays are
// sized from these numbers, so any other combination is refused untouched.
bool shape_accepted(std::int32_t n, std::int32_t p, std::int32_t r, std::int32_t s) {
  if (n < 1 || p < 1) return false;
  const std::int64_t nodes = 2 * std::int64_t{p} - 1;
  return r == nodes && s == nodes - 1;
}

// Each child of node l must be an earlier node, 1..l-1: any other number
// would address a column of the Latent matrix outside the array or one not
// formed yet.
bool children_precede(NodeMat<const std::int32_t> merge, idx p, idx r) {
  for (idx l = p + 1; l <= r; ++l) {
    for (idx side = 1; side <= 2; ++side) {
      const idx child = merge(l, side);
      if (child < 1 || child >= l) return false;
    }
  }
  return true;
}

// Rows per piece of the element-wise passes when they run on threads: on
// threads started for the pass, enough to pay for the start; on a call's
// team, which is already running, a few microseconds of work.
constexpr idx kRowsPerPiece = 4096;
constexpr idx kTeamRowsPerPiece = 256;
constexpr idx kRowLine = 8;  // doubles in a 64-byte cache line

// Entries per piece of the passes over the square tables at the end.
constexpr idx kEntriesPerPiece = idx{1} << 16;

// Runs fn(lo, hi) over pieces [lo, hi) of the columns 1 .. cols of a
// triangle (column b holding about b entries), cut so that the pieces hold
// about equal numbers of entries; one piece below a few pieces' worth.
template <class Fn>
void triangle_pieces(Team* team, int threads, idx cols, const Fn& fn) {
  const double entries = 0.5 * static_cast<double>(cols) * static_cast<double>(cols + 1);
  idx pieces = static_cast<idx>(entries / static_cast<double>(kEntriesPerPiece));
  if (pieces > 4 * static_cast<idx>(threads)) pieces = 4 * static_cast<idx>(threads);
  if (threads <= 1 || pieces < 2) {
    fn(idx{1}, cols + 1);
    return;
  }
  const auto edge = [&](idx k) {
    return k >= pieces ? cols + 1
                       : 1 + static_cast<idx>(static_cast<double>(cols) *
                                              std::sqrt(static_cast<double>(k) /
                                                        static_cast<double>(pieces)));
  };
  parallel_for(team, pieces, threads, [&](idx k) { fn(edge(k), edge(k + 1)); });
}

// Where the columns of the Latent matrix are: leaf k (1..p) at
// leaf + (k - 1) * ld_leaf, internal node l (p+1..r) at
// node + (l - p - 1) * ld_node, each column n contiguous values.
struct LatentColumns {
  double* leaf;
  idx ld_leaf;
  double* node;
  idx ld_node;
  idx p;
  double* col(idx l) const { return l <= p ? leaf + (l - 1) * ld_leaf : node + (l - p - 1) * ld_node; }
};

// Negates the leaf columns whose signed weight is below zero (zero, negative
// zero and NaN weights leave theirs alone). Negation only flips the sign bit,
// so a second call returns every column to the bits it had.
// Rows lo .. hi-1 (0-based) only.
void reverse_negative_leaves(const LatentColumns& z, idx lo, idx hi, Mat<const double> weight,
                             idx p) {
  for (idx k = 1; k <= p; ++k) {
    if (weight(k, 1) < 0.0) {
      double* col = z.col(k);
      for (idx j = lo; j < hi; ++j) col[j] = -col[j];
    }
  }
}

}  // namespace

namespace {

// The routine over latent columns wherever they are (see LatentColumns).
void represent(std::int32_t n_in, std::int32_t p_in, std::int32_t r_in, std::int32_t s_in,
               const std::int32_t* merge_p, const double* nodeval_p, const double* weight_p,
               const LatentColumns& zc, double* cross_p, double* comp_p, double* vcov_p,
               double* vload_p, double* ccov_p, double* ccor_p, ProductSpace& space,
               StageTimes* times, Team* team) noexcept {
  const idx n = n_in, p = p_in, r = r_in, s = s_in;
  const idx m = r - p;  // internal nodes
  const NodeMat<const std::int32_t> merge(merge_p, p + 1, m, 2);
  if (!children_precede(merge, p, r)) return;

  const NodeMat<const double> nodeval(nodeval_p, p + 1, m, 2);
  const Mat<const double> weight(weight_p, r, 2);
  const Mat<double> cross(cross_p, r, r);
  const Mat<double> vcov(vcov_p, p, s), vload(vload_p, p, s);
  const Mat<double> ccov(ccov_p, s, s), ccor(ccor_p, s, s);

  // The contrasts are formed straight in their columns of comp (column 2i for
  // node p + i), and each latent variable is written to its own column of
  // comp as it is formed: the same values the copy would give, without a
  // scratch block or a second pass. Neither comp nor the cross-products need
  // clearing first: every entry is assigned below before anything reads it.
  Scratch<double> scale_block(s);
  const Vec<double> scale(scale_block.data(), s);
  advise_huge_pages(comp_p, static_cast<std::size_t>(n) * static_cast<std::size_t>(s) * sizeof(double));

  // Latent variables and contrasts, bottom-up, leaves entering with the sign
  // of their weight.
  // Row j of every column depends only on row j of earlier columns, so
  // threads take blocks of rows, each running every node in order.
  const Isa isa = best_isa();
  const int threads = team != nullptr ? team->threads() : thread_count();
  touch_pages(threads, comp_p, n * s);
  // Pieces start on whole groups of kRowLine rows, so that two threads
  // share no cache line of a column whose start is on one.
  const idx lines = (n + kRowLine - 1) / kRowLine;
  const idx rows_grain = team != nullptr ? kTeamRowsPerPiece : kRowsPerPiece;
  parallel_ranges(team, lines, rows_grain / kRowLine, threads, [&](idx line_lo, idx line_hi) {
    const idx lo = line_lo * kRowLine;
    const idx hi = line_hi * kRowLine < n ? line_hi * kRowLine : n;
    reverse_negative_leaves(zc, lo, hi, weight, p);
    for (idx l = p + 1; l <= r; ++l) {
      const idx c1 = merge(l, 1), c2 = merge(l, 2);
      const double w1 = std::sqrt(weight(c1, 2) / weight(l, 2));
      const double w2 = std::sqrt(weight(c2, 2) / weight(l, 2));
      const double* const z1 = zc.col(c1);
      const double* const z2 = zc.col(c2);
      double* const zl = zc.col(l);
      double* const latent_comp = comp_p + (2 * (l - p) - 2) * n;
      double* const contrast_comp = comp_p + (2 * (l - p) - 1) * n;
      // The latent variable goes to zl and to its column of comp (the same
      // place when comp holds the nodes), the contrast to the next column.
      combine(isa, z1 + lo, z2 + lo, w1, w2, hi - lo, zl + lo, latent_comp + lo,
              contrast_comp + lo);
    }
    reverse_negative_leaves(zc, lo, hi, weight, p);
  });
  mark(times, Stage::combine);

  // Every sum below pairs two of the columns leaves (z), latent variables
  // and contrasts, each an unbroken row-order sum of products. The latent
  // variables and contrasts are interleaved in comp (2i - 1 and 2i for node
  // p + i), so all of them come from one product of the leaves and comp side
  // by side with themselves: leaves with leaves (the upper triangle of
  // cross), leaves with every component (vcov) and components with
  // components (the upper triangle of ccov). It reads every column once per
  // row block instead of once for every pairing of the node blocks, and the
  // sums land where they are wanted with no second pass over the data.
  // Which operand of a pair comes first changes no bit: IEEE multiplication
  // is commutative (a NaN's payload aside), and each sum still takes its rows
  // in order. Below the diagonal of cross, the mirror has the bits of the
  // same sum at half the cost.
  if (p < 2) {  // no internal node, no component
    crossprod(isa,
              {n, zc.leaf, zc.ld_leaf, p, zc.leaf, zc.ld_leaf, p, cross.base, 1, r, Entries::upper},
              threads, space, team);
    mirror_upper(cross.base, r, r);
    return;
  }
  crossprod_joined(isa,
                   {n, zc.leaf, zc.ld_leaf, p, comp_p, n, s, cross.base, r, vcov.base, p,
                    ccov.base, s},
                   threads, space, team);
  mark(times, Stage::node_products);
  // Every entry below is its own: threads take pieces of columns, each
  // entry computed as it would be on one.
  // The odd columns of vcov are the leaf-node sums of cross, and the pairs
  // of two latent variables in ccov its node-node sums; then the lower
  // triangle from the upper, column by column.
  triangle_pieces(team, threads, m, [&](idx lo, idx hi) {
    for (idx k = lo; k < hi; ++k) {
      for (idx j = 1; j <= p; ++j) cross(j, p + k) = vcov(j, 2 * k - 1);
      for (idx i = 1; i <= k; ++i) cross(p + i, p + k) = ccov(2 * i - 1, 2 * k - 1);
    }
  });
  triangle_pieces(team, threads, r, [&](idx lo, idx hi) {
    mirror_upper_rows(cross.base, r, lo, hi);
  });

  for (idx i = 1; i <= m; ++i) {
    scale(2 * i - 1) = std::sqrt(nodeval(p + i, 1));
    scale(2 * i) = std::sqrt(nodeval(p + i, 2));
  }
  const double dn = static_cast<double>(n);
  parallel_ranges(team, s, 1 + kEntriesPerPiece / (p + 1), threads, [&](idx lo, idx hi) {
    for (idx c = lo + 1; c <= hi; ++c) {
      for (idx k = 1; k <= p; ++k) vcov(k, c) = vcov(k, c) / dn;
      for (idx k = 1; k <= p; ++k) vload(k, c) = vcov(k, c) / scale(c);
    }
  });
  // The upper triangle holds each pair's sum: divided there, column by
  // column, then copied to the lower one.
  triangle_pieces(team, threads, s, [&](idx lo, idx hi) {
    for (idx b = lo; b < hi; ++b) divide(isa, &ccov(1, b), b, dn);
  });
  triangle_pieces(team, threads, s, [&](idx lo, idx hi) {
    mirror_upper_rows(ccov.base, s, lo, hi);
  });

  // Correlations column by column of the upper triangle, from the
  // diagonal gathered into one vector (in the scales' block, done with).
  const Vec<double> diagonal(scale_block.data(), s);
  for (idx a = 1; a <= s; ++a) diagonal(a) = ccov(a, a);
  triangle_pieces(team, threads, s, [&](idx lo, idx hi) {
    for (idx b = lo; b < hi; ++b)
      correlate(isa, &ccov(1, b), &diagonal(1), ccov(b, b), b, &ccor(1, b));
  });
  triangle_pieces(team, threads, s, [&](idx lo, idx hi) {
    mirror_upper_rows(ccor.base, s, lo, hi);
  });
  mark(times, Stage::node_finish);
}

}  // namespace

void varrep(std::int32_t n, std::int32_t p, std::int32_t r, std::int32_t s,
            const std::int32_t* merge, const double* nodeval, const double* weight,
            double* latent, double* cross, double* comp, double* vcov, double* vload,
            double* ccov, double* ccor) noexcept {
  if (!shape_accepted(n, p, r, s)) return;
  const idx rows = n;
  const LatentColumns zc{latent, rows, latent + rows * p, rows, p};
  ProductSpace space;
  represent(n, p, r, s, merge, nodeval, weight, zc, cross, comp, vcov, vload, ccov, ccor, space,
            nullptr, nullptr);
}

void varrep_into_comp(std::int32_t n, std::int32_t p, std::int32_t r, std::int32_t s,
                      const std::int32_t* merge, const double* nodeval, const double* weight,
                      double* z, double* cross, double* comp, double* vcov, double* vload,
                      double* ccov, double* ccor, ProductSpace* space, StageTimes* times,
                      Team* team) noexcept {
  if (!shape_accepted(n, p, r, s)) return;
  const idx rows = n;
  const LatentColumns zc{z, rows, comp, 2 * rows, p};
  if (space != nullptr) {
    represent(n, p, r, s, merge, nodeval, weight, zc, cross, comp, vcov, vload, ccov, ccor, *space,
              times, team);
    return;
  }
  ProductSpace own;
  represent(n, p, r, s, merge, nodeval, weight, zc, cross, comp, vcov, vload, ccov, ccor, own,
            times, team);
}

}  // namespace mv::representatives

extern "C" void varrep_(const int32_t* n, const int32_t* p, const int32_t* r, const int32_t* s,
                        const int32_t* merge, const double* nodeval, const double* weight,
                        double* latent, double* cross, double* comp, double* vcov, double* vload,
                        double* ccov, double* ccor) noexcept {
  const mv::FpEnvironment fp_environment;
  mv::representatives::varrep(*n, *p, *r, *s, merge, nodeval, weight, latent, cross, comp, vcov,
                              vload, ccov, ccor);
}
