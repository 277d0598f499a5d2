// Structural check shared by the tree kernels that follow child lists.
#pragma once

#include <cstdint>

namespace mv::partitions {

// True when first_child(i) and second_child(i), i = 1 ... p - 1 (0-based first_child[i - 1]),
// the two children of internal node p + i, describe a complete binary
// hierarchy of the leaves 1 ... p: p >= 2, every child lies in 1 ... p + i - 1
// (numbered below its parent), and every node 1 ... 2p - 2 is the child of
// exactly one internal node. The root is then node 2p - 1, every walk from it
// ends at the leaves, and no subtree holds more than p leaves.
//
// Costs O(p) time and one byte of scratch per node.
bool is_binary_hierarchy(const std::int32_t* first_child, const std::int32_t* second_child,
                         std::int64_t p) noexcept;

// r = 2p - 1, computed without overflowing 32 bits.
inline bool is_node_count(std::int32_t r, std::int32_t p) noexcept {
  return std::int64_t{r} == 2 * std::int64_t{p} - 1;
}

}  // namespace mv::partitions
