// The toolkit every SIMD kernel is written with: the instruction sets a
// kernel is built for, the one way a call picks among them, and the lane
// helpers a body is written with once for every width.
//
// A kernel body is a template over V, either double (one output) or
// mv::lanes<W> (W independent outputs, one per lane), always inlined into
// one function per instruction set:
//
//   void k_baseline(...) noexcept { body<lanes<2>>(...); }
//   [[MV_X86_TARGET("avx2")]] void k_avx2(...) noexcept { body<lanes<4>>(...); }
//   [[MV_X86_TARGET("avx512f")]] void k_avx512f(...) noexcept { body<lanes<8>>(...); }
//   void k(Isa isa, ...) noexcept { dispatch(isa, k_baseline, k_avx2, k_avx512f, ...); }
//
// Every lane repeats the scalar operation sequence of its own output, so all
// variants agree with the kernel's scalar `_ref` to the last bit.
#pragma once

#include <cstring>
#include <type_traits>
#include <utility>

#include "frame/frame.hpp"
#include "frame/simd.hpp"

// The lane helpers take and return GCC vectors wider than the baseline ABI's
// registers. They are always inlined into functions compiled for the matching
// target, so no such vector ever crosses a real call.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace mv {

// The instruction sets kernels are compiled for; baseline is plain x86-64
// (SSE2), or plain AArch64, whose Advanced SIMD (NEON) registers hold the
// same two lanes of double: there the baseline variant is the NEON one,
// and no check is needed, since every AArch64 Linux system has the unit.
enum class Isa { baseline, avx2, avx512f };

// The widest set this CPU runs, asked at the call.
inline Isa best_isa() noexcept {
  if (cpu_has_avx512f()) return Isa::avx512f;
  if (cpu_has_avx2()) return Isa::avx2;
  return Isa::baseline;
}

// Calls the variant built for `isa` with `args` and returns what it returns.
template <class F, class... Args>
inline auto dispatch(Isa isa, F baseline, F avx2, F avx512f, Args&&... args) noexcept {
  switch (isa) {
    case Isa::avx512f:
      return avx512f(std::forward<Args>(args)...);
    case Isa::avx2:
      return avx2(std::forward<Args>(args)...);
    case Isa::baseline:
      break;
  }
  return baseline(std::forward<Args>(args)...);
}

template <class V>
inline constexpr int width = static_cast<int>(sizeof(V) / sizeof(double));

template <class V>
[[gnu::always_inline]] inline V splat(double s) noexcept {
  // Every lane a copy of s, bits and all (-0 and NaN payloads too).
  if constexpr (std::is_same_v<V, double>) {
    return s;
  } else if constexpr (width<V> == 8) {
    // Lane 0 shuffled into every lane. Written lane by lane (a loop, or
    // eight copies in braces), g++ 12 built the vector inside the product
    // kernels from one masked broadcast per lane: a chain of eight
    // dependent instructions, and eight loads, on every use.
    const V x = {s};
    return __builtin_shufflevector(x, x, 0, 0, 0, 0, 0, 0, 0, 0);
  } else {
    V x;  // lane by lane; two or four lanes compile to a broadcast
#pragma GCC unroll 8
    for (int l = 0; l < width<V>; ++l) x[l] = s;
    return x;
  }
}

template <class V>
[[gnu::always_inline]] inline V load(const double* p) noexcept {
  if constexpr (std::is_same_v<V, double>) {
    return *p;
  } else {
    V x;
    std::memcpy(&x, p, sizeof x);
    return x;
  }
}

template <class V>
[[gnu::always_inline]] inline void store(double* p, const V& x) noexcept {
  std::memcpy(p, &x, sizeof x);
}

// store(), past the caches: for a block that is written once and read much
// later, a line here and there, whose lines the stores would otherwise first
// read in. p must be aligned to the vector's size. The bits stored are
// store()'s; only where the lines go differs, so elsewhere (AArch64, and the
// wider vectors in clang's builds, for the reason given at lane_sqrt) it is
// a plain store. stream_fence() orders the streamed stores before whatever
// the caller does next.
template <class V>
[[gnu::always_inline]] inline void stream(double* p, const V& x) noexcept {
  static_assert(width<V> == 2 || width<V> == 4 || width<V> == 8, "2, 4 or 8 lanes");
  [[maybe_unused]] double(&line)[width<V>] = *reinterpret_cast<double(*)[width<V>]>(p);
#if defined(__x86_64__) || defined(__i386__)
  if constexpr (width<V> == 2) {
    asm("movntpd %1, %0" : "=m"(line) : "x"(x));
  } else {
#if !defined(__clang__)
    asm("vmovntpd %1, %0" : "=m"(line) : "v"(x));
#else
    store<V>(p, x);
#endif
  }
#else
  store<V>(p, x);
#endif
}

inline void stream_fence() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("sfence" ::: "memory");
#endif
}

// Square root of every lane, correctly rounded as the scalar one is. With
// g++ one instruction written out: an intrinsic would have to be inlined
// into the body template, which is compiled for no instruction set of its
// own, and g++ refuses that; the instruction lands in the variant built for
// its set. On AArch64 two lanes are one Advanced SIMD register of the base
// set. clang checks the operands before inlining, so there (sanitizer and
// fuzzing builds) the lanes take the scalar root one by one, the same
// operation; so do the x86 variants' four and eight lanes on AArch64, which
// are compiled there but never run.
template <class V>
[[gnu::always_inline]] inline V lane_sqrt(V x) noexcept {
  static_assert(width<V> == 2 || width<V> == 4 || width<V> == 8, "2, 4 or 8 lanes");
  V r;
#if !defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
  if constexpr (width<V> == 2) {
    asm("sqrtpd %1, %0" : "=x"(r) : "x"(x));
  } else {
    asm("vsqrtpd %1, %0" : "=v"(r) : "v"(x));
  }
#elif !defined(__clang__) && defined(__aarch64__) && defined(__ARM_NEON)
  if constexpr (width<V> == 2) {
    asm("fsqrt %0.2d, %1.2d" : "=w"(r) : "w"(x));
  } else {
    for (int l = 0; l < width<V>; ++l) r[l] = __builtin_sqrt(x[l]);
  }
#else
  for (int l = 0; l < width<V>; ++l) r[l] = __builtin_sqrt(x[l]);
#endif
  return r;
}

// Whether a body can keep lanes by bit masks: eight lanes built by g++ for
// x86, where a lane mask is a mask register (see add_where).
template <class V>
inline constexpr bool has_lane_bits =
#if defined(__clang__) || !(defined(__x86_64__) || defined(__i386__))
    false;
#else
    width<V> == 8;
#endif

// Bit l set where lane l of a equals lane l of b (has_lane_bits only).
template <class V>
[[gnu::always_inline]] inline unsigned lanes_equal(V a, V b) noexcept {
  static_assert(has_lane_bits<V>, "mask registers only");
  unsigned char k = 0;
#if !defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
  asm("vcmppd $0, %[b], %[a], %[k]" : [k] "=Yk"(k) : [a] "v"(a), [b] "v"(b));
#endif
  return k;
}

// The lanes a mask leaves out (has_lane_bits only).
template <class V>
[[gnu::always_inline]] inline unsigned lanes_not(unsigned mask) noexcept {
  static_assert(has_lane_bits<V>, "mask registers only");
  unsigned char k = static_cast<unsigned char>(mask);
#if !defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
  asm("knotb %[k], %[k]" : [k] "+Yk"(k));
#endif
  return k;
}

// acc + term in the lanes whose bit of `keep` is set, acc as it stands in
// the others (has_lane_bits only): add_where with the comparison made
// beforehand, for a body that knows which lanes match without comparing
// them term by term.
template <class V>
[[gnu::always_inline]] inline V add_kept(V acc, unsigned keep, V term) noexcept {
  static_assert(has_lane_bits<V>, "mask registers only");
#if !defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
  const unsigned char k = static_cast<unsigned char>(keep);
  asm("vaddpd %[t], %[acc], %[acc]%{%[k]%}" : [acc] "+v"(acc) : [t] "v"(term), [k] "Yk"(k));
#endif
  return acc;
}

// acc + term in the lanes where a == b, acc as it stands in the others: a
// term left out is not added at all. With eight lanes g++ builds this select
// as an addition into a scratch register and a masked copy back, an
// instruction more than a masked addition and a chain of register copies
// in the product kernels; written out it is one compare into a mask
// register and one masked addition. (clang, for the sanitizer and fuzzing
// builds, takes the select.)
template <class V>
[[gnu::always_inline]] inline V add_where(V acc, V a, V b, V term) noexcept {
  if constexpr (has_lane_bits<V>) {
    return add_kept<V>(acc, lanes_equal<V>(a, b), term);
  } else {
    return a == b ? acc + term : acc;
  }
}

// Transposes a W x W block held as W vectors: on return lane c of p[i] holds
// what lane i of p[c] held. Pure data movement, so every bit passes.
template <class V>
[[gnu::always_inline]] inline void transpose(V (&p)[width<V>]) noexcept {
  if constexpr (width<V> == 1) {
    return;
  } else if constexpr (width<V> == 2) {
    const V r0 = __builtin_shufflevector(p[0], p[1], 0, 2);
    const V r1 = __builtin_shufflevector(p[0], p[1], 1, 3);
    p[0] = r0;
    p[1] = r1;
  } else if constexpr (width<V> == 4) {
    const V t0 = __builtin_shufflevector(p[0], p[1], 0, 4, 2, 6);
    const V t1 = __builtin_shufflevector(p[0], p[1], 1, 5, 3, 7);
    const V t2 = __builtin_shufflevector(p[2], p[3], 0, 4, 2, 6);
    const V t3 = __builtin_shufflevector(p[2], p[3], 1, 5, 3, 7);
    p[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    p[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    p[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    p[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
  } else {
    static_assert(width<V> == 8, "blocks of 1, 2, 4 or 8 lanes");
    V t[8], u[8];
#pragma GCC unroll 4
    for (int k = 0; k < 8; k += 2) {
      t[k] = __builtin_shufflevector(p[k], p[k + 1], 0, 8, 2, 10, 4, 12, 6, 14);
      t[k + 1] = __builtin_shufflevector(p[k], p[k + 1], 1, 9, 3, 11, 5, 13, 7, 15);
    }
#pragma GCC unroll 2
    for (int k = 0; k < 8; k += 4) {
      u[k] = __builtin_shufflevector(t[k], t[k + 2], 0, 1, 8, 9, 4, 5, 12, 13);
      u[k + 2] = __builtin_shufflevector(t[k], t[k + 2], 2, 3, 10, 11, 6, 7, 14, 15);
      u[k + 1] = __builtin_shufflevector(t[k + 1], t[k + 3], 0, 1, 8, 9, 4, 5, 12, 13);
      u[k + 3] = __builtin_shufflevector(t[k + 1], t[k + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      p[k] = __builtin_shufflevector(u[k], u[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
      p[k + 4] = __builtin_shufflevector(u[k], u[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
  }
}

// The remainder step of a blocked loop: calls f(std::integral_constant<int,
// K>{}) for the one K in 1..R equal to count, nothing for count 0, so that a
// last short block runs a body compiled for exactly its size.
template <int R, class F>
[[gnu::always_inline]] inline void upto(idx count, F&& f) noexcept {
  if constexpr (R >= 1) {
    if (count == R) {
      f(std::integral_constant<int, R>{});
    } else {
      upto<R - 1>(count, std::forward<F>(f));
    }
  }
}

}  // namespace mv
