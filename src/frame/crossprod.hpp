// Cross-products of the columns of two column-major tables: C = A'B, the
// n-long sums of products that dominate the cost of the analysis.
//
// Entry (a, b) is one accumulator starting at +0 and taking
// acc = acc + A(j, a) * B(j, b) for j = 1..n ascending, one rounding per
// operation. Every variant produces exactly those bits; the vector variants
// only compute many entries side by side (lanes across columns of B), never
// split or reorder one entry's sum.
#pragma once

#include "frame/frame.hpp"

namespace mv {

// Which entries of C a call writes.
enum class Entries {
  all,    // every (a, b), a = 1..ka, b = 1..kb
  upper,  // only a <= b; nothing below the diagonal is touched
};

// A is n x ka with A(j, a) = a[(j - 1) + (a - 1) * lda], B is n x kb with
// B(j, b) = b[(j - 1) + (b - 1) * ldb], and C(a, b) = c[(a - 1) * incc +
// (b - 1) * ldc] (incc = 1 for a plain column-major matrix; incc = 2 addresses
// every other row of a larger one). With n = 0 every written entry is +0. C must not
// overlap A or B. Scratch: one small panel (fatal error if it cannot be had).
struct CrossprodArgs {
  idx n;
  const double* a;
  idx lda;
  idx ka;
  const double* b;
  idx ldb;
  idx kb;
  double* c;
  idx incc;
  idx ldc;
  Entries entries;
};

// The widest variant this CPU runs.
void crossprod(const CrossprodArgs& args) noexcept;

// Literal triple loop, the definition the others are tested against.
void crossprod_ref(const CrossprodArgs& args) noexcept;
// Two lanes, baseline x86-64 (SSE2).
void crossprod_sse2(const CrossprodArgs& args) noexcept;
// Four lanes; call only when cpu_has_avx2().
void crossprod_avx2(const CrossprodArgs& args) noexcept;
// Eight lanes; call only when cpu_has_avx512f().
void crossprod_avx512(const CrossprodArgs& args) noexcept;

}  // namespace mv
