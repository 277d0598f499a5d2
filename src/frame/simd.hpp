// CPU feature checks and the lane types of the SIMD kernels.
//
// Kernels vectorise across independent outputs only: every lane repeats the
// scalar operation sequence of its own output, so the bits do not depend on
// the path taken. Features are asked at the call, never cached in globals.
#pragma once

namespace mv {

template <int N>
using lanes = double __attribute__((vector_size(N * sizeof(double))));

inline bool cpu_has_avx2() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

inline bool cpu_has_avx512f() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
}

}  // namespace mv
