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
#include "frame/kernel.hpp"
#include "frame/scratch.hpp"
#include "frame/threads.hpp"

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
// overlap A or B. Scratch: a few hundred KiB of packed rows per thread (fatal
// error if it cannot be had), and 32 KiB of each thread's stack.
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

// Packing scratch kept from one product to the next. A routine that runs
// several products hands them the same one, so that each packs into pages
// an earlier product already touched rather than into fresh ones (the first
// write of a fresh page is what a block of a few hundred KiB costs most
// here). It holds nothing between products that the next one reads: only
// the memory is shared, and one space serves one product at a time. A
// product takes its room with reserve().
using ProductSpace = Scratch<double>;

// Two tables of n rows side by side, [A1 A2], multiplied by themselves:
// the upper triangle of [A1 A2]'[A1 A2] in three blocks, A1'A1 (a <= b) in
// c11, every entry of A1'A2 in c12 and A2'A2 (a <= b) in c22, each
// column-major (entry (a, b) of a block at (a - 1) + (b - 1) * ld). Every
// entry is the same row-order sum a plain product of its two columns gives;
// one call packs each column once where three products would pack A1 twice
// and A2 twice, and its tiles run over the joined columns. Past about a
// thousand columns in all, where the joined product would pack more than
// the three, it runs as the three plain products. The blocks must not
// overlap the tables; nothing outside the wanted entries is written.
struct JoinedArgs {
  idx n;
  const double* a1;
  idx lda1;
  idx k1;
  const double* a2;
  idx lda2;
  idx k2;
  double* c11;
  idx ldc11;
  double* c12;
  idx ldc12;
  double* c22;
  idx ldc22;
};

// The widest variant this CPU runs, on thread_count() threads; or the
// variant for `isa` on up to `threads` threads. Threads take whole slabs of
// columns of C, so the bits are the same for every thread count. Packs into
// `space` when given, else into scratch of its own. The variants are one
// blocked body for every lane width. With a team, its helpers take the
// slabs (and a product splits from a lower size, as they are already
// running).
// order: rows 1..n ascending, one accumulator per entry
void crossprod(const CrossprodArgs& args) noexcept;
void crossprod(const CrossprodArgs& args, ProductSpace& space) noexcept;
void crossprod(Isa isa, const CrossprodArgs& args, int threads) noexcept;
void crossprod(Isa isa, const CrossprodArgs& args, int threads, ProductSpace& space,
               Team* team = nullptr) noexcept;

// Literal triple loop, the definition the others are tested against.
void crossprod_ref(const CrossprodArgs& args) noexcept;

// The joined product: the widest variant on thread_count() threads, or the
// variant for `isa` (same rules as above).
void crossprod_joined(const JoinedArgs& args, ProductSpace& space) noexcept;
void crossprod_joined(Isa isa, const JoinedArgs& args, int threads, ProductSpace& space,
                      Team* team = nullptr) noexcept;

}  // namespace mv
