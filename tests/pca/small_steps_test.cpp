#include "pca/small_steps.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "frame/simd.hpp"
#include "support/support.hpp"

namespace {

using mvtest::awkward_values;
using mvtest::bits_equal;
using mv::idx;

struct Variant {
  std::string name;
  double (*scores)(const double*, idx, idx, const double*, double*, double*) noexcept;
  double (*rescale)(double*, idx, idx, double, const double*, double*) noexcept;
  double (*loadings)(const double*, idx, idx, double*, double, const double*, double*) noexcept;
  bool runs;
};

std::vector<Variant> variants() {
  using namespace mv::pca;
  return {
      {"baseline", scores_step_baseline, rescale_step_baseline, loadings_step_baseline, true},
      {"avx2", scores_step_avx2, rescale_step_avx2, loadings_step_avx2, mv::cpu_has_avx2()},
      {"avx512f", scores_step_avx512f, rescale_step_avx512f, loadings_step_avx512f,
       mv::cpu_has_avx512f()},
  };
}

bool same_bits(double a, double b) { return bits_equal(std::vector<double>{a}, {b}); }

// Every variant against the scalar reference, step by step, on blocks from
// one variable to past one strip of eight vectors, with the leading
// dimension the block's own or a vector wider. The entries past m of u, v
// and prev start as NaN: a step that read one into a sum or a product would
// show it, while the reference never reads them. Data with infinities and
// NaN, and data of zeros and subnormals only (whose sums are signed zeros),
// show an accumulator that starts from the wrong value or takes its terms
// out of order.
TEST(SmallSteps, EveryVariantMatchesTheReferenceBitForBit) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Variant& var : variants()) {
    if (!var.runs) {
      std::printf("skipping %s: not supported by this CPU\n", var.name.c_str());
      continue;
    }
    for (const idx m : {1, 2, 7, 8, 9, 17, 50, 63, 64, 65, 130}) {
      for (const idx extra : {idx{0}, mv::pca::small_block_align}) {
        const idx ld = mv::pca::small_block_ld(m) + extra;
        for (int flavour = 0; flavour < 3; ++flavour) {
          SCOPED_TRACE(var.name + " m=" + std::to_string(m) + " ld=" + std::to_string(ld) +
                       " flavour=" + std::to_string(flavour));
          const std::uint32_t seed = static_cast<std::uint32_t>(m * 100 + extra * 10 + flavour);
          auto values = [&](idx count, std::uint32_t s) {
            std::vector<double> x = awkward_values(static_cast<std::size_t>(count), s,
                                                   flavour == 1);
            if (flavour == 2)
              for (auto& e : x) e = std::fabs(e) < 1e-300 ? e : std::copysign(0.0, e);
            return x;
          };
          std::vector<double> a = values(ld * m, seed);
          for (idx k = 0; k < m; ++k)
            for (idx j = m; j < ld; ++j) a[static_cast<std::size_t>(j + k * ld)] = 0.0;
          auto vector = [&](std::uint32_t s) {
            std::vector<double> x = values(ld, s);
            for (idx j = m; j < ld; ++j) x[static_cast<std::size_t>(j)] = nan;
            return x;
          };
          const std::vector<double> u0 = vector(seed + 1), v0 = vector(seed + 2),
                                    prev0 = vector(seed + 3);

          std::vector<double> u_want = u0, prev_want = prev0, u_got = u0, prev_got = prev0;
          const double ssv_want =
              mv::pca::scores_step_ref(a.data(), ld, m, v0.data(), u_want.data(), prev_want.data());
          const double ssv_got =
              var.scores(a.data(), ld, m, v0.data(), u_got.data(), prev_got.data());
          EXPECT_TRUE(same_bits(ssv_got, ssv_want)) << "scores: sum";
          EXPECT_TRUE(bits_equal(u_got, u_want)) << "scores: u";
          EXPECT_TRUE(bits_equal(prev_got, prev_want)) << "scores: prev";

          for (const double ssv : {ssv_want, 3.0, 1e-310}) {
            std::vector<double> uw = u0, ug = u0;
            double den_want = -1.0, den_got = -2.0;
            const double ssu_want =
                mv::pca::rescale_step_ref(uw.data(), ld, m, ssv, prev0.data(), &den_want);
            const double ssu_got = var.rescale(ug.data(), ld, m, ssv, prev0.data(), &den_got);
            EXPECT_TRUE(same_bits(ssu_got, ssu_want)) << "rescale: sum, ssv=" << ssv;
            EXPECT_TRUE(same_bits(den_got, den_want)) << "rescale: den, ssv=" << ssv;
            EXPECT_TRUE(bits_equal(ug, uw)) << "rescale: u, ssv=" << ssv;
          }

          for (const double norm : {1.0, 0.7, 5e300}) {
            std::vector<double> uw = u0, ug = u0, vw = v0, vg = v0;
            const double num_want = mv::pca::loadings_step_ref(a.data(), ld, m, uw.data(), norm,
                                                               prev0.data(), vw.data());
            const double num_got =
                var.loadings(a.data(), ld, m, ug.data(), norm, prev0.data(), vg.data());
            EXPECT_TRUE(same_bits(num_got, num_want)) << "loadings: sum, norm=" << norm;
            EXPECT_TRUE(bits_equal(ug, uw)) << "loadings: u, norm=" << norm;
            EXPECT_TRUE(bits_equal(vg, vw)) << "loadings: v, norm=" << norm;
          }
        }
      }
    }
  }
}

}  // namespace
