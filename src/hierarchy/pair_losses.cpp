/*
 * Computes the smaller eigenvalue for a run of cluster pairs, several pairs at a time. One
 * template body holds the lane arithmetic, and the per-instruction-set functions instantiate it
 * with 2, 4 or 8 lanes, once for each side the run can be on. The two dispatching functions choose
 * a variant from the caller's Isa, while the scalar references loop over pair_loss, which also
 * finishes the body's tail.
 */
#include "hierarchy/pair_losses.hpp"

#include <cmath>
#include <limits>

#include "hierarchy/candidate_list.hpp"

namespace mv::hierarchy {
namespace {

// order: per pair, the operations of pair_loss; lanes are pairs. The run
// of clusters gives the first variance (kRunFirst) or the second; the other
// is the one cluster's, the same in every lane.
template <class V, bool kRunFirst>
[[gnu::always_inline]] inline void pair_losses_body(const double* s11, const double* s22,
                                                    const double* s12, idx count,
                                                    double* out) noexcept {
  constexpr idx w = width<V>;
  const V zero = splat<V>(0.0), four = splat<V>(4.0), half = splat<V>(0.5);
  const V nan = splat<V>(std::numeric_limits<double>::quiet_NaN());
  // The single cluster's variance is read through its pointer once; only the other variance
  // pointer is indexed by j.
  const V one = splat<V>(kRunFirst ? *s22 : *s11);
  idx j = 0;
  for (; j + w <= count; j += w) {
    const V a = kRunFirst ? load<V>(s11 + j) : one, b = kRunFirst ? one : load<V>(s22 + j);
    const V c = load<V>(s12 + j);
    const V d = lane_sqrt<V>((c * c) * four + (a - b) * (a - b));
    // With a = 2, b = 5, c = 2: d = sqrt(16 + 9) = 5, giving (7 - 5) * 0.5 = 1.
    const V general = ((b + a) - d) * half;
    // A NaN variance fails both comparisons, so the lane falls through to NaN.
    const V diagonal = b >= a ? a : (a >= b ? b : nan);
    // Both results are computed in every lane and then selected. A covariance of -0.0 compares
    // equal to zero and takes the diagonal; a NaN one takes the general formula and stays NaN.
    store(out + j, c != zero ? general : diagonal);
  }
  // Pairs short of a full vector: with count = 11 and w = 4 the lanes cover 0..7 and this loop
  // 8..10.
  for (; j < count; ++j)
    out[j] = kRunFirst ? pair_loss(s11[j], *s22, s12[j]) : pair_loss(*s11, s22[j], s12[j]);
}

}  // namespace

void pair_losses_ref(double s11, const double* s22, const double* s12, idx count,
                     double* out) noexcept {
  for (idx j = 0; j < count; ++j) out[j] = pair_loss(s11, s22[j], s12[j]);
}

void pair_losses_baseline(double s11, const double* s22, const double* s12, idx count,
                          double* out) noexcept {
  // The address of the by-value parameter suffices, since with kRunFirst false the body reads only
  // *s11.
  pair_losses_body<lanes<2>, false>(&s11, s22, s12, count, out);
}

// Call only where the processor has AVX2; the body is force-inlined, so it is compiled for this
// target.
[[MV_X86_TARGET("avx2")]] void pair_losses_avx2(double s11, const double* s22, const double* s12,
                                                idx count, double* out) noexcept {
  pair_losses_body<lanes<4>, false>(&s11, s22, s12, count, out);
}

[[MV_X86_TARGET("avx512f")]] void pair_losses_avx512f(double s11, const double* s22,
                                                      const double* s12, idx count,
                                                      double* out) noexcept {
  pair_losses_body<lanes<8>, false>(&s11, s22, s12, count, out);
}

void pair_losses(Isa isa, double s11, const double* s22, const double* s12, idx count,
                 double* out) noexcept {
  dispatch(isa, pair_losses_baseline, pair_losses_avx2, pair_losses_avx512f, s11, s22, s12, count,
           out);
}

void pair_losses_from_ref(const double* s11, double s22, const double* s12, idx count,
                          double* out) noexcept {
  for (idx j = 0; j < count; ++j) out[j] = pair_loss(s11[j], s22, s12[j]);
}

void pair_losses_from_baseline(const double* s11, double s22, const double* s12, idx count,
                               double* out) noexcept {
  pair_losses_body<lanes<2>, true>(s11, &s22, s12, count, out);
}

[[MV_X86_TARGET("avx2")]] void pair_losses_from_avx2(const double* s11, double s22,
                                                     const double* s12, idx count,
                                                     double* out) noexcept {
  // Here s22 is the single value, and s11 must hold count entries.
  pair_losses_body<lanes<4>, true>(s11, &s22, s12, count, out);
}

[[MV_X86_TARGET("avx512f")]] void pair_losses_from_avx512f(const double* s11, double s22,
                                                           const double* s12, idx count,
                                                           double* out) noexcept {
  pair_losses_body<lanes<8>, true>(s11, &s22, s12, count, out);
}

void pair_losses_from(Isa isa, const double* s11, double s22, const double* s12, idx count,
                      double* out) noexcept {
  dispatch(isa, pair_losses_from_baseline, pair_losses_from_avx2, pair_losses_from_avx512f, s11,
           s22, s12, count, out);
}

}  // namespace mv::hierarchy
