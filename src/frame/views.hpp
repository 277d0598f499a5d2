// Typed views over caller-owned arrays: 1-based, column-major, with all
// index arithmetic in mv::idx so that n x p beyond 2^31 elements is safe.
//
// The mapping from (i, j) to an offset is kept in one place per view, apart
// from element access. Builds configured with MV_BOUNDS_CHECK (the sanitizer
// build) check every access and abort on the first one outside the extents.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "frame/frame.hpp"

#ifdef MV_BOUNDS_CHECK
#define MV_BOUNDS(cond)                                                               \
  do {                                                                                \
    if (!(cond)) {                                                                    \
      std::fprintf(stderr, "mirvoldane: index out of bounds: %s (%s:%d)\n", #cond,   \
                   __FILE__, __LINE__);                                               \
      std::abort();                                                                   \
    }                                                                                 \
  } while (0)
#else
#define MV_BOUNDS(cond) ((void)0)
#endif

namespace mv {

// A vector of n elements, x(1) ... x(n).
template <class T>
struct Vec {
  T* base = nullptr;
  idx n = 0;

  Vec() = default;
  Vec(T* data, std::int64_t len) noexcept : base(data), n(extent(len)) {}

  T& operator()(idx i) const noexcept {
    MV_BOUNDS(i >= 1 && i <= n);
    return base[i - 1];
  }
};

// A rows x cols column-major matrix with leading dimension rows:
// A(i, j) lies (i - 1) + (j - 1) * rows elements after the first.
template <class T>
struct Mat {
  T* base = nullptr;
  idx rows = 0;
  idx cols = 0;

  Mat() = default;
  Mat(T* data, std::int64_t m, std::int64_t k) noexcept
      : base(data), rows(extent(m)), cols(extent(k)) {}

  static constexpr idx offset(idx i, idx j, idx ld) noexcept { return (i - 1) + (j - 1) * ld; }

  T& operator()(idx i, idx j) const noexcept {
    MV_BOUNDS(i >= 1 && i <= rows && j >= 1 && j <= cols);
    return base[offset(i, j, rows)];
  }
  T* col(idx j) const noexcept { return base + (j - 1) * rows; }
};

// A table with one row per internal node, rows first ... first + ld - 1
// (first = p + 1, ld = r - p), cols columns.
template <class T>
struct NodeMat {
  T* base = nullptr;
  idx first = 0;
  idx ld = 0;
  idx cols = 0;

  NodeMat() = default;
  NodeMat(T* data, std::int64_t first_row, std::int64_t rows, std::int64_t k) noexcept
      : base(data), first(first_row), ld(extent(rows)), cols(extent(k)) {}

  T& operator()(idx node, idx j) const noexcept {
    MV_BOUNDS(node >= first && node < first + ld && j >= 1 && j <= cols);
    return base[(node - first) + (j - 1) * ld];
  }
};

}  // namespace mv
