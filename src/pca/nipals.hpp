#pragma once

#include <cstdint>

#include "frame/frame.hpp"

namespace mv::pca {

// First principal component of the nrow x ncol matrix a by NIPALS iteration:
// unit loading vector u (ncol), unit score vector v (nrow), lambda the sum of
// squares of a*u. Calls with nrow < 1 or ncol < 1 return without writing.
void nipals(const double* a, double* u, double* v, std::int32_t nrow, std::int32_t ncol,
            double* lambda, double eps, std::int32_t maxiter) noexcept;

// The iteration itself (nrow, ncol >= 1), on a caller-provided previous-u
// buffer of ncol doubles.
//
// With `finite_only`, the run gives up and returns false as soon as no
// starting column qualifies, or the sum of squares of v (entering a pass) or
// of the scaled u is zero or not finite. A run that returns true has kept
// every u finite, and every v that a pass started from; the v of the last
// pass, computed from the last (finite) u, and lambda are not checked. That
// is what lets a caller drop rows and columns that are exactly zero (see
// qualvar). Without it the iteration follows the description in full,
// whatever the data, and returns true.
//
// `shape` says whether a is its own transpose bit for bit, when the caller
// knows: the product a'v then runs as a v with contiguous loads. Either
// kernel gives the same bits on such a matrix, so a caller that knows less
// may say general (or ask for the check).
//
// With from_it > 1 the run resumes at iteration from_it, u and v holding
// what iteration from_it - 1 left (a run begun elsewhere, see qualvar): no
// starting column, no zeroing of u.
enum class Shape { check, symmetric, general };
bool nipals_run(const double* a, double* u, double* v, idx nrow, idx ncol, double* lambda,
                double eps, std::int32_t maxiter, double* prev, bool finite_only,
                Shape shape = Shape::check, std::int64_t from_it = 1) noexcept;

// The same iteration on a symmetric n x n matrix (its own transpose bit for
// bit) given as its packed lower triangle (pca/packed.hpp), which both
// products read; the starting columns are read from the matrix the triangle
// was packed from: rows and columns index(1..n), 1-based, of the
// column-major a (leading dimension lda), or 1..n when index is null.
bool nipals_run_packed(const double* packed, const double* a, idx lda, const std::int32_t* index,
                       idx n, double* u, double* v, double* lambda, double eps,
                       std::int32_t maxiter, double* prev, bool finite_only,
                       std::int64_t from_it = 1) noexcept;

}  // namespace mv::pca
