// Heap scratch owned for the duration of one call, and the page advice given
// to large blocks.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <type_traits>

#include "frame/frame.hpp"

namespace mv {

// On the virtual machines the library runs on, the first write to a fresh
// 4 KiB page costs about 14 us, so a few hundred MiB of new memory cost a
// large part of a second before any arithmetic. Blocks from this size up are
// therefore placed on 2 MiB boundaries and advised as huge pages, which the
// kernel can back with one fault per 2 MiB.
inline constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;
inline constexpr std::size_t huge_block_min_bytes = std::size_t{1} << 20;

// One block of `bytes` bytes (at least 1) for free(): below
// huge_block_min_bytes a plain malloc, from it up 2 MiB-aligned, rounded up to
// whole 2 MiB pages and advised as huge pages (quietly left as it is when the
// kernel refuses the advice). nullptr when the system has no memory.
void* allocate_block(std::size_t bytes) noexcept;

// Advises the whole 2 MiB pages inside [p, p + bytes) as huge pages when the
// range is at least huge_block_min_bytes long; the contents never change.
// For the caller's large output arrays, before they are first written.
void advise_huge_pages(void* p, std::size_t bytes) noexcept;

// One block of `count` elements (one byte when empty), released by the
// destructor. A failed allocation is the library's fatal error, never an
// exception, so no C++ exception can cross the C boundary. Contents start
// uninitialised, as a routine always writes its scratch before reading it.
template <class T>
class Scratch {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  explicit Scratch(std::int64_t count) noexcept : count_(extent(count)) {
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<std::size_t>(count_), sizeof(T), &bytes)) {
      errno = ENOMEM;
      fatal_out_of_memory();
    }
    data_ = static_cast<T*>(allocate_block(bytes));
    if (data_ == nullptr) {
      if (errno == 0) errno = ENOMEM;
      fatal_out_of_memory();
    }
  }
  ~Scratch() { std::free(data_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // Frees the block now, for routines that fix the order of release.
  void release() noexcept {
    std::free(data_);
    data_ = nullptr;
  }

  T* data() const noexcept { return data_; }
  idx size() const noexcept { return count_; }

 private:
  T* data_ = nullptr;
  idx count_ = 0;
};

}  // namespace mv
