// The loss kernels (one cluster first, as a rebuild pairs it, or second, as
// a merge's new pairs are formed): every instruction-set variant against the
// scalar reference, bit for bit, over every remainder of the lanes, with
// the zero-covariance branch taken in some lanes and not in others.
#include "hierarchy/pair_losses.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "frame/simd.hpp"
#include "support/support.hpp"

namespace {

using mv::idx;
using mvtest::awkward_values;
using mvtest::bits_equal;
// Both kernels seen as (the one cluster's variance, the run's variances,
// covariances): `from` puts the one cluster second.
using Kernel = void (*)(double, const double*, const double*, idx, double*);

struct Variant {
  std::string name;
  Kernel kernel;
  bool runs;
};

template <auto F>
void one_first(double one, const double* run, const double* s12, idx count, double* out) {
  F(one, run, s12, count, out);
}
template <auto F>
void one_second(double one, const double* run, const double* s12, idx count, double* out) {
  F(run, one, s12, count, out);
}

TEST(PairLosses, EveryVariantGivesTheReferenceBits) {
  using namespace mv::hierarchy;
  const Variant variants[] = {
      {"baseline", one_first<pair_losses_baseline>, true},
      {"avx2", one_first<pair_losses_avx2>, mv::cpu_has_avx2()},
      {"avx512f", one_first<pair_losses_avx512f>, mv::cpu_has_avx512f()},
      {"dispatch",
       [](double s11, const double* s22, const double* s12, idx count, double* out) {
         pair_losses(mv::best_isa(), s11, s22, s12, count, out);
       },
       true},
      {"from baseline", one_second<pair_losses_from_baseline>, true},
      {"from avx2", one_second<pair_losses_from_avx2>, mv::cpu_has_avx2()},
      {"from avx512f", one_second<pair_losses_from_avx512f>, mv::cpu_has_avx512f()},
      {"from dispatch",
       [](double s22, const double* s11, const double* s12, idx count, double* out) {
         pair_losses_from(mv::best_isa(), s11, s22, s12, count, out);
       },
       true},
  };
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::vector<double> firsts = {1.0, 0.0, -0.0, 0.5, -2.0, 1e-310, 1e300, kInf, -kInf, kNaN};
  for (const double x : awkward_values(6, 3, true)) firsts.push_back(x);
  std::uint32_t seed = 40;
  for (const idx count : {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 64, 257}) {
    for (const double s11 : firsts) {
      std::vector<double> s22 = awkward_values(static_cast<std::size_t>(count), seed++, true);
      std::vector<double> s12 = awkward_values(static_cast<std::size_t>(count), seed++, true);
      // Zero covariances of both signs beside variances equal to, above
      // and below s11, mixed with pairs of the general branch in one block.
      for (idx j = 0; j < count; ++j) {
        if (j % 3 == 0) s12[j] = (j % 2 == 0) ? 0.0 : -0.0;
        if (j % 5 == 0) s22[j] = s11;
      }
      // The same run against the one cluster on either side: the two
      // orders differ in signs of zeros and NaN payloads, so each has its
      // own reference.
      std::vector<double> want(static_cast<std::size_t>(count)), want_from(want);
      pair_losses_ref(s11, s22.data(), s12.data(), count, want.data());
      pair_losses_from_ref(s22.data(), s11, s12.data(), count, want_from.data());
      for (const Variant& v : variants) {
        if (!v.runs) continue;
        const bool from = v.name.rfind("from", 0) == 0;
        std::vector<double> got(static_cast<std::size_t>(count) + 1, -7.0);
        v.kernel(s11, s22.data(), s12.data(), count, got.data());
        ASSERT_EQ(got.back(), -7.0) << v.name << " wrote past the end, count " << count;
        got.pop_back();
        ASSERT_TRUE(bits_equal(got, from ? want_from : want))
            << v.name << " count " << count << " one cluster's variance " << s11;
      }
    }
  }
}

}  // namespace
