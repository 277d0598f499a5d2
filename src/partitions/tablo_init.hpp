#pragma once

#include <cstdint>

namespace mv::partitions {

// Partition tables of a finished hierarchy: walk order, leaves under every
// node, the partition into k clusters for every k (by variable, in walk
// order, and as a list of clusters), the two work matrices cuts and trail,
// and the Membership matrix. n and cor are never read. Refuses (returns
// without writing anything, spare slots included) p < 2, r != 2p - 1 and
// child lists first_child(p + 1 ... r), second_child(p + 1 ... r) that are not a complete
// binary hierarchy; first_child(1 ... p), second_child(1 ... p) are not read.
// cuts and trail may both be null, for a caller that reads neither (the
// driver): they are then neither written nor kept, which saves 2 p^2
// integers of fresh memory; every other output is the same.
void tablo_init(std::int32_t n, std::int32_t p, std::int32_t r, const double* cor,
                std::int32_t* first_child, std::int32_t* second_child, const double* cross,
                const double* weight, std::int32_t* leaforder, std::int32_t* nodeorder,
                std::int32_t* leaflist, std::int32_t* part, std::int32_t* partord,
                std::int32_t* clusord, std::int32_t* cuts, std::int32_t* trail,
                std::int32_t* member) noexcept;

}  // namespace mv::partitions
