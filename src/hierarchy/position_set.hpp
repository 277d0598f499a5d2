// A set of list positions with constant-time insert and erase and a fast
// search for its smallest member.
#pragma once

#include <cstdint>

#include "frame/frame.hpp"
#include "frame/scratch.hpp"

namespace mv::hierarchy {

// A set of positions 1..k with constant-time insert and erase and a fast
// search for its smallest member: a bit per position, a bit per 64-bit word
// of those saying that word is not empty, and a bit per word of that level.
class PositionSet {
 public:
  explicit PositionSet(idx capacity) noexcept
      : bits_(words(capacity + 1)),
        level1_(words(words(capacity + 1))),
        level2_(words(words(words(capacity + 1)))) {}

  // Makes the set 1..k (full) or empty, over positions 0..k.
  void reset(idx k, bool full) noexcept {
    n0_ = words(k + 1);
    n1_ = words(n0_);
    n2_ = words(n1_);
    low_ = 0;
    std::uint64_t* b0 = bits_.data();
    std::uint64_t* b1 = level1_.data();
    std::uint64_t* b2 = level2_.data();
    for (idx u = 0; u < n0_; ++u) b0[u] = full ? ~std::uint64_t{0} : 0;
    for (idx u = 0; u < n1_; ++u) b1[u] = full ? ~std::uint64_t{0} : 0;
    for (idx u = 0; u < n2_; ++u) b2[u] = full ? ~std::uint64_t{0} : 0;
    if (!full) return;
    b0[0] &= ~std::uint64_t{1};  // position 0 is never a member
    trim(b0, n0_, k + 1);
    trim(b1, n1_, n0_);
    trim(b2, n2_, n1_);
  }
  std::uint64_t word(idx u) const noexcept { return bits_.data()[u]; }
  void prefetch(idx q) const noexcept { __builtin_prefetch(bits_.data() + (q >> 6)); }
  bool contains(idx q) const noexcept { return ((bits_.data()[q >> 6] >> (q & 63)) & 1) != 0; }
  void insert(idx q) noexcept {
    std::uint64_t* b0 = bits_.data();
    const idx u = q >> 6, v = u >> 6;
    if (b0[u] == 0) {
      if (level1_.data()[v] == 0) {
        level2_.data()[v >> 6] |= bit(v);
        if ((v >> 6) < low_) low_ = v >> 6;
      }
      level1_.data()[v] |= bit(u);
    }
    b0[u] |= bit(q);
  }
  void erase(idx q) noexcept {
    std::uint64_t* b0 = bits_.data();
    const idx u = q >> 6, v = u >> 6;
    b0[u] &= ~bit(q);
    if (b0[u] != 0) return;
    level1_.data()[v] &= ~bit(u);
    if (level1_.data()[v] == 0) level2_.data()[v >> 6] &= ~bit(v);
  }
  // Smallest member, 0 when empty. The search starts at the lowest top-level
  // word that can be non-empty: with millions of positions the top level
  // has hundreds of words, and the lowest free position of a list moves
  // up as insertions fill the positions below it.
  idx first() noexcept {
    for (idx t = low_; t < n2_; ++t) {
      const std::uint64_t top = level2_.data()[t];
      if (top == 0) continue;
      low_ = t;
      const idx v = (t << 6) + __builtin_ctzll(top);
      const idx u = (v << 6) + __builtin_ctzll(level1_.data()[v]);
      return (u << 6) + __builtin_ctzll(bits_.data()[u]);
    }
    low_ = n2_;
    return 0;
  }

 private:
  static idx words(idx count) noexcept { return (count + 63) >> 6; }
  static std::uint64_t bit(idx i) noexcept { return std::uint64_t{1} << (i & 63); }
  // Clears the bits at and above `count` in the last of n words.
  static void trim(std::uint64_t* b, idx n, idx count) noexcept {
    if ((count & 63) != 0) b[n - 1] &= (std::uint64_t{1} << (count & 63)) - 1;
  }

  Scratch<std::uint64_t> bits_, level1_, level2_;
  idx n0_ = 0, n1_ = 0, n2_ = 0;
  idx low_ = 0;  // every top-level word below this one is empty
};

}  // namespace mv::hierarchy
