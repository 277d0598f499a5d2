// The two matrix-vector products of the NIPALS iteration, over a column-major
// nrow x ncol matrix a with leading dimension nrow. Both add onto the entry
// value of the output, so a product "from zero" is a call on a zeroed output.
//
// Each has a scalar `_ref` version that reads like its formula and one
// variant per instruction set built from one templated body (frame/kernel.hpp).
// The variants run several outputs side by side (SIMD lanes and independent
// accumulators), but every output still takes its terms in the stated order
// with one rounding per operation, so all versions agree to the last bit.
// add_atx_avx512f is the four-lane body of add_atx_avx2 compiled for AVX-512,
// not a kernel of its own.
#pragma once

#include <cstdint>

#include "frame/frame.hpp"
#include "frame/kernel.hpp"
#include "frame/symmetric.hpp"
#include "pca/packed.hpp"

namespace mv::pca {

using mv::best_isa;
using mv::Isa;

// y(j) = y(j) + a(j,1)*x(1) + a(j,2)*x(2) + ... + a(j,ncol)*x(ncol), j = 1..nrow.
// order: columns 1..ncol ascending onto the entry value of y(j), one accumulator per j
void add_ax_ref(const double* a, idx nrow, idx ncol, const double* x, double* y) noexcept;
void add_ax_baseline(const double* a, idx nrow, idx ncol, const double* x, double* y) noexcept;
void add_ax_avx2(const double* a, idx nrow, idx ncol, const double* x, double* y) noexcept;
void add_ax_avx512f(const double* a, idx nrow, idx ncol, const double* x, double* y) noexcept;
void add_ax(Isa isa, const double* a, idx nrow, idx ncol, const double* x, double* y) noexcept;

// y(k) = y(k) + a(1,k)*x(1) + a(2,k)*x(2) + ... + a(nrow,k)*x(nrow), k = 1..ncol.
// order: rows 1..nrow ascending onto the entry value of y(k), one accumulator per k
void add_atx_ref(const double* a, idx nrow, idx ncol, const double* x, double* y) noexcept;
void add_atx_baseline(const double* a, idx nrow, idx ncol, const double* x, double* y) noexcept;
void add_atx_avx2(const double* a, idx nrow, idx ncol, const double* x, double* y) noexcept;
void add_atx_avx512f(const double* a, idx nrow, idx ncol, const double* x, double* y) noexcept;
void add_atx(Isa isa, const double* a, idx nrow, idx ncol, const double* x, double* y) noexcept;

// On an n x n matrix that is its own transpose bit for bit (bitwise_symmetric
// in frame/symmetric.hpp), a(j,k)*x(j) and a(k,j)*x(j) are the same product,
// and add_ax gives exactly the bits of add_atx, with contiguous loads.

// ---- y += a x over one triangle of a symmetric matrix -----------------------
//
// A matrix that is its own transpose bit for bit holds every product twice,
// so y += a x can read the lower triangle alone: half the bytes of a pass.
// Column c of the triangle gives y(c) its terms c..n (a dot product down the
// column, after terms 1..c-1 arrived from earlier columns) and gives every
// y(r), r > c, its term c (an axpy). Each y(j) still takes the terms
// a(j,1)*x(1), ..., a(j,n)*x(n) in that order onto its entry value, one
// rounding per operation: the bits of add_ax on the full matrix. The
// triangle is in the packed layout of pca/packed.hpp.

// y(j) = y(j) + a(j,1)*x(1) + ... + a(j,n)*x(n), j = 1..n, with a(j,k) read
// from the packed triangle as a(max(j,k), min(j,k)).
// order: columns 1..n ascending onto the entry value of y(j), one accumulator per j
void add_sym_packed_ref(const double* packed, idx n, const double* x, double* y) noexcept;
void add_sym_packed_baseline(const double* packed, idx n, const double* x, double* y) noexcept;
void add_sym_packed_avx2(const double* packed, idx n, const double* x, double* y) noexcept;
void add_sym_packed_avx512f(const double* packed, idx n, const double* x, double* y) noexcept;
void add_sym_packed(Isa isa, const double* packed, idx n, const double* x, double* y) noexcept;

// ---- several products in one pass over one packed triangle ---------------
//
// Each product t adds onto y_t the terms a(j,k)*x_t(k), k = 1..n ascending,
// but only where label_t(j) == label_t(k) (every k when label_t is null).
// With labels naming disjoint sets of rows, product t is at once the
// products of every diagonal block those sets cut out of a: a set's outputs
// take exactly the terms, and in exactly the order, that the product on its
// own block would give them (the block's rows are listed ascending, so its
// sums are the full sums with the other terms left out). A term left out is
// not added at all: the accumulator is kept as it stands (a select, never a
// multiplication by zero, which would change -0, infinities and NaN).
// One read of the triangle then serves all of them.
//
// At most one product may go unmasked, and then it comes first; at most
// packed_products_max products in all, and of them at most
// packed_products_max - 1 masked. Labels are small whole numbers held as
// doubles (never NaN).
struct PackedProduct {
  const double* x;
  double* y;
  const double* label;  // null: every term
};
inline constexpr int packed_products_max = 4;

// order: for every product and output, columns 1..n ascending onto the entry
// value, one accumulator per output, terms outside the output's set skipped
void add_sym_packed_many_ref(const double* packed, idx n, const PackedProduct* products,
                             int count) noexcept;
void add_sym_packed_many_baseline(const double* packed, idx n, const PackedProduct* products,
                                  int count) noexcept;
void add_sym_packed_many_avx2(const double* packed, idx n, const PackedProduct* products,
                              int count) noexcept;
void add_sym_packed_many_avx512f(const double* packed, idx n, const PackedProduct* products,
                                 int count) noexcept;
void add_sym_packed_many(Isa isa, const double* packed, idx n, const PackedProduct* products,
                         int count) noexcept;

}  // namespace mv::pca
