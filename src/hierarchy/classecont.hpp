#pragma once

#include <cstdint>

namespace mv::hierarchy {

// Leaves under `node`, depth first with every first child's subtree before
// the second's, using the caller's stack of q entries. leaves(1..count) gets
// the leaves, leaves(count+1..p) zeros.
//
// Refused without writing anything: p < 1 or q < 1. A malformed call found
// during the walk -- a child number outside 1..parent-1, a stack of q entries
// too short for the depth, or more than p leaves (a subtree reached twice) --
// stops the walk and returns count = 0 with leaves(1..p) all zero (a
// well-formed call always lists at least one leaf); the stack is then
// scratch of no use, as on every return. The child lists are only read at
// `node` and at child numbers already checked to lie below their parent.
void classecont(const std::int32_t* first_child, const std::int32_t* second_child, std::int32_t p,
                std::int32_t q, std::int32_t* stack, std::int32_t* leaves, std::int32_t node,
                std::int32_t* count) noexcept;

}  // namespace mv::hierarchy
