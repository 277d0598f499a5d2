// CPU feature checks and the lane types of the SIMD kernels.
//
// Kernels vectorise across independent outputs only: every lane repeats the
// scalar operation sequence of its own output, so the bits do not depend on
// the path taken. Features are asked at the call, never cached in globals.
#pragma once

namespace mv {

// The vector type goes through a class template: g++ drops a vector_size
// attribute that depends on a template parameter when it is written directly
// in an alias template, which would silently make every lanes<N> a scalar.
template <int N>
struct lane_type {
  typedef double type __attribute__((vector_size(N * sizeof(double))));
};

template <int N>
using lanes = typename lane_type<N>::type;

static_assert(sizeof(lanes<2>) == 2 * sizeof(double) && sizeof(lanes<8>) == 8 * sizeof(double));

inline bool cpu_has_avx2() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

inline bool cpu_has_avx512f() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
}

}  // namespace mv
