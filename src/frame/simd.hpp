// CPU feature checks and the lane types of the SIMD kernels.
//
// Kernels vectorise across independent outputs only: every lane repeats the
// scalar operation sequence of its own output, so the bits do not depend on
// the path taken. Features are asked at the call, never cached in globals.
#pragma once

namespace mv {

// The vector attribute sits on a typedef inside a class template: g++ drops
// attributes written on an alias template whose size depends on N, which
// would silently turn lanes<N> into a plain double.
template <int N>
struct lanes_of {
  typedef double type __attribute__((vector_size(N * sizeof(double))));
};
template <int N>
using lanes = typename lanes_of<N>::type;

static_assert(sizeof(lanes<2>) == 2 * sizeof(double) && sizeof(lanes<8>) == 8 * sizeof(double));

// A build configured with MV_BASELINE_ONLY never takes the wider paths, so
// that the whole suite can run on what every x86-64 CPU has.
inline bool cpu_has_avx2() noexcept {
#ifdef MV_BASELINE_ONLY
  return false;
#endif
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

inline bool cpu_has_avx512f() noexcept {
#ifdef MV_BASELINE_ONLY
  return false;
#endif
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
}

}  // namespace mv
