/*
 * Divides, standardizes, correlates and merges columns of doubles, one output per input position.
 * A call with an instruction set goes through dispatch to the variant built for it, and that
 * variant is one always-inlined body template instantiated for two, four or eight lanes. The plain
 * `_ref` loops share no code with the bodies, so they serve as an independent yardstick for the
 * bits. Nothing is kept between calls.
 */
#include "frame/elementwise.hpp"

#include <cmath>

namespace mv {
namespace {

// Each body runs whole vectors, then the last elements one at a time with
// the same operations in the same order.

template <class V>
[[gnu::always_inline]] inline void divide_body(double* x, idx n, double s) noexcept {
  constexpr idx w = width<V>;
  const V sv = splat<V>(s);
  idx k = 0;
  // The bound k + w <= n keeps a vector from reaching past the column: with n = 11 and four lanes,
  // vectors start at 0 and 4, and elements 8, 9 and 10 go one by one. Multiplying by 1 / s instead
  // would round twice and change bits.
  for (; k + w <= n; k += w) store<V>(x + k, load<V>(x + k) / sv);
  for (; k < n; ++k) x[k] = x[k] / s;
}

// z may be x itself, since each block is loaded before it is stored. A z shifted by a few elements
// against x would feed results back in as inputs, differently for each width.
template <class V>
[[gnu::always_inline]] inline void standardize_body(const double* x, idx n, double m, double sd,
                                                    double* z) noexcept {
  constexpr idx w = width<V>;
  const V mv = splat<V>(m), sv = splat<V>(sd);
  idx k = 0;
  for (; k + w <= n; k += w) store<V>(z + k, (load<V>(x + k) - mv) / sv);
  for (; k < n; ++k) z[k] = (x[k] - m) / sd;
}

// The variances are multiplied first and one root is taken; a product of two separate roots would
// round differently. With c = 6, db = 4 and d = 9 the root of 36 is 6 and r is 1. A zero variance
// gives NaN for c = 0 and an infinity otherwise, and nothing clamps r to [-1, 1].
template <class V>
[[gnu::always_inline]] inline void correlate_body(const double* c, const double* d, double db,
                                                  idx n, double* r) noexcept {
  constexpr idx w = width<V>;
  const V dbv = splat<V>(db);
  idx k = 0;
  for (; k + w <= n; k += w)
    store<V>(r + k, load<V>(c + k) / lane_sqrt<V>(dbv * load<V>(d + k)));
  for (; k < n; ++k) r[k] = c[k] / std::sqrt(db * d[k]);
}

template <class V>
[[gnu::always_inline]] inline void combine_body(const double* z1, const double* z2, double w1,
                                                double w2, idx n, double* s1, double* s2,
                                                double* t) noexcept {
  constexpr idx w = width<V>;
  const V w1v = splat<V>(w1), w2v = splat<V>(w2);
  idx k = 0;
  for (; k + w <= n; k += w) {
    const V a = load<V>(z1 + k), b = load<V>(z2 + k);
    // Both products round before the sum does. Fusing one into a multiply-add would drop a
    // rounding and break agreement with combine_ref. For z1 = 3, z2 = 1, w1 = 2, w2 = 1 this gives
    // s = 7 and c = 1.
    const V s = a * w1v + b * w2v;
    const V c = a * w2v - b * w1v;
    store<V>(s1 + k, s);
    store<V>(s2 + k, s);
    store<V>(t + k, c);
  }
  for (; k < n; ++k) {
    // Both results are formed before the first store, as in the vector loop.
    const double s = z1[k] * w1 + z2[k] * w2;
    const double c = z1[k] * w2 - z2[k] * w1;
    s1[k] = s;
    s2[k] = s;
    t[k] = c;
  }
}

}  // namespace

// ---- divide ----
void divide_ref(double* x, idx n, double s) noexcept {
  for (idx k = 0; k < n; ++k) x[k] = x[k] / s;
}
void divide_baseline(double* x, idx n, double s) noexcept { divide_body<lanes<2>>(x, n, s); }
// The target attribute sets the instructions the inlined body is compiled to, so this must run
// only on a CPU that has AVX2.
[[MV_X86_TARGET("avx2")]] void divide_avx2(double* x, idx n, double s) noexcept {
  divide_body<lanes<4>>(x, n, s);
}
[[MV_X86_TARGET("avx512f")]] void divide_avx512f(double* x, idx n, double s) noexcept {
  divide_body<lanes<8>>(x, n, s);
}
// dispatch does not check the CPU: isa must be one it runs, such as best_isa() returns.
void divide(Isa isa, double* x, idx n, double s) noexcept {
  dispatch(isa, divide_baseline, divide_avx2, divide_avx512f, x, n, s);
}

// ---- standardize ----
void standardize_ref(const double* x, idx n, double m, double sd, double* z) noexcept {
  for (idx k = 0; k < n; ++k) z[k] = (x[k] - m) / sd;
}
void standardize_baseline(const double* x, idx n, double m, double sd, double* z) noexcept {
  standardize_body<lanes<2>>(x, n, m, sd, z);
}
[[MV_X86_TARGET("avx2")]] void standardize_avx2(const double* x, idx n, double m, double sd,
                                                double* z) noexcept {
  standardize_body<lanes<4>>(x, n, m, sd, z);
}
[[MV_X86_TARGET("avx512f")]] void standardize_avx512f(const double* x, idx n, double m, double sd,
                                                      double* z) noexcept {
  standardize_body<lanes<8>>(x, n, m, sd, z);
}
void standardize(Isa isa, const double* x, idx n, double m, double sd, double* z) noexcept {
  dispatch(isa, standardize_baseline, standardize_avx2, standardize_avx512f, x, n, m, sd, z);
}

// ---- correlate ----
void correlate_ref(const double* c, const double* d, double db, idx n, double* r) noexcept {
  for (idx k = 0; k < n; ++k) r[k] = c[k] / std::sqrt(db * d[k]);
}
void correlate_baseline(const double* c, const double* d, double db, idx n, double* r) noexcept {
  correlate_body<lanes<2>>(c, d, db, n, r);
}
[[MV_X86_TARGET("avx2")]] void correlate_avx2(const double* c, const double* d, double db, idx n,
                                              double* r) noexcept {
  correlate_body<lanes<4>>(c, d, db, n, r);
}
[[MV_X86_TARGET("avx512f")]] void correlate_avx512f(const double* c, const double* d, double db,
                                                    idx n, double* r) noexcept {
  correlate_body<lanes<8>>(c, d, db, n, r);
}
void correlate(Isa isa, const double* c, const double* d, double db, idx n, double* r) noexcept {
  dispatch(isa, correlate_baseline, correlate_avx2, correlate_avx512f, c, d, db, n, r);
}

// ---- combine ----
void combine_ref(const double* z1, const double* z2, double w1, double w2, idx n, double* s1,
                 double* s2, double* t) noexcept {
  // z1 and z2 are read again for t after s is stored, so s1 and s2 must not overlap the inputs
  // here.
  for (idx k = 0; k < n; ++k) {
    const double s = z1[k] * w1 + z2[k] * w2;
    s1[k] = s;
    s2[k] = s;
    t[k] = z1[k] * w2 - z2[k] * w1;
  }
}
void combine_baseline(const double* z1, const double* z2, double w1, double w2, idx n,
                      double* s1, double* s2, double* t) noexcept {
  combine_body<lanes<2>>(z1, z2, w1, w2, n, s1, s2, t);
}
[[MV_X86_TARGET("avx2")]] void combine_avx2(const double* z1, const double* z2, double w1,
                                            double w2, idx n, double* s1, double* s2,
                                            double* t) noexcept {
  combine_body<lanes<4>>(z1, z2, w1, w2, n, s1, s2, t);
}
[[MV_X86_TARGET("avx512f")]] void combine_avx512f(const double* z1, const double* z2, double w1,
                                                  double w2, idx n, double* s1, double* s2,
                                                  double* t) noexcept {
  combine_body<lanes<8>>(z1, z2, w1, w2, n, s1, s2, t);
}
void combine(Isa isa, const double* z1, const double* z2, double w1, double w2, idx n,
             double* s1, double* s2, double* t) noexcept {
  dispatch(isa, combine_baseline, combine_avx2, combine_avx512f, z1, z2, w1, w2, n, s1, s2, t);
}

}  // namespace mv
