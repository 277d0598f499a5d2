#include "pca/matvec.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "frame/simd.hpp"
#include "support/support.hpp"

namespace {

using mvtest::awkward_values;
using mvtest::bits_equal;
using Kernel = void (*)(const double*, mv::idx, mv::idx, const double*, double*) noexcept;

struct Variant {
  std::string name;
  Kernel add_ax, add_atx;
  bool runs;
};

std::vector<Variant> variants() {
  using namespace mv::pca;
  return {
      {"baseline", add_ax_baseline, add_atx_baseline, true},
      {"avx2", add_ax_avx2, add_atx_avx2, mv::cpu_has_avx2()},
      {"avx512f", add_ax_avx512f, add_atx_avx512f, mv::cpu_has_avx512f()},
      {"dispatch",
       [](const double* a, mv::idx m, mv::idx k, const double* x, double* y) noexcept {
         add_ax(best_isa(), a, m, k, x, y);
       },
       [](const double* a, mv::idx m, mv::idx k, const double* x, double* y) noexcept {
         add_atx(best_isa(), a, m, k, x, y);
       },
       true},
  };
}

const int kSizes[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 31, 257};

// Flavours of data: finite values over a wide range of exponents with +-0 and
// subnormals; the same with +-inf and NaN; and only zeros and subnormals, whose
// products are all +-0, so that the sign of every zero sum shows whether each
// accumulator started where it should and took its terms in order.
std::vector<double> data(std::size_t count, std::uint32_t seed, int flavour) {
  std::vector<double> x = awkward_values(count, seed, flavour == 1);
  if (flavour == 2) {
    for (auto& e : x) e = (e == 0.0 || std::fabs(e) < 1e-300) ? e : std::copysign(0.0, e);
  }
  return x;
}

TEST(MatVec, EveryVariantMatchesTheReferenceBitForBit) {
  for (const Variant& var : variants()) {
    if (!var.runs) {
      std::printf("skipping %s: not supported by this CPU\n", var.name.c_str());
      continue;
    }
    for (int nrow : kSizes) {
      for (int ncol : kSizes) {
        for (int flavour = 0; flavour < 3; ++flavour) {
          const std::uint32_t seed = static_cast<std::uint32_t>(nrow * 1000 + ncol * 10 + flavour);
          const std::size_t na = static_cast<std::size_t>(nrow) * ncol;
          const std::vector<double> a = data(na, seed, flavour);
          SCOPED_TRACE(var.name + " nrow=" + std::to_string(nrow) +
                       " ncol=" + std::to_string(ncol) + " flavour=" + std::to_string(flavour));

          // y += a x: x has ncol entries, y nrow entries and starts non-zero.
          const std::vector<double> x1 = data(ncol, seed + 1, flavour);
          const std::vector<double> y1 = data(nrow, seed + 2, flavour);
          std::vector<double> want = y1, got = y1;
          mv::pca::add_ax_ref(a.data(), nrow, ncol, x1.data(), want.data());
          var.add_ax(a.data(), nrow, ncol, x1.data(), got.data());
          EXPECT_TRUE(bits_equal(got, want)) << "add_ax";

          // y += a'x: x has nrow entries, y ncol entries.
          const std::vector<double> x2 = data(nrow, seed + 3, flavour);
          const std::vector<double> y2 = data(ncol, seed + 4, flavour);
          want = y2;
          got = y2;
          mv::pca::add_atx_ref(a.data(), nrow, ncol, x2.data(), want.data());
          var.add_atx(a.data(), nrow, ncol, x2.data(), got.data());
          EXPECT_TRUE(bits_equal(got, want)) << "add_atx";
        }
      }
    }
  }
}

TEST(MatVec, ReferencesFollowTheirFormulas) {
  // a = [1 2; 3 4; 5 6] (3 x 2), all sums exact.
  const std::vector<double> a = {1, 3, 5, 2, 4, 6};
  std::vector<double> y = {10, 20, 30};
  mv::pca::add_ax_ref(a.data(), 3, 2, std::vector<double>{1, -1}.data(), y.data());
  EXPECT_EQ(y, (std::vector<double>{9, 19, 29}));
  std::vector<double> z = {100, 200};
  mv::pca::add_atx_ref(a.data(), 3, 2, std::vector<double>{1, 0, -1}.data(), z.data());
  EXPECT_EQ(z, (std::vector<double>{96, 196}));

  // Rounding order: onto 1, the terms 2^-53 then 2^-53 each round back to 1,
  // while a sum that took them together first would reach 1 + 2^-52.
  const double h = std::ldexp(1.0, -53);
  std::vector<double> one = {1.0};
  mv::pca::add_ax_ref(std::vector<double>{h, h}.data(), 1, 2, std::vector<double>{1, 1}.data(),
                      one.data());
  EXPECT_EQ(one[0], 1.0);
  // A zero from a -0 start stays -0 only when every term is -0.
  std::vector<double> neg = {-0.0};
  mv::pca::add_atx_ref(std::vector<double>{-0.0, 0.0}.data(), 2, 1,
                       std::vector<double>{1, -1}.data(), neg.data());
  EXPECT_TRUE(mvtest::same_bits(neg[0], -0.0));
  neg = {-0.0};
  mv::pca::add_atx_ref(std::vector<double>{-0.0, 0.0}.data(), 2, 1,
                       std::vector<double>{1, 1}.data(), neg.data());
  EXPECT_TRUE(mvtest::same_bits(neg[0], 0.0));
}

// The row-wise product stands in for the column-wise one on a matrix that is
// its own transpose bit for bit; the check must reject any bit difference.
TEST(MatVec, RowWiseProductOfASymmetricMatrixIsItsTransposedProduct) {
  for (int n : kSizes) {
    std::vector<double> a = data(static_cast<std::size_t>(n) * n, 7u + n, 1);
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < k; ++j) a[k + j * n] = a[j + k * n];
    ASSERT_TRUE(mv::bitwise_symmetric(mv::best_isa(), a.data(), n)) << n;
    const std::vector<double> x = data(n, 99u + n, 1);
    std::vector<double> want = data(n, 5u + n, 0), got = want;
    mv::pca::add_atx_ref(a.data(), n, n, x.data(), want.data());
    mv::pca::add_ax(mv::pca::best_isa(), a.data(), n, n, x.data(), got.data());
    EXPECT_TRUE(bits_equal(got, want)) << "n=" << n;
  }

  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> a;  // 2 x 2, column-major
    bool symmetric;
  } cases[] = {
      {{1, 2, 2, 3}, true},       {{1, 2, 2.0000000000000004, 3}, false},
      {{1, 0.0, -0.0, 3}, false},  // equal values, different bits
      {{nan, nan, nan, 5}, true}, {{1, nan, -nan, 1}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mv::bitwise_symmetric(mv::best_isa(), c.a.data(), 2), c.symmetric);
}

// One triangle stands in for the whole symmetric matrix: every variant on the
// packed lower triangle must give the bits of the row-wise product on the
// full matrix, for sizes around every panel and block boundary, with the
// triangle taken from a larger matrix through an index (as a cluster's block
// is taken from the correlation matrix) or from the matrix itself.
TEST(MatVec, PackedTriangleGivesTheBitsOfTheFullProduct) {
  using namespace mv::pca;
  struct Packed {
    std::string name;
    Kernel kernel;
    bool runs;
  };
  const Packed kernels[] = {
      {"ref", [](const double* a, mv::idx n, mv::idx, const double* x,
                 double* y) noexcept { add_sym_packed_ref(a, n, x, y); },
       true},
      {"baseline", [](const double* a, mv::idx n, mv::idx, const double* x,
                      double* y) noexcept { add_sym_packed_baseline(a, n, x, y); },
       true},
      {"avx2", [](const double* a, mv::idx n, mv::idx, const double* x,
                  double* y) noexcept { add_sym_packed_avx2(a, n, x, y); },
       mv::cpu_has_avx2()},
      {"avx512f", [](const double* a, mv::idx n, mv::idx, const double* x,
                     double* y) noexcept { add_sym_packed_avx512f(a, n, x, y); },
       mv::cpu_has_avx512f()},
      {"dispatch", [](const double* a, mv::idx n, mv::idx, const double* x,
                      double* y) noexcept { add_sym_packed(best_isa(), a, n, x, y); },
       true},
  };
  // Beyond the first panels: several full panels with whole blocks, odd
  // blocks and 1..7 leftover rows below them, and a narrow last panel.
  const int sizes[] = {0,  1,  2,  3,  5,  7,  8,  9,  15, 16, 17, 23, 24,  25,  31,  32,
                       33, 34, 35, 36, 37, 38, 39, 40, 47, 48, 49, 56, 57,  63,  64,  65,
                       71, 72, 79, 80, 88, 95, 96, 97, 103, 111, 130, 257};
  for (int n : sizes) {
    for (int flavour = 0; flavour < 3; ++flavour) {
      for (bool through_index : {false, true}) {
        // The source: an m x m symmetric matrix; the block is rows and columns
        // `index` of it (1, 4, 5, 8, 9, ...: some adjacent, some apart).
        const int m = through_index ? 2 * n + 1 : n;
        const std::uint32_t seed = static_cast<std::uint32_t>(n * 100 + flavour * 10 + through_index);
        std::vector<double> big = data(static_cast<std::size_t>(m) * m, seed, flavour);
        for (int k = 0; k < m; ++k)
          for (int j = 0; j < k; ++j) big[k + static_cast<std::size_t>(j) * m] = big[j + static_cast<std::size_t>(k) * m];
        std::vector<std::int32_t> index(n);
        for (int i = 0; i < n; ++i) index[i] = through_index ? 2 * i + 1 + (i % 2) : i + 1;
        std::vector<double> full(static_cast<std::size_t>(n) * n);
        for (int k = 0; k < n; ++k)
          for (int j = 0; j < n; ++j)
            full[j + static_cast<std::size_t>(k) * n] =
                big[(index[j] - 1) + static_cast<std::size_t>(index[k] - 1) * m];

        // Packing fills exactly packed_size entries.
        const double guard = -123.25;
        std::vector<double> packed(static_cast<std::size_t>(packed_size(n)) + 1, guard);
        pack_lower(big.data(), m, through_index ? index.data() : nullptr, n, packed.data());
        EXPECT_EQ(packed.back(), guard) << "n=" << n;
        packed.pop_back();

        const std::vector<double> x = data(n, seed + 1, flavour);
        const std::vector<double> y0 = data(n, seed + 2, flavour);
        std::vector<double> want = y0;
        add_ax_ref(full.data(), n, n, x.data(), want.data());
        for (const Packed& k : kernels) {
          if (!k.runs) continue;
          std::vector<double> got = y0;
          k.kernel(packed.data(), n, n, x.data(), got.data());
          EXPECT_TRUE(bits_equal(got, want))
              << k.name << " n=" << n << " flavour=" << flavour << " index=" << through_index;
        }
      }
    }
  }
}

// The layout itself: every entry of the lower triangle has its own slot, in
// range, and the diagonal squares of the panels hold both of their halves.
TEST(MatVec, PackedOffsetsAreDistinctAndInRange) {
  using namespace mv::pca;
  for (int n : {1, 7, 16, 17, 40, 100}) {
    const mv::idx size = packed_size(n);
    std::vector<int> seen(static_cast<std::size_t>(size), 0);
    for (int j = 0; j < n; ++j) {
      const int c0 = j / 16 * 16;
      for (int i = c0; i < n; ++i) {
        const mv::idx o = packed_offset(n, i, j);
        ASSERT_TRUE(o >= 0 && o < size) << n << " " << i << " " << j;
        ++seen[static_cast<std::size_t>(o)];
      }
    }
    // Only the zero padding below the last row of each panel is left over.
    std::size_t unused = 0;
    for (int s : seen) {
      EXPECT_LE(s, 1);
      unused += s == 0;
    }
    std::size_t padding = 0;
    for (int c0 = 0; c0 < n; c0 += 16) {
      const int b = std::min(16, n - c0), rows = n - c0;
      padding += static_cast<std::size_t>(b) * ((rows + 7) / 8 * 8 - rows);
    }
    EXPECT_EQ(unused, padding) << "n=" << n;
  }
}


// Several products in one pass over a triangle: each masked product must
// give every labelled set of rows the bits of the plain product on that
// set's own block (gathered and multiplied here by the row-wise reference),
// and the unmasked one the bits of the full product. Labels interleave, so
// a set's rows sit anywhere in the triangle; sizes cover every panel and
// block remainder; data has -0, NaN and infinities, so a term multiplied by
// a zero instead of skipped changes bits.
TEST(MatVec, SeveralProductsInOnePassGiveEachBlockItsOwnBits) {
  using namespace mv::pca;
  using Many = void (*)(const double*, mv::idx, const PackedProduct*, int) noexcept;
  struct Variant {
    std::string name;
    Many kernel;
    bool runs;
  };
  const Variant kernels[] = {
      {"ref", add_sym_packed_many_ref, true},
      {"baseline", add_sym_packed_many_baseline, true},
      {"avx2", add_sym_packed_many_avx2, mv::cpu_has_avx2()},
      {"avx512f", add_sym_packed_many_avx512f, mv::cpu_has_avx512f()},
      {"dispatch",
       [](const double* a, mv::idx n, const PackedProduct* pr, int count) noexcept {
         add_sym_packed_many(best_isa(), a, n, pr, count);
       },
       true},
  };
  // (unmasked first?, number of masked products)
  const std::pair<bool, int> layouts[] = {{true, 0}, {true, 1}, {true, 2}, {true, 3},
                                          {false, 1}, {false, 2}, {false, 3}};
  const int sizes[] = {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 39, 40, 47, 48, 57, 65, 100};
  for (int n : sizes) {
    for (int flavour = 0; flavour < 3; ++flavour) {
      const std::uint32_t seed = static_cast<std::uint32_t>(7000 + n * 10 + flavour);
      std::vector<double> full = data(static_cast<std::size_t>(n) * n, seed, flavour);
      for (int k = 0; k < n; ++k)
        for (int j = 0; j < k; ++j)
          full[k + static_cast<std::size_t>(j) * n] = full[j + static_cast<std::size_t>(k) * n];
      std::vector<double> packed(static_cast<std::size_t>(packed_size(n)));
      pack_lower(full.data(), n, nullptr, n, packed.data());
      for (const auto& [head, masked] : layouts) {
        const int count = (head ? 1 : 0) + masked;
        std::vector<std::vector<double>> xs, y0s, labels;
        for (int t = 0; t < count; ++t) {
          const std::uint32_t s = seed * 31u + static_cast<std::uint32_t>(t);
          xs.push_back(data(n, s + 1, flavour));
          y0s.push_back(data(n, s + 2, flavour));
          // 1 to 4 sets, rows dealt at random (runs of one label and
          // alternations both occur). Products of one or two sets take the
          // eight-lane kernel's bit masks, of three or four its comparisons.
          std::mt19937_64 gen(s);
          const int sets = 1 + t % 4;
          std::vector<double> label(n);
          for (auto& l : label) l = static_cast<double>(gen() % sets);
          labels.push_back(label);
        }
        // Expected: each set's block on its own.
        std::vector<std::vector<double>> want = y0s;
        for (int t = 0; t < count; ++t) {
          const bool all = head && t == 0;
          for (int set = 0; set < (all ? 1 : 4); ++set) {
            std::vector<int> rows;
            for (int j = 0; j < n; ++j)
              if (all || labels[t][j] == set) rows.push_back(j);
            const std::size_t m = rows.size();
            std::vector<double> block(m * m), x(m), y(m);
            for (std::size_t b = 0; b < m; ++b) {
              x[b] = xs[t][rows[b]];
              y[b] = y0s[t][rows[b]];
              for (std::size_t a = 0; a < m; ++a)
                block[a + b * m] = full[rows[a] + static_cast<std::size_t>(rows[b]) * n];
            }
            add_ax_ref(block.data(), static_cast<mv::idx>(m), static_cast<mv::idx>(m), x.data(),
                       y.data());
            for (std::size_t b = 0; b < m; ++b) want[t][rows[b]] = y[b];
          }
        }
        for (const Variant& k : kernels) {
          if (!k.runs) continue;
          std::vector<std::vector<double>> got = y0s;
          std::vector<PackedProduct> pr;
          for (int t = 0; t < count; ++t)
            pr.push_back({xs[t].data(), got[t].data(),
                          head && t == 0 ? nullptr : labels[t].data()});
          k.kernel(packed.data(), n, pr.data(), count);
          for (int t = 0; t < count; ++t)
            EXPECT_TRUE(bits_equal(got[t], want[t]))
                << k.name << " n=" << n << " flavour=" << flavour << " head=" << head
                << " masked=" << masked << " product " << t;
        }
      }
    }
  }
}

}  // namespace
