#pragma once

#include <cstdint>

namespace mv::partitions {

// Cut of the hierarchy into k + 1 clusters by undoing its last k merges:
// roots(1 ... k + 1) the cluster roots (children of the removed nodes
// r, r - 1, ..., r - k + 1 that are not removed themselves, first child
// first), roots(k + 2 ... p) zero; for every root t, nleaf(t) and
// leaflist(t, 1 ... nleaf(t)) its leaves level by level. Nothing else is
// written. Refuses (returns without writing) p < 2, r != 2p - 1, k outside
// 1 ... p - 1, and child lists fg(p + 1 ... r), fd(p + 1 ... r) that are not a
// complete binary hierarchy. The leaf entries fg(1 ... p), fd(1 ... p) are
// not read.
void coupure(const std::int32_t* fg, const std::int32_t* fd, std::int32_t k, std::int32_t* nleaf,
             std::int32_t* leaflist, std::int32_t* roots, std::int32_t r, std::int32_t p) noexcept;

}  // namespace mv::partitions
