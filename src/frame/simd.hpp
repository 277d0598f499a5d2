// CPU feature checks and the lane types of the SIMD kernels.
//
// Kernels vectorise across independent outputs only: every lane repeats the
// scalar operation sequence of its own output, so the bits do not depend on
// the path taken. Features are asked at the call, never cached in globals.
#pragma once

#include <cstdlib>
#include <cstring>

// The wider x86 instruction sets a kernel variant is compiled for, written
// [[MV_X86_TARGET("avx2")]]. Elsewhere the attribute is empty: the variant
// still compiles, as plain vector code for the base instruction set, but
// no CPU check there ever picks it.
#if defined(__x86_64__) || defined(__i386__)
#define MV_X86_TARGET(isa) gnu::target(isa)
#else
#define MV_X86_TARGET(isa)
#endif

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

// MIRVOLDANE_ISA caps the widest path a call takes: "baseline" (SSE2 only
// on x86-64; the base set, NEON included, on AArch64), "avx2" or "avx512".
// It can only lower the path below what the CPU has, never raise it; an
// unset variable or any other value leaves the CPU's own choice. It is read
// at every check, like the thread count, so a test can run every path in
// one process. The paths give the same bits; the cap is there to prove it
// on whole routines.
enum class IsaCap { baseline, avx2, avx512 };

// The MIRVOLDANE_ISA values that name this machine's paths, narrowest
// first. AArch64 has one: its base set already holds two lanes of double.
#if defined(__x86_64__) || defined(__i386__)
inline constexpr const char* isa_names[] = {"baseline", "avx2", "avx512"};
#else
inline constexpr const char* isa_names[] = {"baseline"};
#endif

inline IsaCap isa_cap() noexcept {
  const char* v = std::getenv("MIRVOLDANE_ISA");
  if (v == nullptr) return IsaCap::avx512;
  if (std::strcmp(v, "baseline") == 0) return IsaCap::baseline;
  if (std::strcmp(v, "avx2") == 0) return IsaCap::avx2;
  return IsaCap::avx512;
}

inline bool cpu_has_avx2() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  if (isa_cap() < IsaCap::avx2) return false;
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

inline bool cpu_has_avx512f() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  if (isa_cap() < IsaCap::avx512) return false;
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
#else
  return false;
#endif
}

}  // namespace mv
