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

// Rows per piece of the element-wise passes when they run on threads.
constexpr idx kRowsPerPiece = 4096;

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
               double* vload_p, double* ccov_p, double* ccor_p, ProductSpace& space) noexcept {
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
  parallel_ranges(n, kRowsPerPiece, thread_count(), [&](idx lo, idx hi) {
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
    crossprod({n, zc.leaf, zc.ld_leaf, p, zc.leaf, zc.ld_leaf, p, cross.base, 1, r, Entries::upper},
              space);
    mirror_upper(cross.base, r, r);
    return;
  }
  crossprod_joined({n, zc.leaf, zc.ld_leaf, p, comp_p, n, s, cross.base, r, vcov.base, p,
                    ccov.base, s},
                   space);
  // The odd columns of vcov are the leaf-node sums of cross, and the pairs
  // of two latent variables in ccov its node-node sums.
  for (idx i = 1; i <= m; ++i) {
    for (idx k = 1; k <= p; ++k) cross(k, p + i) = vcov(k, 2 * i - 1);
  }
  for (idx k = 1; k <= m; ++k) {
    for (idx i = 1; i <= k; ++i) cross(p + i, p + k) = ccov(2 * i - 1, 2 * k - 1);
  }
  mirror_upper(cross.base, r, r);

  for (idx i = 1; i <= m; ++i) {
    scale(2 * i - 1) = std::sqrt(nodeval(p + i, 1));
    scale(2 * i) = std::sqrt(nodeval(p + i, 2));
  }
  const double dn = static_cast<double>(n);
  for (idx c = 1; c <= s; ++c) {
    for (idx k = 1; k <= p; ++k) vcov(k, c) = vcov(k, c) / dn;
  }
  for (idx c = 1; c <= s; ++c) {
    for (idx k = 1; k <= p; ++k) vload(k, c) = vcov(k, c) / scale(c);
  }
  // The upper triangle holds each pair's sum: divided there, column by
  // column, then copied to the lower one.
  for (idx b = 1; b <= s; ++b) divide(isa, &ccov(1, b), b, dn);
  mirror_upper(ccov.base, s, s);

  // Correlations column by column of the upper triangle, from the
  // diagonal gathered into one vector (in the scales' block, done with).
  const Vec<double> diagonal(scale_block.data(), s);
  for (idx a = 1; a <= s; ++a) diagonal(a) = ccov(a, a);
  for (idx b = 1; b <= s; ++b)
    correlate(isa, &ccov(1, b), &diagonal(1), ccov(b, b), b, &ccor(1, b));
  mirror_upper(ccor.base, s, s);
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
  represent(n, p, r, s, merge, nodeval, weight, zc, cross, comp, vcov, vload, ccov, ccor, space);
}

void varrep_into_comp(std::int32_t n, std::int32_t p, std::int32_t r, std::int32_t s,
                      const std::int32_t* merge, const double* nodeval, const double* weight,
                      double* z, double* cross, double* comp, double* vcov, double* vload,
                      double* ccov, double* ccor, ProductSpace* space) noexcept {
  if (!shape_accepted(n, p, r, s)) return;
  const idx rows = n;
  const LatentColumns zc{z, rows, comp, 2 * rows, p};
  if (space != nullptr) {
    represent(n, p, r, s, merge, nodeval, weight, zc, cross, comp, vcov, vload, ccov, ccor, *space);
    return;
  }
  ProductSpace own;
  represent(n, p, r, s, merge, nodeval, weight, zc, cross, comp, vcov, vload, ccov, ccor, own);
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
