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

// One block of `bytes` bytes (at least 1) for free(), every byte zero: calloc,
// so that a large block comes straight from fresh pages the system hands out
// zeroed and no pass of ours writes the zeros (on these machines a pass over
// a few hundred MiB of new memory costs a noticeable part of a second on top
// of the page faults). The whole 2 MiB pages inside it are advised as huge
// pages before the first touch. nullptr when the system has no memory.
void* allocate_zeroed_block(std::size_t bytes) noexcept;

// Asks for a block that starts all zero, for tables most of whose entries a
// call reads as "nothing here" before it writes them.
struct Zeroed {};
inline constexpr Zeroed zeroed{};

// One block of `count` elements (one byte when empty), released by the
// destructor. A failed allocation is the library's fatal error, never an
// exception, so no C++ exception can cross the C boundary. Contents start
// uninitialised, as a routine always writes its scratch before reading it,
// unless the block is asked for `zeroed`. A default-constructed Scratch holds
// no block until reset() or reserve() gives it one.
template <class T>
class Scratch {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  Scratch() noexcept = default;
  explicit Scratch(std::int64_t count) noexcept { allocate(count); }
  Scratch(std::int64_t count, Zeroed) noexcept {
    count_ = extent(count);
    data_ = static_cast<T*>(allocate_zeroed_block(bytes_of(count_)));
    if (data_ == nullptr) out_of_memory();
  }
  ~Scratch() { std::free(data_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // Frees the block now, for routines that fix the order of release.
  void release() noexcept {
    std::free(data_);
    data_ = nullptr;
    count_ = 0;
  }

  // Replaces the block by a fresh, uninitialised one of `count` elements; the
  // old one is freed first, so the two never take room together.
  void reset(std::int64_t count) noexcept {
    release();
    allocate(count);
  }

  // At least `count` elements: the block is kept while it is large enough and
  // replaced through reset() by one of exactly the request when not. Spare
  // room is not free: a block of a MiB or more is placed on huge pages, whose
  // first write clears 2 MiB at a time, which costs more than a later
  // replacement at small sizes. The contents are not kept either way.
  T* reserve(std::int64_t count) noexcept {
    if (data_ == nullptr || extent(count) > count_) reset(count);
    return data_;
  }

  T* data() const noexcept { return data_; }
  idx size() const noexcept { return count_; }

 private:
  void allocate(std::int64_t count) noexcept {
    const idx want = extent(count);
    data_ = static_cast<T*>(allocate_block(bytes_of(want)));
    if (data_ == nullptr) out_of_memory();
    count_ = want;
  }
  static std::size_t bytes_of(idx count) noexcept {
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<std::size_t>(count), sizeof(T), &bytes)) {
      errno = ENOMEM;
      fatal_out_of_memory();
    }
    return bytes;
  }
  [[noreturn]] static void out_of_memory() noexcept {
    if (errno == 0) errno = ENOMEM;
    fatal_out_of_memory();
  }

  T* data_ = nullptr;
  idx count_ = 0;
};

}  // namespace mv
