#pragma once

#include <cstdint>

namespace mv::partitions {

// In-order walk of the hierarchy, first child on the left: the leaves into
// leaforder(1 ... p), the internal nodes into nodeorder(1 ... p - 1), and the
// virtual parent of the root into the spare slot, first_child(p) = 2p - 1 and
// second_child(p) = 0. first_child(i), second_child(i) are the children of node p + i.
// Refuses (returns without writing) p < 2 and child lists that are not a
// complete binary hierarchy (see is_binary_hierarchy).
//
// Runs an explicit in-order walk with a stack of p entries: O(p) time.
void baumrid(std::int32_t* first_child, std::int32_t* second_child, std::int32_t* leaforder,
             std::int32_t* nodeorder, std::int32_t p) noexcept;

// The same walk done the long way: no stack, one left-done flag per internal
// node, a fresh descent from the root for every leaf, parents found by
// scanning the child lists (O(p * depth * p)). Kept as the reference the fast
// walk is tested against; same refusals, same writes.
void baumrid_ref(std::int32_t* first_child, std::int32_t* second_child, std::int32_t* leaforder,
                 std::int32_t* nodeorder, std::int32_t p) noexcept;

}  // namespace mv::partitions
