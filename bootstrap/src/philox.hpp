// The replicates' random rows: Philox4x32-10, a counter-based generator.
//
// A counter-based generator turns (key, counter) into random words with no
// state in between, so the rows of any replicate follow from its name alone
// (seed, scale, replicate number) and can be drawn on any thread, process or
// machine in any order. Philox4x32-10 (Salmon, Moraes, Dror and Shaw, 2011)
// is ten rounds of two 32 x 32 -> 64-bit multiplications with a key bumped
// by two Weyl constants; its constants are below.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace mvb {

using Philox4x32 = std::array<std::uint32_t, 4>;

inline constexpr std::uint32_t kPhiloxM0 = 0xD2511F53u;
inline constexpr std::uint32_t kPhiloxM1 = 0xCD9E8D57u;
inline constexpr std::uint32_t kPhiloxW0 = 0x9E3779B9u;  // golden ratio
inline constexpr std::uint32_t kPhiloxW1 = 0xBB67AE85u;  // sqrt(3) - 1
inline constexpr int kPhiloxRounds = 10;

// One block of four 32-bit words from a 128-bit counter under a 64-bit key.
constexpr Philox4x32 philox4x32_10(Philox4x32 c, std::uint32_t k0, std::uint32_t k1) noexcept {
  for (int round = 0; round < kPhiloxRounds; ++round) {
    if (round > 0) {
      k0 += kPhiloxW0;
      k1 += kPhiloxW1;
    }
    const std::uint64_t p0 = static_cast<std::uint64_t>(kPhiloxM0) * c[0];
    const std::uint64_t p1 = static_cast<std::uint64_t>(kPhiloxM1) * c[2];
    const auto hi0 = static_cast<std::uint32_t>(p0 >> 32), lo0 = static_cast<std::uint32_t>(p0);
    const auto hi1 = static_cast<std::uint32_t>(p1 >> 32), lo1 = static_cast<std::uint32_t>(p1);
    c = {hi1 ^ c[1] ^ k0, lo1, hi0 ^ c[3] ^ k1, lo0};
  }
  return c;
}

// Row of a draw: the 64-bit word w scaled onto 0..n-1 as floor(w n / 2^64).
// (Every row has probability within n / 2^64 of 1/n: below 1e-9 for any
// table the library takes.)
constexpr std::int64_t row_of_word(std::uint64_t w, std::int64_t n) noexcept {
  return static_cast<std::int64_t>(
      (static_cast<unsigned __int128>(w) * static_cast<std::uint64_t>(n)) >> 64);
}

// The rows of replicate `replicate` at the scale whose IEEE bits are
// `scale_bits`: draw k is word k mod 2 of the block at counter
// (k div 2, replicate, scale_bits low, scale_bits high), key (seed low, seed high).
inline void draw_rows(std::uint64_t seed, std::uint64_t scale_bits, std::uint32_t replicate,
                      std::int64_t n, std::int64_t count, std::int64_t* rows) noexcept {
  const auto k0 = static_cast<std::uint32_t>(seed), k1 = static_cast<std::uint32_t>(seed >> 32);
  const auto s0 = static_cast<std::uint32_t>(scale_bits),
             s1 = static_cast<std::uint32_t>(scale_bits >> 32);
  for (std::int64_t k = 0; k < count; k += 2) {
    const auto block = static_cast<std::uint32_t>(static_cast<std::uint64_t>(k) >> 1);
    const Philox4x32 out = philox4x32_10({block, replicate, s0, s1}, k0, k1);
    rows[k] = row_of_word(out[0] | static_cast<std::uint64_t>(out[1]) << 32, n);
    if (k + 1 < count)
      rows[k + 1] = row_of_word(out[2] | static_cast<std::uint64_t>(out[3]) << 32, n);
  }
}

// A replicate's table holds its rows in increasing order, each as many
// times as it was drawn: the same multiset as the draws, and reading the
// source columns front to back costs a third of reading them in draw order.
// A counting sort, O(n + count), when the table is not much longer than the
// draw (counts: n entries of scratch); otherwise a comparison sort, so that
// a few draws from a huge table need no counter per row. Both give the
// same order.
inline bool counting_sort_pays(std::int64_t n, std::int64_t count) noexcept {
  return n <= 4 * count + 4096;
}

inline void sort_rows(std::int64_t n, std::int64_t count, std::int64_t* rows,
                      std::int32_t* counts) noexcept {
  if (counts == nullptr || !counting_sort_pays(n, count)) {
    std::sort(rows, rows + count);
    return;
  }
  std::memset(counts, 0, static_cast<std::size_t>(n) * sizeof(std::int32_t));
  for (std::int64_t k = 0; k < count; ++k) ++counts[rows[k]];
  std::int64_t k = 0;
  for (std::int64_t row = 0; row < n; ++row) {
    for (std::int32_t c = counts[row]; c > 0; --c) rows[k++] = row;
  }
}

}  // namespace mvb
