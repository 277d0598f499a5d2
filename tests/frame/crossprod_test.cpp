#include "frame/crossprod.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "frame/simd.hpp"
#include "support/labels.hpp"
#include "support/paths.hpp"
#include "support/support.hpp"

namespace {

using mv::idx;
using mv::CrossprodArgs;
using mv::Entries;

struct Variant {
  std::string name;
  std::function<void(const CrossprodArgs&)> run;
};

// Every width this CPU runs, on one thread and on three (three slabs per
// thread and more: threads share the columns of C unevenly on small
// shapes), and the dispatched entry.
std::vector<Variant> variants() {
  std::vector<Variant> out;
  for (const mvtest::IsaPath& isa : mvtest::isa_paths()) {
    for (const int threads : {1, 3}) {
      out.push_back(
          {std::string(isa.name) + (threads == 1 ? "" : " x3"),
           [isa, threads](const CrossprodArgs& g) { mv::crossprod(isa.isa, g, threads); }});
    }
  }
  out.push_back({"dispatched", [](const CrossprodArgs& g) { mv::crossprod(g); }});
  return out;
}

using mvtest::IsaPath;

// Never a legitimate input: the padding between columns holds it, so a
// kernel reading padding overflows to infinity where the reference does not.
constexpr double kPadding = 3.5e300;
// Never a legitimate output: C starts filled with it, so a write outside the
// requested entries shows.
constexpr double kUntouched = -7.25;

// Values over sixty binades with signed zeros, subnormals and tiny normals
// mixed in; every fifth column also holds one infinity or NaN, so that some
// entries are not finite while most are.
std::vector<double> awkward_table(idx rows, idx cols, idx ld, std::uint32_t seed) {
  std::mt19937_64 gen(seed);
  std::uniform_int_distribution<int> binade(-30, 30), pick(0, 31), sign(0, 1), count(1, 1000);
  std::uniform_real_distribution<double> mantissa(1.0, 2.0);
  const double specials[] = {std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
  std::vector<double> v(static_cast<std::size_t>(ld * cols + 1), kPadding);
  for (idx c = 0; c < cols; ++c) {
    for (idx j = 0; j < rows; ++j) {
      double x;
      switch (pick(gen)) {
        case 0: x = 0.0; break;
        case 1: x = -0.0; break;
        case 2: x = std::numeric_limits<double>::denorm_min() * count(gen); break;
        case 3: x = std::ldexp(mantissa(gen), -1000); break;
        default: x = std::ldexp(mantissa(gen), binade(gen));
      }
      v[static_cast<std::size_t>(j + c * ld)] = sign(gen) != 0 ? -x : x;
    }
    if (rows > 0 && c % 5 == 4) v[static_cast<std::size_t>((c * 7) % rows + c * ld)] = specials[c % 3];
  }
  return v;
}

// A product of the thread and space tests: A, and B unless it is A, from
// awkward_table with `gap` rows between columns, C with `c_gap` rows below
// each column, and the reference entries.
struct Shape {
  idx n, ka, kb;
  bool same_table;  // B is A, as for x'x
  Entries entries;
};
struct Product {
  std::vector<double> a, b, want;
  CrossprodArgs args;
  Product(const Shape& sh, idx gap, idx c_gap, std::uint32_t seed) {
    const idx lda = sh.n + gap, ldc = sh.ka + c_gap;
    a = awkward_table(sh.n, std::max(sh.ka, sh.kb), lda, seed);
    if (!sh.same_table) b = awkward_table(sh.n, sh.kb, lda, seed + 1);
    want.assign(static_cast<std::size_t>(ldc * sh.kb), kUntouched);
    args = {sh.n,        a.data(), lda, sh.ka,     sh.same_table ? a.data() : b.data(), lda, sh.kb,
            want.data(), 1,        ldc, sh.entries};
    mv::crossprod_ref(args);
  }
  Product(const Product&) = delete;  // args points into the tables
  // C as `run` leaves it, from kUntouched in every entry.
  template <class Run>
  std::vector<double> got(Run run) const {
    std::vector<double> c(want.size(), kUntouched);
    CrossprodArgs g = args;
    g.c = c.data();
    run(g);
    return c;
  }
};

// Reports a failed comparison, and tells a loop over many cases when to
// stop: a broken kernel fails thousands of them alike.
class Failures {
 public:
  bool stop_after(const ::testing::AssertionResult& same, const std::string& where) {
    if (same) return false;
    ADD_FAILURE() << where << ": " << same.message();
    return ++count_ > 5;
  }

 private:
  int count_ = 0;
};

TEST(Crossprod, EveryVariantMatchesTheReferenceBitForBit) {
  const std::vector<idx> widths = {0, 1, 2, 3, 4, 5, 7, 8, 9, 31, 257};
  // From 129 rows on, a wide product takes its rows in more than one block.
  std::vector<idx> lengths = widths;
  lengths.push_back(513);
  const idx max_cols = 257;
  const std::vector<Variant> all = variants();
  Failures failures;
  for (idx n : lengths) {
    const idx lda = n + 1, ldb = n + 3;
    const std::vector<double> a = awkward_table(n, max_cols, lda, 17u + static_cast<std::uint32_t>(n));
    const std::vector<double> b = awkward_table(n, max_cols, ldb, 9001u + static_cast<std::uint32_t>(n));
    for (idx ka : widths) {
      for (idx kb : widths) {
        for (Entries entries : {Entries::all, Entries::upper}) {
          // Every other row of a larger C now and then, and a gap between columns always.
          const idx incc = (ka + kb) % 2 == 0 ? 1 : 2;
          const idx ldc = incc * ka + 1;
          const std::size_t c_size = static_cast<std::size_t>(ldc * kb + 1);
          std::vector<double> want(c_size, kUntouched);
          CrossprodArgs args{n, a.data(), lda, ka, b.data(), ldb, kb, want.data(), incc, ldc, entries};
          mv::crossprod_ref(args);
          for (const Variant& v : all) {
            std::vector<double> got(c_size, kUntouched);
            args.c = got.data();
            v.run(args);
            std::ostringstream where;
            where << v.name << " n=" << n << " ka=" << ka << " kb=" << kb
                  << (entries == Entries::upper ? " upper" : " all");
            if (failures.stop_after(mvtest::bits_equal(got, want), where.str())) return;
          }
        }
      }
    }
  }
}

TEST(Crossprod, EverySumRunsDownTheRowsFromPositiveZero) {
  // Column a holds 2^53 * 2^a, ones, then -2^53 * 2^a; column b is 2^-b.
  // Taken top-down each one vanishes against 2^53 and the sum ends at exactly
  // +0; any other order keeps some of the ones (bottom-up gives all of them).
  // 600 rows span three panel passes; 5 x 19 entries cover partial tiles.
  const idx n = 600, ka = 5, kb = 19;
  std::vector<double> a(n * ka), b(n * kb);
  for (idx c = 0; c < ka; ++c) {
    for (idx j = 0; j < n; ++j) a[j + c * n] = std::ldexp(1.0, static_cast<int>(c));
    a[c * n] = std::ldexp(1.0, 53 + static_cast<int>(c));
    a[n - 1 + c * n] = -std::ldexp(1.0, 53 + static_cast<int>(c));
  }
  for (idx c = 0; c < kb; ++c) {
    for (idx j = 0; j < n; ++j) b[j + c * n] = std::ldexp(1.0, -static_cast<int>(c));
  }
  std::vector<Variant> all = variants();
  all.push_back({"reference", [](const CrossprodArgs& g) { mv::crossprod_ref(g); }});
  for (const Variant& v : all) {
    SCOPED_TRACE(v.name);
    std::vector<double> c(ka * kb, kUntouched);
    v.run({n, a.data(), n, ka, b.data(), n, kb, c.data(), 1, ka, Entries::all});
    for (double x : c) EXPECT_EQ(mvtest::bits_of(x), 0u) << x;

    // A single product of -0 starts from +0: +0 + -0 is +0. No rows at all
    // leave the starting +0.
    const double minus_zero = -0.0, one = 1.0;
    for (idx rows : {1, 0}) {
      double out = kUntouched;
      v.run({rows, &minus_zero, 1, 1, &one, 1, 1, &out, 1, 1, Entries::upper});
      EXPECT_EQ(mvtest::bits_of(out), 0u) << "rows=" << rows;
    }
  }
}

// Threads take slabs of columns of C; every entry must keep the bits of the
// one-thread sum whatever the number of slabs. The shapes are big enough for
// the product to be split (more than twelve million multiply-adds) and leave
// remainders everywhere: rows past a block, columns past a panel and a tile.
MV_LABELLED_TEST(Crossprod, EveryThreadCountGivesTheSameBits, "threads") {
  const Shape shapes[] = {{1031, 257, 257, true, Entries::upper},
                          {1301, 131, 77, false, Entries::all},
                          {2053, 45, 203, false, Entries::upper},
                          {777, 301, 301, true, Entries::all},
                          // Wide enough for the longer row blocks of wide
                          // products, with rows past the last whole block.
                          {601, 523, 523, true, Entries::upper},
                          // Every tile an edge tile, more of them than the
                          // kernel keeps accumulators for on the side, the
                          // last one a single vector of rows on every path;
                          // two row blocks.
                          {300, 1026, 3, false, Entries::all}};
  for (const Shape& sh : shapes) {
    const Product product(sh, 3, 2, 77u);
    for (const IsaPath& isa : mvtest::isa_paths()) {
      for (const int threads : mvtest::kThreadCounts) {
        const std::vector<double> got =
            product.got([&](const CrossprodArgs& g) { mv::crossprod(isa.isa, g, threads); });
        EXPECT_TRUE(mvtest::bits_equal(got, product.want))
            << isa.name << " threads=" << threads << " n=" << sh.n << " ka=" << sh.ka
            << " kb=" << sh.kb;
      }
    }
  }
}

// One packing space handed to a run of products, as an analysis does: a
// product that finds the space holding an earlier product's packed rows
// (wider, narrower, shared or not) must give the same bits as the
// reference, on every thread count (workers must not share a part).
TEST(Crossprod, ProductsSharingOneSpaceMatchTheReference) {
  const Shape shapes[] = {{1031, 257, 257, true, Entries::upper},
                          {601, 523, 1043, false, Entries::all},
                          {777, 45, 203, false, Entries::upper},
                          {513, 301, 301, true, Entries::upper},
                          {2053, 9, 3, false, Entries::all}};
  for (const IsaPath& isa : mvtest::isa_paths()) {
    for (int threads : {1, 3}) {
      // A small space to start, so that the run of products both grows it
      // and reuses it (a reuse of a block too small for the product is a
      // write past it, which the sanitizer build reports).
      mv::ProductSpace space;
      std::fill_n(space.reserve(256), 256, std::numeric_limits<double>::quiet_NaN());
      for (const Shape& sh : shapes) {
        const Product product(sh, 1, 1, 5u);
        const std::vector<double> got =
            product.got([&](const CrossprodArgs& g) { mv::crossprod(isa.isa, g, threads, space); });
        EXPECT_TRUE(mvtest::bits_equal(got, product.want))
            << isa.name << " threads=" << threads << " n=" << sh.n << " ka=" << sh.ka
            << " kb=" << sh.kb;
      }
    }
  }
}

// The joined product of [A1 A2] against three plain reference products, one
// per block, on every width and thread count. Widths on both sides of a
// tile's rows and a panel's columns put the end of A1 inside a tile, a
// panel or on their edge; the blocks have gaps between their columns, so a
// write outside the wanted entries shows. The last shapes have more edge
// tiles than the kernel keeps on the side (a short A1 beside a long A2),
// enough work to be split across threads, and, last, more columns than one
// joined product takes (it runs as three plain ones).
TEST(Crossprod, JoinedProductMatchesThePlainProductsOfItsBlocks) {
  struct Shape {
    idx n, k1, k2;
  };
  std::vector<Shape> shapes;
  for (idx n : {0, 1, 7, 300}) {
    for (idx k1 : {0, 1, 2, 5, 8, 23, 24, 25, 50}) {
      for (idx k2 : {0, 1, 3, 9, 33, 98}) shapes.push_back({n, k1, k2});
    }
  }
  const std::size_t small = shapes.size();
  shapes.push_back({300, 5, 700});
  shapes.push_back({1031, 131, 77});
  shapes.push_back({601, 50, 523});
  shapes.push_back({17, 300, 800});
  Failures failures;
  for (std::size_t k = 0; k < shapes.size(); ++k) {
    const Shape& sh = shapes[k];
    const idx lda1 = sh.n + 1, lda2 = sh.n + 3;
    const std::vector<double> a1 = awkward_table(sh.n, sh.k1, lda1, 31u + static_cast<std::uint32_t>(k));
    const std::vector<double> a2 = awkward_table(sh.n, sh.k2, lda2, 97u + static_cast<std::uint32_t>(k));
    const idx ld11 = sh.k1 + 1, ld12 = sh.k1 + 2, ld22 = sh.k2 + 1;
    const auto block = [](idx ld, idx cols) {
      return std::vector<double>(static_cast<std::size_t>(ld * cols + 1), kUntouched);
    };
    std::vector<double> w11 = block(ld11, sh.k1), w12 = block(ld12, sh.k2), w22 = block(ld22, sh.k2);
    mv::crossprod_ref({sh.n, a1.data(), lda1, sh.k1, a1.data(), lda1, sh.k1, w11.data(), 1, ld11,
                       Entries::upper});
    mv::crossprod_ref({sh.n, a1.data(), lda1, sh.k1, a2.data(), lda2, sh.k2, w12.data(), 1, ld12,
                       Entries::all});
    mv::crossprod_ref({sh.n, a2.data(), lda2, sh.k2, a2.data(), lda2, sh.k2, w22.data(), 1, ld22,
                       Entries::upper});
    const std::vector<int> thread_counts =
        k < small ? std::vector<int>{1, 3} : std::vector<int>{1, 2, 3, 8};
    for (const IsaPath& isa : mvtest::isa_paths()) {
      for (int threads : thread_counts) {
        std::vector<double> g11 = block(ld11, sh.k1), g12 = block(ld12, sh.k2),
                            g22 = block(ld22, sh.k2);
        mv::ProductSpace space;
        mv::crossprod_joined(isa.isa,
                             {sh.n, a1.data(), lda1, sh.k1, a2.data(), lda2, sh.k2, g11.data(),
                              ld11, g12.data(), ld12, g22.data(), ld22},
                             threads, space);
        const auto s11 = mvtest::bits_equal(g11, w11);
        const auto s12 = mvtest::bits_equal(g12, w12);
        const auto s22 = mvtest::bits_equal(g22, w22);
        ::testing::AssertionResult same = ::testing::AssertionSuccess();
        if (!s11 || !s12 || !s22) {
          same = ::testing::AssertionFailure() << "A1'A1 " << s11.message() << "; A1'A2 "
                                               << s12.message() << "; A2'A2 " << s22.message();
        }
        std::ostringstream where;
        where << isa.name << " threads=" << threads << " n=" << sh.n << " k1=" << sh.k1
              << " k2=" << sh.k2;
        if (failures.stop_after(same, where.str())) return;
      }
    }
  }
}

}  // namespace
