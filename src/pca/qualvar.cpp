#include "pca/qualvar.hpp"

#include <cmath>

#include "frame/scratch.hpp"
#include "frame/views.hpp"
#include "mirvoldane.h"
#include "pca/nipals.hpp"
#include "frame/fpenv.hpp"

namespace mv::pca {
namespace {

// The mask keeps entry (a, b) when the 32-bit product m(a)*m(b) is not zero.
// The product wraps, so two non-zero entries can still mask each other out
// when their factors of two add up to 32 or more.
bool product_is_zero(std::int32_t x, std::int32_t y) noexcept {
  return static_cast<std::uint32_t>(x) * static_cast<std::uint32_t>(y) == 0u;
}

// True when the mask is exactly "both variables are members": no non-zero
// entry carries 2^16 as a factor, so no product of two of them wraps to zero.
bool mask_is_membership(Vec<const std::int32_t> m) noexcept {
  for (idx k = 1; k <= m.n; ++k) {
    if (m(k) != 0 && (static_cast<std::uint32_t>(m(k)) & 0xFFFFu) == 0u) return false;
  }
  return true;
}

}  // namespace

// Why a node's NIPALS run may work on the cluster alone.
//
// In the masked matrix every row and column of a non-member is +0. As long as
// u and v stay finite, a non-member's score is always +0 (a sum of zero
// products started from +0) and its loading stays +0 (its raw value is +0,
// then divided by positive finite numbers). Every term those rows and columns
// add is then a zero, and adding a zero changes an accumulator only when the
// accumulator is -0. The scores start from +0, and in round-to-nearest a sum
// started from +0 never becomes -0, so every member's score has the same bits
// with or without those terms. A member's loading starts from its previous
// value and may end up differing in the sign of a zero; that sign reaches
// only the same loading's later zeros, products summed from +0, and squares.
// So every sum of squares, each stop test, lambda and the quality keep every
// bit, and the members keep their order, so each sum keeps its order too.
//
// The run on the cluster checks that everything stayed finite (nipals_run with
// finite_only); when it did not, the node is redone on the full masked matrix
// exactly as described. So is every node whose mask is not plain membership.
void qualvar(std::int32_t p_in, std::int32_t /*r: not read*/, const double* corp,
             const std::int32_t* memberp, double eps, std::int32_t maxiter,
             double* qualp) noexcept {
  const idx count = checked_count(p_in, p_in);
  Scratch<double> masked(count);
  Scratch<std::int32_t> mcol(p_in);
  Scratch<double> u(p_in);
  Scratch<double> v(p_in);
  if (p_in <= 1) return;

  const idx p = p_in;
  const Mat<const double> cor(corp, p, p);
  const Mat<const std::int32_t> member(memberp, p, 2 * p - 1);
  const Vec<double> qual(qualp, p - 1);
  const Vec<std::int32_t> m(mcol.data(), p);
  const Vec<const std::int32_t> mc(mcol.data(), p);

  for (idx i = 1; i <= p - 1; ++i) {
    for (idx k = 1; k <= p; ++k) m(k) = member(k, p + i);
    Scratch<double> prev(p);
    double lambda = 0.0;

    bool done = false;
    const bool membership = mask_is_membership(mc);
    if (membership) {
      // The members' indices, in order, in place of the column.
      idx size = 0;
      for (idx k = 1; k <= p; ++k) {
        if (m(k) != 0) m(++size) = static_cast<std::int32_t>(k);
      }
      const Vec<const std::int32_t> list(mcol.data(), size);
      if (size > 0) {
        const Mat<double> sub(masked.data(), size, size);
        for (idx b = 1; b <= size; ++b) {
          for (idx a = 1; a <= size; ++a) sub(a, b) = cor(list(a), list(b));
        }
        done = nipals_run(sub.base, u.data(), v.data(), size, size, &lambda, eps, maxiter,
                          prev.data(), true);
      }
      if (!done) {
        const Mat<double> full(masked.data(), p, p);
        for (idx b = 1; b <= p; ++b) {
          for (idx a = 1; a <= p; ++a) full(a, b) = 0.0;
        }
        for (idx b = 1; b <= size; ++b) {
          for (idx a = 1; a <= size; ++a) full(list(a), list(b)) = cor(list(a), list(b));
        }
      }
    } else {
      const Mat<double> full(masked.data(), p, p);
      for (idx b = 1; b <= p; ++b) {
        for (idx a = 1; a <= p; ++a) full(a, b) = product_is_zero(m(a), m(b)) ? 0.0 : cor(a, b);
      }
    }
    if (!done) {
      nipals_run(masked.data(), u.data(), v.data(), p, p, &lambda, eps, maxiter, prev.data(),
                 false);
    }
    qual(i) = std::sqrt(lambda);
  }
}

}  // namespace mv::pca

extern "C" void qualvar_(const int32_t* p, const int32_t* r, const double* cor,
                         const int32_t* member, const double* eps, const int32_t* maxiter,
                         double* qual) noexcept {
  const mv::FpEnvironment fp_environment;
  mv::pca::qualvar(*p, *r, cor, member, *eps, *maxiter, qual);
}
