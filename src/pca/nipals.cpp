#include "pca/nipals.hpp"

#include <cmath>

#include "frame/elementwise.hpp"
#include "frame/fpenv.hpp"
#include "frame/scratch.hpp"
#include "frame/views.hpp"
#include "mirvoldane.h"
#include "pca/arret.hpp"
#include "pca/matvec.hpp"
#include "pca/nipals_step.hpp"

namespace mv::pca {
namespace {

// The iteration over any way of forming the two products: start_column(k)
// copies column k of the matrix into v; add_atx(x, y) adds a'x onto y and
// add_ax(x, y) adds a x onto y. From iteration from_it > 1 on, the run
// resumes with u and v as iteration from_it - 1 left them.
template <class StartColumn, class AddAtx, class AddAx>
bool iterate(Isa isa, idx nrow, idx ncol, double* up, double* vp, double* prevp, double* lambda,
             double eps, std::int32_t maxiter, bool finite_only, StartColumn start_column,
             AddAtx add_atx_to, AddAx add_ax_to, std::int64_t from_it) noexcept {
  const Vec<double> u(up, ncol), v(vp, nrow), prev(prevp, ncol);
  if (from_it <= 1) {
    const double start = start_scores(ncol, [&](idx k) {
      start_column(k + 1);
      return sum_of_squares_at(vp, nullptr, nrow);
    });
    if (finite_only && start == 0.0) return false;

    // Zeroed once: from the second pass on u enters the product still holding
    // the previous unit vector, so each pass multiplies by (I + a'a).
    for (idx k = 1; k <= ncol; ++k) u(k) = 0.0;
    from_it = 1;
  }

  for (std::int64_t it = from_it; it <= maxiter; ++it) {
    for (idx k = 1; k <= ncol; ++k) prev(k) = u(k);

    add_atx_to(vp, up);
    const double ssv = sum_of_squares_at(vp, nullptr, nrow);
    if (finite_only && !positive_finite(ssv)) return false;
    divide(isa, up, ncol, ssv);
    const double ssu = sum_of_squares_at(up, nullptr, ncol);
    if (finite_only && !positive_finite(ssu)) return false;
    divide(isa, up, ncol, std::sqrt(ssu));

    for (idx j = 1; j <= nrow; ++j) v(j) = 0.0;
    add_ax_to(up, vp);

    if (it == 1) continue;
    if (stops(eps, relative_change(prevp, up, ncol))) break;
  }

  const double l = sum_of_squares_at(vp, nullptr, nrow);
  *lambda = l;
  divide(isa, vp, nrow, std::sqrt(l));
  return true;
}

}  // namespace

bool nipals_run(const double* ap, double* up, double* vp, idx nrow, idx ncol, double* lambda,
                double eps, std::int32_t maxiter, double* prevp, bool finite_only,
                Shape shape, std::int64_t from_it) noexcept {
  // a'v is a v, term for term, when a is its own transpose bit for bit; the
  // row-wise kernel then reads a with contiguous loads.
  const Isa isa = best_isa();
  const bool symmetric = shape == Shape::symmetric || (shape == Shape::check && nrow == ncol &&
                                                       bitwise_symmetric(isa, ap, nrow));
  auto start_column = [&](idx k) {
    const double* col = ap + (k - 1) * nrow;
    for (idx j = 0; j < nrow; ++j) vp[j] = col[j];
  };
  auto ax = [&](const double* x, double* y) { add_ax(isa, ap, nrow, ncol, x, y); };
  if (symmetric) {
    return iterate(isa, nrow, ncol, up, vp, prevp, lambda, eps, maxiter, finite_only,
                   start_column, ax, ax, from_it);
  }
  auto atx = [&](const double* x, double* y) { add_atx(isa, ap, nrow, ncol, x, y); };
  return iterate(isa, nrow, ncol, up, vp, prevp, lambda, eps, maxiter, finite_only,
                 start_column, atx, ax, from_it);
}

bool nipals_run_packed(const double* packed, const double* a, idx lda, const std::int32_t* index,
                       idx n, double* up, double* vp, double* lambda, double eps,
                       std::int32_t maxiter, double* prevp, bool finite_only,
                       std::int64_t from_it) noexcept {
  const Isa isa = best_isa();
  auto start_column = [&](idx k) {
    const double* col = a + (index != nullptr ? index[k - 1] - 1 : k - 1) * lda;
    for (idx j = 0; j < n; ++j) vp[j] = col[index != nullptr ? index[j] - 1 : j];
  };
  auto ax = [&](const double* x, double* y) { add_sym_packed(isa, packed, n, x, y); };
  return iterate(isa, n, n, up, vp, prevp, lambda, eps, maxiter, finite_only, start_column, ax, ax,
                 from_it);
}

void nipals(const double* a, double* u, double* v, std::int32_t nrow, std::int32_t ncol,
            double* lambda, double eps, std::int32_t maxiter) noexcept {
  if (nrow < 1 || ncol < 1) return;
  Scratch<double> prev(ncol);
  nipals_run(a, u, v, nrow, ncol, lambda, eps, maxiter, prev.data(), false);
}

}  // namespace mv::pca

extern "C" void nipals_(const double* a, double* u, double* v, const int32_t* nrow,
                        const int32_t* ncol, double* lambda, const double* eps,
                        const int32_t* maxiter) noexcept {
  const mv::FpEnvironment fp_environment;
  mv::pca::nipals(a, u, v, *nrow, *ncol, lambda, *eps, *maxiter);
}
