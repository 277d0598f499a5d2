// MIRVOLDANE_ISA lowers the dispatch path at the call and never raises it
// above what the CPU has; the lane helpers that move data keep every bit.
#include "frame/simd.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "frame/kernel.hpp"
#include "support/scoped_env.hpp"
#include "support/support.hpp"

namespace {

TEST(IsaCap, LowersThePathAtTheCallAndNeverRaisesIt) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2");
  const bool avx512 = __builtin_cpu_supports("avx512f");
#else
  const bool avx2 = false, avx512 = false;  // no x86 set to name elsewhere
#endif
  struct Case {
    const char* value;  // nullptr: unset
    bool allow_avx2, allow_avx512;
  };
  for (const Case c : {Case{nullptr, true, true}, Case{"baseline", false, false},
                       Case{"avx2", true, false}, Case{"avx512", true, true},
                       Case{"", true, true}, Case{"AVX2", true, true}, Case{"sse2", true, true},
                       Case{"baseline ", true, true}}) {
    mvtest::ScopedEnv isa("MIRVOLDANE_ISA", c.value);
    const char* shown = c.value ? c.value : "(unset)";
    EXPECT_EQ(mv::cpu_has_avx2(), avx2 && c.allow_avx2) << shown;
    EXPECT_EQ(mv::cpu_has_avx512f(), avx512 && c.allow_avx512) << shown;
  }
}

// A vector loaded from src, streamed to dst past the caches.
template <class V>
[[gnu::always_inline]] inline void stream_from(const double* src, double* dst) noexcept {
  mv::stream<V>(dst, mv::load<V>(src));
  mv::stream_fence();
}
void stream_baseline(const double* src, double* dst) noexcept {
  stream_from<mv::lanes<2>>(src, dst);
}
[[MV_X86_TARGET("avx2")]] void stream_avx2(const double* src, double* dst) noexcept {
  stream_from<mv::lanes<4>>(src, dst);
}
[[MV_X86_TARGET("avx512f")]] void stream_avx512f(const double* src, double* dst) noexcept {
  stream_from<mv::lanes<8>>(src, dst);
}

// A streamed vector lands lane by lane where a plain store puts it, with
// the bits of every lane (a zero's sign and a NaN's payload too), and
// nothing past it is written.
TEST(Lanes, StreamedVectorsKeepEveryLaneInPlace) {
  std::uint64_t payload = 0x7ff8000000001234u;
  double nan;
  std::memcpy(&nan, &payload, sizeof nan);
  const double src[8] = {1.5, -0.0,      nan,  5e-324, -std::numeric_limits<double>::infinity(),
                         3.0, 0x1p-1000, -2.25};
  const struct {
    const char* name;
    void (*run)(const double*, double*) noexcept;
    int width;
    bool runs;
  } variants[] = {{"baseline", stream_baseline, 2, true},
                  {"avx2", stream_avx2, 4, mv::cpu_has_avx2()},
                  {"avx512f", stream_avx512f, 8, mv::cpu_has_avx512f()}};
  for (const auto& v : variants) {
    if (!v.runs) continue;
    alignas(64) double dst[9];
    for (double& d : dst) d = -7.0;
    v.run(src, dst);
    for (int l = 0; l < v.width; ++l)
      EXPECT_EQ(mvtest::bits_of(dst[l]), mvtest::bits_of(src[l])) << v.name << " lane " << l;
    for (int l = v.width; l < 9; ++l) EXPECT_EQ(dst[l], -7.0) << v.name << " past the vector";
  }
}

}  // namespace
