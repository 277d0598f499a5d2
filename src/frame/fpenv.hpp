// The floating-point environment every routine computes in.
//
// Results are defined under round-to-nearest with subnormals kept (no
// flush-to-zero, no denormals-are-zero) and every exception masked. A host
// may have left anything in the SSE control register (a directed rounding
// mode, or FTZ/DAZ set by a library built with fast-math options), so each
// entry point switches to that environment on entry and hands the host's
// exact register back on every return. The library computes with SSE2 only
// (no long double, no x87), so the SSE register is the whole environment.
// Threads started inside a call take the caller's register, which is by then
// this one.
#pragma once

#include <cstdint>
#include <xmmintrin.h>

namespace mv {

// All six exceptions masked, round-to-nearest, FTZ and DAZ off, no flags.
inline constexpr std::uint32_t computing_mxcsr = 0x1F80;

class FpEnvironment {
 public:
  FpEnvironment() noexcept : host_(_mm_getcsr()) { _mm_setcsr(computing_mxcsr); }
  ~FpEnvironment() { _mm_setcsr(host_); }
  FpEnvironment(const FpEnvironment&) = delete;
  FpEnvironment& operator=(const FpEnvironment&) = delete;

 private:
  std::uint32_t host_;
};

}  // namespace mv
