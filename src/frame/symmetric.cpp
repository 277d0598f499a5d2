#include "frame/symmetric.hpp"

#include <cstdint>
#include <cstring>

namespace mv {
namespace {

// The bits of entry (i, j) XOR the bits of entry (j, i), 0 when they agree.
inline std::uint64_t mismatch(const double* a, idx n, idx i, idx j) noexcept {
  std::uint64_t x, y;
  std::memcpy(&x, a + i + j * n, sizeof x);
  std::memcpy(&y, a + j + i * n, sizeof y);
  return x ^ y;
}

// W lanes of raw bits, to compare entries as bit patterns (== on doubles
// would call -0 and +0 equal and NaN unequal to itself). The attribute sits
// on a class member typedef for the reason given in frame/simd.hpp.
template <int W>
struct bits_of {
  typedef std::uint64_t type __attribute__((vector_size(W * sizeof(std::uint64_t))));
};

template <class V>
[[gnu::always_inline]] inline bool symmetric_body(const double* a, idx n) noexcept {
  constexpr idx w = width<V>;
  // A multiple of every width. At 5,000 x 5,000: 10-11 ms with tiles of 128,
  // 13 ms with 64, against 26-27 ms for the scalar check on tiles of 64.
  constexpr idx tile = 128;
  using Bits = typename bits_of<width<V>>::type;
  const idx whole = n / w * w;  // rows and columns in whole blocks
  Bits differ = {};
  for (idx k0 = 0; k0 < whole; k0 += tile) {
    const idx k1 = k0 + tile < whole ? k0 + tile : whole;
    for (idx j0 = 0; j0 <= k0; j0 += tile) {
      const idx j1 = j0 + tile < whole ? j0 + tile : whole;
      for (idx k = k0; k < k1; k += w) {
        const idx j_end = j1 < k ? j1 : k;  // blocks strictly above the diagonal
        for (idx j = j0; j < j_end; j += w) {
          V upper[w], lower[w];
#pragma GCC unroll 8
          for (idx c = 0; c < w; ++c) {
            upper[c] = load<V>(a + j + (k + c) * n);
            lower[c] = load<V>(a + k + (j + c) * n);
          }
          transpose<V>(lower);
#pragma GCC unroll 8
          for (idx c = 0; c < w; ++c) {
            Bits u, l;
            std::memcpy(&u, &upper[c], sizeof u);
            std::memcpy(&l, &lower[c], sizeof l);
            differ |= u ^ l;
          }
        }
      }
      std::uint64_t any = 0;
      for (idx l = 0; l < w; ++l) any |= differ[l];
      if (any != 0) return false;
    }
  }
  // The diagonal blocks, then the last rows, one entry at a time.
  std::uint64_t rest = 0;
  for (idx k0 = 0; k0 < whole; k0 += w) {
    for (idx k = k0 + 1; k < k0 + w; ++k) {
      for (idx j = k0; j < k; ++j) rest |= mismatch(a, n, j, k);
    }
  }
  for (idx k = whole; k < n; ++k) {
    for (idx j = 0; j < k; ++j) rest |= mismatch(a, n, j, k);
  }
  return rest == 0;
}

}  // namespace

bool bitwise_symmetric_ref(const double* a, idx n) noexcept {
  for (idx k = 1; k < n; ++k) {
    for (idx j = 0; j < k; ++j) {
      if (mismatch(a, n, j, k) != 0) return false;
    }
  }
  return true;
}

bool bitwise_symmetric_baseline(const double* a, idx n) noexcept {
  return symmetric_body<lanes<2>>(a, n);
}

[[MV_X86_TARGET("avx2")]] bool bitwise_symmetric_avx2(const double* a, idx n) noexcept {
  return symmetric_body<lanes<4>>(a, n);
}

[[MV_X86_TARGET("avx512f")]] bool bitwise_symmetric_avx512f(const double* a, idx n) noexcept {
  return symmetric_body<lanes<8>>(a, n);
}

bool bitwise_symmetric(Isa isa, const double* a, idx n) noexcept {
  return dispatch(isa, bitwise_symmetric_baseline, bitwise_symmetric_avx2,
                  bitwise_symmetric_avx512f, a, n);
}

}  // namespace mv
