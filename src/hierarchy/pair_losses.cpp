#include "hierarchy/pair_losses.hpp"

#include <cmath>
#include <limits>

#include "hierarchy/candidate_list.hpp"

namespace mv::hierarchy {
namespace {

// order: per pair, the operations of pair_loss; lanes are pairs
template <class V>
[[gnu::always_inline]] inline void pair_losses_body(double s11, const double* s22,
                                                    const double* s12, idx count,
                                                    double* out) noexcept {
  constexpr idx w = width<V>;
  const V a = splat<V>(s11), zero = splat<V>(0.0), four = splat<V>(4.0), half = splat<V>(0.5);
  const V nan = splat<V>(std::numeric_limits<double>::quiet_NaN());
  idx j = 0;
  for (; j + w <= count; j += w) {
    const V b = load<V>(s22 + j), c = load<V>(s12 + j);
    const V d = lane_sqrt<V>((c * c) * four + (a - b) * (a - b));
    const V general = ((b + a) - d) * half;
    const V diagonal = b >= a ? a : (a >= b ? b : nan);
    store(out + j, c != zero ? general : diagonal);
  }
  for (; j < count; ++j) out[j] = pair_loss(s11, s22[j], s12[j]);
}

}  // namespace

void pair_losses_ref(double s11, const double* s22, const double* s12, idx count,
                     double* out) noexcept {
  for (idx j = 0; j < count; ++j) out[j] = pair_loss(s11, s22[j], s12[j]);
}

void pair_losses_baseline(double s11, const double* s22, const double* s12, idx count,
                          double* out) noexcept {
  pair_losses_body<lanes<2>>(s11, s22, s12, count, out);
}

[[gnu::target("avx2")]] void pair_losses_avx2(double s11, const double* s22, const double* s12,
                                              idx count, double* out) noexcept {
  pair_losses_body<lanes<4>>(s11, s22, s12, count, out);
}

[[gnu::target("avx512f")]] void pair_losses_avx512f(double s11, const double* s22,
                                                    const double* s12, idx count,
                                                    double* out) noexcept {
  pair_losses_body<lanes<8>>(s11, s22, s12, count, out);
}

void pair_losses(Isa isa, double s11, const double* s22, const double* s12, idx count,
                 double* out) noexcept {
  dispatch(isa, pair_losses_baseline, pair_losses_avx2, pair_losses_avx512f, s11, s22, s12, count,
           out);
}

}  // namespace mv::hierarchy
