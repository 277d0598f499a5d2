#include "frame/scratch.hpp"

#include <sys/resource.h>

#include <cstdint>
#include <vector>

#include "frame/frame.hpp"
#include "frame/views.hpp"
#include "support/support.hpp"
#include "support/labels.hpp"

namespace {

TEST(Scratch, EmptyAndNegativeCountsStillAllocate) {
  for (std::int64_t count : {std::int64_t{0}, std::int64_t{-5}}) {
    mv::Scratch<double> s(count);
    EXPECT_NE(s.data(), nullptr);
    EXPECT_EQ(s.size(), 0);
  }
  mv::Scratch<std::int32_t> t(7);
  for (mv::idx i = 0; i < t.size(); ++i) t.data()[i] = static_cast<std::int32_t>(i);
  EXPECT_EQ(t.data()[6], 6);
}

// Blocks from a MiB up start on a 2 MiB boundary (so that huge pages can back
// them); smaller ones come from malloc as before. Either way every byte asked
// for is writable and keeps what was written.
TEST(Scratch, LargeBlocksAreAlignedToHugePages) {
  for (std::int64_t count : {std::int64_t{1000}, std::int64_t{(1 << 20) / 8},
                             std::int64_t{3 << 20}}) {
    mv::Scratch<double> s(count);
    const auto address = reinterpret_cast<std::uintptr_t>(s.data());
    if (count * 8 >= std::int64_t{1} << 20) {
      EXPECT_EQ(address % (std::uintptr_t{2} << 20), 0u) << count;
    }
    for (mv::idx i = 0; i < count; i += 4096) s.data()[i] = static_cast<double>(i);
    s.data()[count - 1] = -1.0;
    for (mv::idx i = 0; i + 1 < count; i += 4096) ASSERT_EQ(s.data()[i], static_cast<double>(i));
    EXPECT_EQ(s.data()[count - 1], -1.0);
  }
}

// A zeroed block reads zero everywhere, small (from the heap, possibly reused)
// and large (fresh pages, advised as huge pages).
TEST(Scratch, ZeroedBlocksStartAtZero) {
  for (std::int64_t count :
       {std::int64_t{0}, std::int64_t{1}, std::int64_t{1000}, std::int64_t{(3 << 20) / 8 + 5}}) {
    {
      // Leave non-zero bytes behind for a small block to pick up again.
      mv::Scratch<std::int64_t> dirty(count);
      for (mv::idx i = 0; i < dirty.size(); ++i) dirty.data()[i] = -1;
    }
    mv::Scratch<std::int64_t> s(count, mv::zeroed);
    ASSERT_NE(s.data(), nullptr);
    ASSERT_EQ(s.size(), count);
    for (mv::idx i = 0; i < s.size(); ++i) ASSERT_EQ(s.data()[i], 0) << count << " " << i;
  }
}

// reset() always hands out a block of exactly the new count; reserve() keeps
// the block while it holds the request and replaces it when it does not.
TEST(Scratch, ResetAndReserveSizeTheBlock) {
  mv::Scratch<double> s;
  EXPECT_EQ(s.data(), nullptr);
  EXPECT_EQ(s.size(), 0);
  double* const first = s.reserve(100);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(s.size(), 100);
  for (mv::idx i = 0; i < 100; ++i) first[i] = 1.0;
  EXPECT_EQ(s.reserve(40), first);
  EXPECT_EQ(s.reserve(100), first);
  EXPECT_EQ(s.size(), 100);
  double* const grown = s.reserve((3 << 20) / 8);
  EXPECT_EQ(s.size(), (3 << 20) / 8);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(grown) % (std::uintptr_t{2} << 20), 0u);
  grown[s.size() - 1] = 2.0;
  s.reset(7);
  EXPECT_EQ(s.size(), 7);
  ASSERT_NE(s.data(), nullptr);
  s.data()[6] = 3.0;
  s.reset(-4);
  EXPECT_EQ(s.size(), 0);
  EXPECT_NE(s.data(), nullptr);
  s.release();
  EXPECT_EQ(s.data(), nullptr);
  EXPECT_EQ(s.size(), 0);
}

// The advice on a caller's array changes no byte of it, whatever its start
// and length.
TEST(Scratch, HugePageAdviceKeepsTheContents) {
  std::vector<double> a((std::size_t{5} << 20) / 8 + 3);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<double>(i) * 0.5;
  for (std::size_t offset : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
    mv::advise_huge_pages(a.data() + offset, (a.size() - offset) * sizeof(double));
  }
  mv::advise_huge_pages(a.data(), 100);
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], static_cast<double>(i) * 0.5) << i;
}

TEST(CheckedCount, ClampsNegativeExtentsAndAcceptsTheLimit) {
  EXPECT_EQ(mv::checked_count(-3, 10), 0);
  EXPECT_EQ(mv::checked_count(10, -3), 0);
  EXPECT_EQ(mv::checked_count(3, 4), 12);
  // 2^61 - 1 = 7 * 73 * 127 * 337 * 92737 * 649657: the largest accepted count.
  EXPECT_EQ(mv::checked_count(2305843009213693951LL, 1), mv::max_checked_count);
}

MV_LABELLED_TEST(FatalErrors, SizeOverflowEndsWithStatusTwo, "no_valgrind") {
  EXPECT_EXIT(mv::checked_count(std::int64_t{1} << 31, std::int64_t{1} << 30),
              ::testing::ExitedWithCode(2),
              "Integer overflow when calculating the amount of memory to allocate\n");
  // Just above the limit, and a product that overflows 64 bits.
  EXPECT_EXIT(mv::checked_count(std::int64_t{1} << 61, 1), ::testing::ExitedWithCode(2),
              "Integer overflow when calculating the amount of memory to allocate");
  EXPECT_EXIT(mv::checked_count(std::int64_t{1} << 40, std::int64_t{1} << 40),
              ::testing::ExitedWithCode(2), "Integer overflow");
}

MV_LABELLED_TEST(FatalErrors, FailedAllocationEndsWithStatusOne, "no_valgrind") {
#if defined(MV_SANITIZED_BUILD)
  GTEST_SKIP() << "AddressSanitizer reserves far more address space than any limit this "
                  "test could set; the optimised build runs it";
#else
  auto allocate_under_limit = [] {
    rlimit lim{};
    lim.rlim_cur = lim.rlim_max = rlim_t{512} << 20;  // 512 MiB of address space
    setrlimit(RLIMIT_AS, &lim);
    mv::Scratch<double> big(std::int64_t{1} << 30);  // 8 GiB
    big.data()[0] = 1.0;
  };
  // Every way of taking a block: at construction, zeroed, by reset() and by
  // reserve().
  const std::int64_t too_many = std::int64_t{1} << 30;  // 8 GiB of doubles
  const auto under_limit = [](auto&& take) {
    rlimit lim{};
    lim.rlim_cur = lim.rlim_max = rlim_t{512} << 20;  // 512 MiB of address space
    setrlimit(RLIMIT_AS, &lim);
    take();
  };
  const char* const message =
      "^Operating system error: Cannot allocate memory\nAllocation would exceed memory "
      "limit\n$";
  EXPECT_EXIT(allocate_under_limit(), ::testing::ExitedWithCode(1), message);
  EXPECT_EXIT(under_limit([&] { mv::Scratch<double> s(too_many, mv::zeroed); }),
              ::testing::ExitedWithCode(1), message);
  EXPECT_EXIT(under_limit([&] {
                mv::Scratch<double> s(1);
                s.reset(too_many);
              }),
              ::testing::ExitedWithCode(1), message);
  EXPECT_EXIT(under_limit([&] {
                mv::Scratch<double> s;
                s.reserve(too_many);
              }),
              ::testing::ExitedWithCode(1), message);
#endif
}

MV_LABELLED_TEST(FatalErrors, ByteCountOverflowIsAnAllocationFailure, "no_valgrind") {
  // More elements than size_t bytes can count: reported like a failed malloc.
  EXPECT_EXIT(mv::Scratch<double> s(std::int64_t{1} << 62), ::testing::ExitedWithCode(1),
              "Allocation would exceed memory limit");
  EXPECT_EXIT(mv::Scratch<double> s(std::int64_t{1} << 62, mv::zeroed),
              ::testing::ExitedWithCode(1), "Allocation would exceed memory limit");
  EXPECT_EXIT(
      {
        mv::Scratch<double> s;
        s.reserve(std::int64_t{1} << 62);
      },
      ::testing::ExitedWithCode(1), "Allocation would exceed memory limit");
}

TEST(Views, ColumnMajorOneBasedMappingIn64Bits) {
  std::vector<double> a(6);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<double>(i);
  const mv::Mat<double> m(a.data(), 2, 3);
  EXPECT_EQ(m(1, 1), 0.0);
  EXPECT_EQ(m(2, 1), 1.0);
  EXPECT_EQ(m(1, 3), 4.0);
  EXPECT_EQ(m.col(2), a.data() + 2);
  // Offsets beyond 2^31 are computed without wrapping.
  EXPECT_EQ(mv::Mat<double>::offset(1, 65537, 65536), mv::idx{1} << 32);

  const mv::NodeMat<double> t(a.data(), 5, 2, 3);  // rows 5..6, 3 columns
  EXPECT_EQ(t(5, 1), 0.0);
  EXPECT_EQ(t(6, 2), 3.0);
  EXPECT_EQ(t(5, 3), 4.0);
  const mv::Vec<double> v(a.data(), -1);
  EXPECT_EQ(v.n, 0);
}

}  // namespace
