#pragma once

#include <cstdint>

#include "frame/frame.hpp"

namespace mv::partitions {

// Cut of the hierarchy into k + 1 clusters by undoing its last k merges:
// roots(1 ... k + 1) the cluster roots (children of the removed nodes
// r, r - 1, ..., r - k + 1 that are not removed themselves, first child
// first), roots(k + 2 ... p) zero; for every root t, nleaf(t) and
// leaflist(t, 1 ... nleaf(t)) its leaves level by level. Nothing else is
// written. Refuses (returns without writing) p < 2, r != 2p - 1, k outside
// 1 ... p - 1, and child lists first_child(p + 1 ... r), second_child(p + 1 ... r) that are not a
// complete binary hierarchy. The leaf entries first_child(1 ... p), second_child(1 ... p) are
// not read.
void coupure(const std::int32_t* first_child, const std::int32_t* second_child, std::int32_t k,
             std::int32_t* nleaf, std::int32_t* leaflist, std::int32_t* roots, std::int32_t r,
             std::int32_t p) noexcept;

// The two halves of a cut, for callers that have checked the hierarchy
// (r = 2p - 1, 1 <= k <= p - 1, is_binary_hierarchy) and list each root
// only once. cut_roots writes roots(1 ... p): the k + 1 roots, then zeros.
void cut_roots(const std::int32_t* first_child, const std::int32_t* second_child, idx k,
               std::int32_t* roots, idx r, idx p) noexcept;
// list_leaves writes nleaf(t) and leaflist(t, 1 ... nleaf(t)) for node t,
// using two lists of p integers of scratch.
void list_leaves(const std::int32_t* first_child, const std::int32_t* second_child, idx t,
                 std::int32_t* nleaf, std::int32_t* leaflist, idx r, idx p, std::int32_t* level_a,
                 std::int32_t* level_b) noexcept;

}  // namespace mv::partitions
