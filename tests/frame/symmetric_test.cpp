#include "frame/symmetric.hpp"

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "frame/kernel.hpp"
#include "support/support.hpp"

namespace {

using mv::idx;

// The lower triangle takes the upper one's bits, NaN and -0 included; the
// upper triangle, the diagonal and the rows past n in each column (lda > n)
// keep theirs.
TEST(Symmetric, MirrorCopiesTheUpperTriangleAndNothingElse) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (idx n : {0, 1, 2, 3, 5, 8}) {
    const idx lda = n + 2;
    std::vector<double> a(static_cast<std::size_t>(lda * n + 1));
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = -1000.0 - static_cast<double>(i);
    for (idx k = 0; k < n; ++k) {
      for (idx j = 0; j < k; ++j)
        a[j + k * lda] = (j + k) % 3 == 0 ? -0.0 : (j + k) % 3 == 1 ? nan : j + 10.0 * k;
    }
    std::vector<double> want = a;
    for (idx k = 0; k < n; ++k) {
      for (idx j = 0; j < k; ++j) want[k + j * lda] = a[j + k * lda];
    }
    mv::mirror_upper(a.data(), n, lda);
    EXPECT_TRUE(mvtest::bits_equal(a, want)) << "n=" << n;
  }
}

// Any single entry off the diagonal that differs from its mirror in any
// bit makes the matrix not symmetric, wherever it lies: first and last
// rows and columns, either side of the diagonal, at the corners of the
// square blocks a check might walk in, and one bit apart (a zero's sign,
// a NaN's payload, the last bit of the mantissa). A difference on the
// diagonal is no difference. Every variant the CPU runs, the dispatcher and
// the one-entry-at-a-time reference; the sizes cross every lane width's
// remainders and the tiles' edges.
TEST(Symmetric, CheckFindsAnyOneEntryThatDiffersFromItsMirror) {
  const struct {
    const char* name;
    bool (*check)(const double*, idx);
    bool runs;
  } variants[] = {
      {"ref", mv::bitwise_symmetric_ref, true},
      {"baseline", mv::bitwise_symmetric_baseline, true},
      {"avx2", mv::bitwise_symmetric_avx2, mv::cpu_has_avx2()},
      {"avx512f", mv::bitwise_symmetric_avx512f, mv::cpu_has_avx512f()},
      {"best", [](const double* a, idx n) { return mv::bitwise_symmetric(mv::best_isa(), a, n); },
       true}};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto flip = [](double x, std::uint64_t bits) {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    u ^= bits;
    std::memcpy(&x, &u, sizeof x);
    return x;
  };
  for (idx n : {0, 1, 2, 3, 5, 7, 8, 9, 31, 32, 33, 63, 64, 65, 97, 129, 137}) {
    std::vector<double> a(static_cast<std::size_t>(n * n));
    for (idx k = 0; k < n; ++k) {
      for (idx j = 0; j <= k; ++j) {
        const double x = (j + 2 * k) % 7 == 0 ? -0.0 : (j + k) % 11 == 0 ? nan : 0.5 * j - k;
        a[j + k * n] = x;
        a[k + j * n] = x;
      }
    }
    for (const auto& v : variants) {
      if (!v.runs) continue;
      EXPECT_TRUE(v.check(a.data(), n)) << v.name << " n=" << n;
    }
    std::vector<idx> at;
    for (idx i : {0, 1, 3, 4, 7, 8, 15, 16, 30, 31, 32, 33, 63, 64, 65, 96, 127, 128, 129, 136}) {
      if (i < n) at.push_back(i);
    }
    if (n > 0) at.push_back(n - 1);
    for (idx row : at) {
      for (idx col : at) {
        for (std::uint64_t bits : {std::uint64_t{1}, std::uint64_t{1} << 63, std::uint64_t{1} << 40}) {
          std::vector<double> b = a;
          double& x = b[static_cast<std::size_t>(row + col * n)];
          x = flip(x, bits);
          for (const auto& v : variants) {
            if (!v.runs) continue;
            EXPECT_EQ(v.check(b.data(), n), row == col) << v.name << " n=" << n << " row=" << row
                                                        << " col=" << col << " bits=" << bits;
          }
        }
      }
    }
  }
}

}  // namespace
