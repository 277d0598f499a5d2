// The packed lower triangle of a matrix that is its own transpose bit for
// bit: the layout the products of pca/matvec.hpp read, half the bytes of
// the full block.
//
// Panels of packed_panel consecutive columns (the last one narrower). The
// panel of columns c0..c0+b-1 (0-based) holds rows c0..n-1 of those
// columns, in blocks of packed_rows rows; inside a block the b columns
// follow each other, packed_rows entries each, and the last block's rows
// past n are zero. The panel's b x b diagonal square is stored whole.
#pragma once

#include <cstdint>

#include "frame/frame.hpp"

namespace mv::pca {

inline constexpr idx packed_panel = 16;
inline constexpr idx packed_rows = 8;

// Rows the panel starting at column c0 holds: c0..n-1, rounded up to whole
// blocks.
constexpr idx packed_panel_rows(idx n, idx c0) noexcept {
  return (n - c0 + packed_rows - 1) / packed_rows * packed_rows;
}

// Where row c0+i, column c0+c lies inside the panel of b columns that
// starts at column c0: the layout's one index rule.
constexpr idx packed_in_panel(idx b, idx i, idx c) noexcept {
  return (i / packed_rows) * packed_rows * b + c * packed_rows + i % packed_rows;
}

// Doubles the packed triangle of an n x n matrix takes.
idx packed_size(idx n) noexcept;

// Offset of entry (i, j), 0-based, j <= i < n, in the packed triangle (or
// i < j when both lie in one panel's diagonal square).
idx packed_offset(idx n, idx i, idx j) noexcept;

// Packs the lower triangle of the n x n block of the column-major matrix a
// (leading dimension lda) whose rows and columns are index(0..n-1), 1-based,
// or 1..n when index is null.
void pack_lower(const double* a, idx lda, const std::int32_t* index, idx n,
                double* packed) noexcept;

}  // namespace mv::pca
