#pragma once

#include <cstdint>

namespace mv::partitions {

// Two-way split of the variables listed under one node by the sign of
// cross(node, d): member(d, node) <- 1 for a negative cross product, 2 for
// zero or positive, nothing for not-a-number; a single classified variable
// also weighs nodew(d). Only entries of column `node` of listed variables are
// written, and never with 0.
//
// Refuses (returns without writing) a node outside 1 ... r, nleaf(node)
// above p (the row has p entries), and a list leaflist(node, 1 ... nleaf(node))
// holding an entry outside 1 ... p or above r (it would index member and
// cross out of bounds). A non-positive nleaf(node) writes nothing either.
void dipole(const std::int32_t* nleaf, const std::int32_t* leaflist, const double* cross,
            std::int32_t* member, const double* nodew, std::int32_t p, std::int32_t r,
            std::int32_t node) noexcept;

}  // namespace mv::partitions
