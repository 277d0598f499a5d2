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

#include "frame/frame.hpp"
#include "frame/kernel.hpp"
#include "frame/symmetric.hpp"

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

}  // namespace mv::pca
