// MIRVOLDANE_ISA lowers the dispatch path at the call and never raises it
// above what the CPU has.
#include "frame/simd.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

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

}  // namespace
