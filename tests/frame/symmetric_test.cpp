#include "frame/symmetric.hpp"

#include <limits>
#include <vector>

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

}  // namespace
