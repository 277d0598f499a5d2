/*
 * Computes the three steps of an iteration, once as plain scalar loops (the _ref functions) and
 * once as templates instantiated for two, four and eight lanes. The entry points without a suffix
 * hand isa and the three instantiations to dispatch, which selects the one to run. scores_step
 * saves the entering u in prev, and the other two steps read prev, so it must stay untouched until
 * loadings_step has returned. The ssv that rescale_step divides by is the kind of sum scores_step
 * returns. Both products use the same column-major a, which works only because the block equals
 * its transpose.
 */
#include "pca/small_steps.hpp"

#include <cstring>

namespace mv::pca {
namespace {

// Rows j0 .. j0 + R*W - 1 of y += a x (y = +0 + a x when Zero), R vectors of
// W lanes held in registers while the strip is swept column by column;
// along(k) is called once per column, in column order, for the sums that
// ride along.
// order: columns 0..m-1 ascending onto each output's entry value
template <class V, int R, bool Zero, class Along>
[[gnu::always_inline]] inline void strip(const double* a, idx ld, idx m, const double* x,
                                         double* y, idx j0, Along& along) noexcept {
  constexpr int w = width<V>;
  V acc[R];
#pragma GCC unroll 8
  // With Zero, y is not read at all, so it may hold stale values on entry.
  for (int r = 0; r < R; ++r) acc[r] = Zero ? splat<V>(0.0) : load<V>(y + j0 + r * w);
  for (idx k = 0; k < m; ++k) {
    const V xk = splat<V>(x[k]);
    const double* col = a + j0 + k * ld;
#pragma GCC unroll 8
    // Every lane is one row's own chain: row j adds a(j,k) * x(k) for k ascending, so using
    // vectors changes no row's order of additions.
    for (int r = 0; r < R; ++r) acc[r] = acc[r] + load<V>(col + r * w) * xk;
    along(k);
  }
#pragma GCC unroll 8
  // y is stored strip by strip while later strips still read x from the start, so x and y must not
  // overlap.
  for (int r = 0; r < R; ++r) store<V>(y + j0 + r * w, acc[r]);
}

// Strips of at most eight vectors (one strip for a block of up to 64 rows
// with eight lanes), the first carrying along(k).
template <class V, bool Zero, class Along>
[[gnu::always_inline]] inline void product_along(const double* a, idx ld, idx m, const double* x,
                                                 double* y, Along along) noexcept {
  constexpr int most = 8;
  constexpr idx w = width<V>;
  // Only whole vectors are covered, so ld must be a multiple of w. A multiple of eight suits two,
  // four and eight lanes alike.
  const idx vectors = ld / w;
  // With no strip to carry them, the terms of the caller's sum are still run, once per column.
  if (vectors == 0) {
    for (idx k = 0; k < m; ++k) along(k);
    return;
  }
  // Later strips sweep the same columns again; passing along to them too would add every term of
  // the sum more than once.
  auto nothing = [](idx) {};
  const idx first = vectors < most ? vectors : most;
  // The strip height has to be a compile-time constant, so upto passes r as a type whose value is
  // the vector count. With ld = 40 and w = 2 there are 20 vectors: the first strip takes 8 (rows
  // 0-15), the loop below takes 8 more (rows 16-31), and the last call gets (40 - 32) / 2 = 4.
  upto<most>(first, [&](auto r) [[gnu::always_inline]] {
    strip<V, decltype(r)::value, Zero>(a, ld, m, x, y, 0, along);
  });
  idx j = first * w;
  for (; j + most * w <= ld; j += most * w) strip<V, most, Zero>(a, ld, m, x, y, j, nothing);
  upto<most - 1>((ld - j) / w, [&](auto r) [[gnu::always_inline]] {
    strip<V, decltype(r)::value, Zero>(a, ld, m, x, y, j, nothing);
  });
}

// Divides ld entries in place, w at a time, so ld must be a multiple of w or the last store would
// pass the end. It divides instead of multiplying by 1 / s, since the reciprocal is itself rounded
// and could change the last bit.
template <class V>
[[gnu::always_inline]] inline void divide_lanes(double* x, idx ld, double s) noexcept {
  constexpr idx w = width<V>;
  const V sv = splat<V>(s);
  for (idx k = 0; k < ld; k += w) store<V>(x + k, load<V>(x + k) / sv);
}

template <class V>
[[gnu::always_inline]] inline double scores_body(const double* a, idx ld, idx m, const double* v,
                                                 double* u, double* prev) noexcept {
  // The copy has to come before the product, which overwrites u. The two arrays must not overlap.
  std::memcpy(prev, u, static_cast<std::size_t>(ld) * sizeof(double));
  double ssv = 0.0;
  // false makes the product add onto the u that came in, so a caller wanting the bare product must
  // pass u zeroed.
  product_along<V, false>(a, ld, m, v, u, [&](idx k) { ssv = ssv + v[k] * v[k]; });
  return ssv;
}

template <class V>
[[gnu::always_inline]] inline double rescale_body(double* u, idx ld, idx m, double ssv,
                                                  const double* prev, double* den) noexcept {
  // The division comes first because ssu is the sum of the rescaled u. For u = (6, 8), ssv = 2 and
  // prev = (1, 2), u becomes (3, 4), ssu is 25 and *den is 5.
  divide_lanes<V>(u, ld, ssv);
  double ssu = 0.0, d = 0.0;
  // The sums stay scalar because splitting one over lanes would reorder its additions and so its
  // rounding. The loop stops at m, leaving the padding out.
  for (idx k = 0; k < m; ++k) {
    ssu = ssu + u[k] * u[k];
    d = d + prev[k] * prev[k];
  }
  *den = d;
  return ssu;
}

template <class V>
[[gnu::always_inline]] inline double loadings_body(const double* a, idx ld, idx m, double* u,
                                                   double norm, const double* prev,
                                                   double* v) noexcept {
  // Both the product and the change below need the normalised u, so it is divided first. For u =
  // (6, 8), norm = 10 and prev = (1, 0), u becomes (0.6, 0.8) and num is 0.16 + 0.64 = 0.8.
  divide_lanes<V>(u, ld, norm);
  double num = 0.0;
  product_along<V, true>(a, ld, m, u, v, [&](idx k) {
    const double d = prev[k] - u[k];
    num = num + d * d;
  });
  return num;
}

}  // namespace

// Works row by row where the templates sweep columns, yet each u(j) meets the columns in the same
// order.
double scores_step_ref(const double* a, idx ld, idx m, const double* v, double* u,
                       double* prev) noexcept {
  for (idx j = 0; j < ld; ++j) prev[j] = u[j];
  for (idx j = 0; j < ld; ++j) {
    double s = u[j];
    for (idx k = 0; k < m; ++k) s = s + a[j + k * ld] * v[k];
    u[j] = s;
  }
  double ssv = 0.0;
  for (idx k = 0; k < m; ++k) ssv = ssv + v[k] * v[k];
  return ssv;
}

double scores_step_baseline(const double* a, idx ld, idx m, const double* v, double* u,
                            double* prev) noexcept {
  return scores_body<lanes<2>>(a, ld, m, v, u, prev);
}

// The body is forced inline so that it is compiled under this function's target; the processor
// must support AVX2 when this runs.
[[MV_X86_TARGET("avx2")]] double scores_step_avx2(const double* a, idx ld, idx m, const double* v,
                                                  double* u, double* prev) noexcept {
  return scores_body<lanes<4>>(a, ld, m, v, u, prev);
}

[[MV_X86_TARGET("avx512f")]] double scores_step_avx512f(const double* a, idx ld, idx m,
                                                        const double* v, double* u,
                                                        double* prev) noexcept {
  return scores_body<lanes<8>>(a, ld, m, v, u, prev);
}

double scores_step(Isa isa, const double* a, idx ld, idx m, const double* v, double* u,
                   double* prev) noexcept {
  return dispatch(isa, scores_step_baseline, scores_step_avx2, scores_step_avx512f, a, ld, m, v,
                  u, prev);
}

// Takes the two sums in separate loops; rescale_body shares one loop but keeps an accumulator for
// each, so the order within each sum is the same.
double rescale_step_ref(double* u, idx ld, idx m, double ssv, const double* prev,
                        double* den) noexcept {
  for (idx j = 0; j < ld; ++j) u[j] = u[j] / ssv;
  double ssu = 0.0;
  for (idx k = 0; k < m; ++k) ssu = ssu + u[k] * u[k];
  double d = 0.0;
  for (idx k = 0; k < m; ++k) d = d + prev[k] * prev[k];
  *den = d;
  return ssu;
}

double rescale_step_baseline(double* u, idx ld, idx m, double ssv, const double* prev,
                             double* den) noexcept {
  return rescale_body<lanes<2>>(u, ld, m, ssv, prev, den);
}

[[MV_X86_TARGET("avx2")]] double rescale_step_avx2(double* u, idx ld, idx m, double ssv,
                                                   const double* prev, double* den) noexcept {
  return rescale_body<lanes<4>>(u, ld, m, ssv, prev, den);
}

[[MV_X86_TARGET("avx512f")]] double rescale_step_avx512f(double* u, idx ld, idx m, double ssv,
                                                         const double* prev, double* den) noexcept {
  return rescale_body<lanes<8>>(u, ld, m, ssv, prev, den);
}

double rescale_step(Isa isa, double* u, idx ld, idx m, double ssv, const double* prev,
                    double* den) noexcept {
  return dispatch(isa, rescale_step_baseline, rescale_step_avx2, rescale_step_avx512f, u, ld, m,
                  ssv, prev, den);
}

// u is normalised over all ld entries before any v(j) is formed, because each row's sum reads the
// whole of u(0..m-1).
double loadings_step_ref(const double* a, idx ld, idx m, double* u, double norm,
                         const double* prev, double* v) noexcept {
  for (idx j = 0; j < ld; ++j) u[j] = u[j] / norm;
  for (idx j = 0; j < ld; ++j) {
    double s = 0.0;
    for (idx k = 0; k < m; ++k) s = s + a[j + k * ld] * u[k];
    v[j] = s;
  }
  double num = 0.0;
  for (idx k = 0; k < m; ++k) {
    const double d = prev[k] - u[k];
    num = num + d * d;
  }
  return num;
}

double loadings_step_baseline(const double* a, idx ld, idx m, double* u, double norm,
                              const double* prev, double* v) noexcept {
  return loadings_body<lanes<2>>(a, ld, m, u, norm, prev, v);
}

[[MV_X86_TARGET("avx2")]] double loadings_step_avx2(const double* a, idx ld, idx m, double* u,
                                                    double norm, const double* prev,
                                                    double* v) noexcept {
  return loadings_body<lanes<4>>(a, ld, m, u, norm, prev, v);
}

[[MV_X86_TARGET("avx512f")]] double loadings_step_avx512f(const double* a, idx ld, idx m, double* u,
                                                          double norm, const double* prev,
                                                          double* v) noexcept {
  return loadings_body<lanes<8>>(a, ld, m, u, norm, prev, v);
}

double loadings_step(Isa isa, const double* a, idx ld, idx m, double* u, double norm,
                     const double* prev, double* v) noexcept {
  return dispatch(isa, loadings_step_baseline, loadings_step_avx2, loadings_step_avx512f, a, ld,
                  m, u, norm, prev, v);
}

}  // namespace mv::pca
