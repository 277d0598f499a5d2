#include "pca/packed.hpp"

namespace mv::pca {
namespace {

// Offset of the panel of columns 16k.. in the packed triangle: each full
// panel k' < k holds rows 16k'..n-1 rounded up to whole blocks, that is
// the rounded n less 16k' rows, of 16 columns.
idx panel_start(idx n, idx k) noexcept {
  const idx rows = packed_panel_rows(n, 0);
  return packed_panel * (k * rows - packed_panel * k * (k - 1) / 2);
}

}  // namespace

idx packed_size(idx n) noexcept {
  if (n <= 0) return 0;
  const idx full = n / packed_panel, rest = n % packed_panel;
  return panel_start(n, full) + rest * packed_panel_rows(rest, 0);
}

idx packed_offset(idx n, idx i, idx j) noexcept {
  const idx k = j / packed_panel, c0 = k * packed_panel;
  const idx b = n - c0 < packed_panel ? n - c0 : packed_panel;
  return panel_start(n, k) + packed_in_panel(b, i - c0, j - c0);
}

void pack_lower(const double* a, idx lda, const std::int32_t* index, idx n,
                double* packed) noexcept {
  double* panel = packed;
  for (idx c0 = 0; c0 < n; c0 += packed_panel) {
    const idx b = n - c0 < packed_panel ? n - c0 : packed_panel;
    const idx rows = packed_panel_rows(n, c0);
    for (idx c = 0; c < b; ++c) {
      const idx col = index != nullptr ? index[c0 + c] - 1 : c0 + c;
      const double* from = a + col * lda;
      for (idx i = 0; i < rows; ++i) {
        const idx row = c0 + i;
        const double e = row < n ? from[index != nullptr ? index[row] - 1 : row] : 0.0;
        panel[packed_in_panel(b, i, c)] = e;
      }
    }
    panel += rows * b;
  }
}

}  // namespace mv::pca
