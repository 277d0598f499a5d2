// Shared machinery of every routine: the index type and the two fatal errors.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef __FAST_MATH__
#error "mirvoldane must not be built with -ffast-math: results depend on exact IEEE rounding"
#endif


namespace mv {

// All index arithmetic is done in this type: n * p may exceed 2^31.
using idx = std::ptrdiff_t;

// Largest element count a checked scratch matrix may have, so that its byte
// count still fits a signed 64-bit size.
inline constexpr std::int64_t max_checked_count = (std::int64_t{1} << 61) - 1;

// Allocation failure: "Operating system error: <strerror>" and
// "Allocation would exceed memory limit", then exit status 1.
[[noreturn]] void fatal_out_of_memory() noexcept;

// Size overflow of a checked scratch matrix: a banner line and
// "Integer overflow when calculating the amount of memory to allocate",
// then exit status 2.
[[noreturn]] void fatal_size_overflow() noexcept;

// A negative extent counts as zero.
constexpr idx extent(std::int64_t e) noexcept { return e < 0 ? 0 : static_cast<idx>(e); }

// Element count of a rows x cols scratch matrix, each extent clamped at zero,
// checked against max_checked_count (fatal size overflow above it).
idx checked_count(std::int64_t rows, std::int64_t cols) noexcept;

}  // namespace mv
