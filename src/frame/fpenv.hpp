// The floating-point environment every routine computes in.
//
// Results are defined under round-to-nearest with subnormals kept (no
// flush-to-zero, no denormals-are-zero) and every exception masked. A host
// may have left anything in the floating-point control register (a directed
// rounding mode, or flush-to-zero set by a library built with fast-math
// options), so each entry point switches to that environment on entry and
// hands the host's exact registers back on every return. Threads started
// inside a call take the caller's control register, which is by then this
// one.
//
// On x86-64 the library computes with SSE2 only (no long double, no x87),
// so the SSE register MXCSR, which holds the sticky flags too, is the whole
// environment. On AArch64 the control register FPCR holds the rounding
// mode, flush-to-zero, default-NaN and trap enables, and the status
// register FPSR the sticky flags; both go back to the host.
#pragma once

#include <cstdint>
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace mv {

#if defined(__x86_64__) || defined(__i386__)

// All six exceptions masked, round-to-nearest, FTZ and DAZ off, no flags.
inline constexpr std::uint32_t computing_fp_control = 0x1F80;

inline std::uint32_t fp_control() noexcept { return _mm_getcsr(); }
inline void set_fp_control(std::uint32_t word) noexcept { _mm_setcsr(word); }

class FpEnvironment {
 public:
  FpEnvironment() noexcept : host_(fp_control()) { set_fp_control(computing_fp_control); }
  ~FpEnvironment() { set_fp_control(host_); }
  FpEnvironment(const FpEnvironment&) = delete;
  FpEnvironment& operator=(const FpEnvironment&) = delete;

 private:
  std::uint32_t host_;
};

#elif defined(__aarch64__)

// Every field clear: round to nearest (RMode, bits 23:22), flush-to-zero
// off (FZ, bit 24; FZ16 only touches half precision), every trap disabled,
// and the alternate handling of newer cores (AH, FIZ) off. Default-NaN (DN,
// bit 25) off too: it only changes the payload of a NaN result, which is not
// part of any result, but the host's NaNs then pass through as on x86.
inline constexpr std::uint64_t computing_fp_control = 0;

inline std::uint64_t fp_control() noexcept {
  std::uint64_t word;
  asm volatile("mrs %0, fpcr" : "=r"(word));
  return word;
}
inline void set_fp_control(std::uint64_t word) noexcept {
  asm volatile("msr fpcr, %0" : : "r"(word));
}

// The sticky flags sit in their own register here, FPSR: the host gets
// them back as it left them, as it does with MXCSR on x86.
class FpEnvironment {
 public:
  FpEnvironment() noexcept : control_(fp_control()) {
    asm volatile("mrs %0, fpsr" : "=r"(status_));
    set_fp_control(computing_fp_control);
  }
  ~FpEnvironment() {
    asm volatile("msr fpsr, %0" : : "r"(status_));
    set_fp_control(control_);
  }
  FpEnvironment(const FpEnvironment&) = delete;
  FpEnvironment& operator=(const FpEnvironment&) = delete;

 private:
  std::uint64_t control_, status_;
};

#else
#error "the floating-point environment is known for x86-64 and AArch64 only"
#endif

}  // namespace mv
