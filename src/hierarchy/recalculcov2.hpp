#pragma once

#include <cstdint>

namespace mv::hierarchy {

// Copies the variable of slot m of the p x p working covariance matrix w into
// slot i, against slots 1..m-1 only; slot m and everything beyond it stay as
// they were. Calls outside 1 <= i < m <= p are refused: they return at once
// and write nothing.
void recalculcov2(double* w, std::int32_t p, std::int32_t i, std::int32_t m) noexcept;

}  // namespace mv::hierarchy
