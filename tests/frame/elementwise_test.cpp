/*
 * Holds the elementwise kernels divide, standardize, correlate and combine to scalar-style
 * references, bit for bit. For each length, kind of table and scalar, the reference result is
 * computed once and each instruction-set path the CPU has is then run on fresh buffers against it.
 * A second test pins the references themselves on small exact numbers, so that agreement in the
 * first one means agreement with the formulas.
 */
#include "frame/elementwise.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "support/support.hpp"

namespace {

using mvtest::awkward_values;
using mvtest::bits_equal;

// The lengths sit on and around multiples of 8 doubles, one 512-bit vector: 7, 8 and 9, then 15,
// 16 and 17. 33 leaves one element over after whole vectors of 2, 4 or 8, and 0 must leave the
// output alone.
const int kLengths[] = {0, 1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 33};

// Scalars on the other side of each formula: ordinary, zeros of both signs,
// a subnormal, infinities, NaN and a huge value (overflow in products).
std::vector<double> scalars() {
  const double inf = std::numeric_limits<double>::infinity();
  return {3.0, -0.0, 0.0, 1e-310, -inf, std::numeric_limits<double>::quiet_NaN(), 7.25e300};
}

// Runs every variant the CPU has, and the dispatcher, on a copy of the
// inputs with one guard value past each output, and compares with _ref.
template <class Run>
void each_variant(Run run) {
  // A path the CPU lacks is skipped without a failure, because executing its instructions would
  // stop the process; a pass therefore covers just the paths this machine has.
  const struct {
    const char* name;
    mv::Isa isa;
    bool runs;
  } kinds[] = {{"baseline", mv::Isa::baseline, true},
               {"avx2", mv::Isa::avx2, mv::cpu_has_avx2()},
               {"avx512f", mv::Isa::avx512f, mv::cpu_has_avx512f()},
               {"best", mv::best_isa(), true}};
  for (const auto& k : kinds) {
    if (k.runs) run(k.name, k.isa);
  }
}

// Takes its vector by value, so the caller's input stays intact for the next variant.
std::vector<double> with_guard(std::vector<double> v) {
  v.push_back(-5.0);
  return v;
}

// Every output keeps its own bits on every lane remainder, and nothing past
// the end is written.
TEST(Elementwise, EveryVariantGivesTheReferenceBits) {
  for (const int n : kLengths) {
    for (const bool specials : {false, true}) {
      const std::size_t len = static_cast<std::size_t>(n);
      // Each length and kind of table gets its own seed: n = 7 gives 4414 and 4415. The largest is
      // 4467, so the offset of 1000 for b never meets a seed used for a.
      const std::uint32_t seed = 4400u + static_cast<std::uint32_t>(n) * 2u + specials;
      const std::vector<double> a = awkward_values(len, seed, specials);
      const std::vector<double> b = awkward_values(len, seed + 1000u, specials);
      std::vector<double> positive(b);  // variances: mostly positive, some not
      // Indices 4, 9, 14 and so on keep their sign, so lengths from 5 up can bring a negative
      // variance to correlate.
      for (std::size_t k = 0; k < len; ++k)
        if (k % 5 != 4) positive[k] = std::fabs(positive[k]);
      for (const double s : scalars()) {
        const std::string at = " n=" + std::to_string(n) + " s=" + std::to_string(s) +
                               (specials ? " with inf/NaN" : "");
        // divide
        std::vector<double> want(a);
        // divide overwrites its input, so the reference and each variant start from their own copy
        // of a.
        mv::divide_ref(want.data(), n, s);
        each_variant([&](const char* name, mv::Isa isa) {
          std::vector<double> got = with_guard(a);
          mv::divide(isa, got.data(), n, s);
          EXPECT_EQ(got.back(), -5.0) << "divide " << name << at;
          // The guard has to go before the comparison, since the reference vector has just n
          // elements.
          got.pop_back();
          EXPECT_TRUE(bits_equal(got, want)) << "divide " << name << at;
        });
        // standardize, the scalar as the centre and then as the scale
        for (const bool centre : {true, false}) {
          // As the scale, the scalar also brings division by zeros of both signs.
          const double m = centre ? s : 0.5, sd = centre ? 1.5 : s;
          std::vector<double> wz(len);
          mv::standardize_ref(a.data(), n, m, sd, wz.data());
          each_variant([&](const char* name, mv::Isa isa) {
            // The 9.0 filler makes an element the kernel skipped differ from the reference, unless
            // that result is itself 9.0.
            std::vector<double> got = with_guard(std::vector<double>(len, 9.0));
            mv::standardize(isa, a.data(), n, m, sd, got.data());
            EXPECT_EQ(got.back(), -5.0) << "standardize " << name << at;
            got.pop_back();
            EXPECT_TRUE(bits_equal(got, wz))
                << "standardize " << name << at << " centre=" << centre;
          });
        }
        // correlate
        std::vector<double> wr(len);
        mv::correlate_ref(a.data(), positive.data(), s, n, wr.data());
        each_variant([&](const char* name, mv::Isa isa) {
          std::vector<double> got = with_guard(std::vector<double>(len, 9.0));
          mv::correlate(isa, a.data(), positive.data(), s, n, got.data());
          EXPECT_EQ(got.back(), -5.0) << "correlate " << name << at;
          got.pop_back();
          EXPECT_TRUE(bits_equal(got, wr)) << "correlate " << name << at;
        });
        // combine, into separate places and with both sums in one place
        for (const bool same : {false, true}) {
          const double w1 = s, w2 = 0.75;
          std::vector<double> ws1(len), ws2(len), wt(len);
          mv::combine_ref(a.data(), b.data(), w1, w2, n, ws1.data(), ws2.data(), wt.data());
          each_variant([&](const char* name, mv::Isa isa) {
            std::vector<double> s1 = with_guard(std::vector<double>(len, 9.0));
            std::vector<double> s2 = with_guard(std::vector<double>(len, 9.0));
            std::vector<double> t = with_guard(std::vector<double>(len, 9.0));
            // Both sums hold the same values, so passing one destination twice must not change
            // them or t.
            mv::combine(isa, a.data(), b.data(), w1, w2, n, s1.data(),
                        same ? s1.data() : s2.data(), t.data());
            for (auto* v : {&s1, &s2, &t}) {
              EXPECT_EQ(v->back(), -5.0) << "combine " << name << at;
              v->pop_back();
            }
            EXPECT_TRUE(bits_equal(s1, ws1)) << "combine " << name << at << " same=" << same;
            // With one shared destination s2 is never written and still holds its filler, so just
            // its guard is checked.
            if (!same) {
              EXPECT_TRUE(bits_equal(s2, ws2)) << "combine " << name << at;
            }
            EXPECT_TRUE(bits_equal(t, wt)) << "combine " << name << at << " same=" << same;
          });
        }
      }
    }
  }
}

// The references follow their formulas on hand-checked values.
TEST(Elementwise, ReferencesFollowTheirFormulas) {
  std::vector<double> x = {6.0, -3.0, 0.0};
  mv::divide_ref(x.data(), 3, 3.0);
  EXPECT_EQ(x, (std::vector<double>{2.0, -1.0, 0.0}));
  const std::vector<double> raw = {5.0, 1.0, 3.0};
  std::vector<double> z(3);
  mv::standardize_ref(raw.data(), 3, 3.0, 2.0, z.data());
  // (5 - 3) / 2 = 1, (1 - 3) / 2 = -1 and (3 - 3) / 2 = 0.
  EXPECT_EQ(z, (std::vector<double>{1.0, -1.0, 0.0}));
  const std::vector<double> c = {2.0, -3.0}, d = {4.0, 9.0};
  std::vector<double> r(2);
  mv::correlate_ref(c.data(), d.data(), 1.0, 2, r.data());
  // With the other variance at 1, 2 / sqrt(4) = 1 and -3 / sqrt(9) = -1: the covariance gives the
  // sign.
  EXPECT_EQ(r, (std::vector<double>{1.0, -1.0}));
  const std::vector<double> z1 = {1.0, 2.0}, z2 = {3.0, -1.0};
  std::vector<double> s1(2), s2(2), t(2);
  mv::combine_ref(z1.data(), z2.data(), 2.0, 0.5, 2, s1.data(), s2.data(), t.data());
  EXPECT_EQ(s1, (std::vector<double>{3.5, 3.5}));  // 1*2 + 3*0.5, 2*2 - 1*0.5
  EXPECT_EQ(s2, s1);
  EXPECT_EQ(t, (std::vector<double>{-5.5, 3.0}));  // 1*0.5 - 3*2, 2*0.5 + 1*2
}

}  // namespace
