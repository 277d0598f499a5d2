#pragma once

#include <cstdint>

namespace mv::partitions {

// Replays the last nmerge merges on the p x p label table trail: for
// c = p - nmerge ... p - 1, column c + 1 is column c with the labels first_child(m)
// and second_child(m) of node m = p + c replaced by m. Columns before p - nmerge and
// column p - nmerge itself are not written. Refuses (returns without
// writing) p < 2, r != 2p - 1 and nmerge outside 1 ... p - 1. The child lists
// are only compared with labels, never used as indices, so they need no
// structural check.
void nudynstart2(const std::int32_t* first_child, const std::int32_t* second_child,
                 std::int32_t* trail, std::int32_t p, std::int32_t r, std::int32_t nmerge) noexcept;

}  // namespace mv::partitions
