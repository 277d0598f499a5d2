// The quality stage's mask rules: which entries of cor a node's mask keeps,
// and when the node may run on its cluster's block alone.
//
// Why a node's NIPALS run may work on the cluster alone.
//
// In the masked matrix every row and column of a non-member is +0. As long as
// u and v stay finite, a non-member's score is always +0 (a sum of zero
// products started from +0) and its loading stays +0 (its raw value is +0,
// then divided by positive finite numbers). Every term those rows and columns
// add is then a zero, and adding a zero changes an accumulator only when the
// accumulator is -0. The scores start from +0, and in round-to-nearest a sum
// started from +0 never becomes -0, so every member's score has the same bits
// with or without those terms. A member's loading starts from its previous
// value and may end up differing in the sign of a zero; that sign reaches
// only the same loading's later zeros, products summed from +0, and squares.
// So every sum of squares, each stop test, lambda and the quality keep every
// bit, and the members keep their order, so each sum keeps its order too.
//
// The run on the cluster checks that everything stayed finite (nipals_run with
// finite_only); when it did not, the node is redone on the full masked matrix
// exactly as described. So is every node whose mask is not plain membership.
#pragma once

#include <cstdint>

#include "frame/frame.hpp"

namespace mv::pca::quality {

// The mask keeps entry (a, b) when the 32-bit product m(a)*m(b) is not zero.
// The product wraps, so two non-zero entries can still mask each other out
// when their factors of two add up to 32 or more.
inline bool product_is_zero(std::int32_t x, std::int32_t y) noexcept {
  return static_cast<std::uint32_t>(x) * static_cast<std::uint32_t>(y) == 0u;
}

// 1 for a non-zero entry that carries 2^16 as a factor: the 32-bit product of
// two such entries can wrap to zero, so a column holding one is a mask that
// is not exactly "both variables are members". Every walk that sizes a
// cluster asks this of each entry it counts.
inline std::uint32_t may_wrap(std::uint32_t e) noexcept {
  return static_cast<std::uint32_t>(e != 0u && (e & 0xFFFFu) == 0u);
}

// The members of the mask column col(0..p-1) (entries not zero): their
// count, or -1 when the mask is not plain membership (may_wrap). When kList,
// their 1-based indices go to members, ascending, and one slot past the last
// member is written too. One branch-free pass over the column.
template <bool kList>
idx walk_members(const std::int32_t* col, idx p, std::int32_t* members) noexcept {
  idx size = 0;
  std::uint32_t wraps = 0;
  for (idx k = 1; k <= p; ++k) {
    const std::uint32_t e = static_cast<std::uint32_t>(col[k - 1]);
    if constexpr (kList) members[size] = static_cast<std::int32_t>(k);
    size += e != 0u;
    wraps |= may_wrap(e);
  }
  return wraps != 0u ? -1 : size;
}

inline idx list_members(const std::int32_t* col, idx p, std::int32_t* members) noexcept {
  return walk_members<true>(col, p, members);
}

inline idx cluster_size(const std::int32_t* col, idx p) noexcept {
  return walk_members<false>(col, p, nullptr);
}

}  // namespace mv::pca::quality
