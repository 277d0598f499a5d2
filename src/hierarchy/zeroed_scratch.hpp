// Scratch that starts all zero, for tables most of whose entries a call
// reads as "nothing here" before it writes them.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <type_traits>

#include "frame/frame.hpp"
#include "hierarchy/huge_pages.hpp"

namespace mv::hierarchy {

// Like Scratch, but zero-filled by calloc: a large block comes straight from
// fresh pages the system hands out zeroed, so no pass of ours writes the
// zeros (on these machines a pass over a few hundred MiB of new memory
// costs a noticeable part of a second on top of the page faults). The
// whole 2 MiB pages inside the block are advised as huge pages before the
// first touch.
template <class T>
class ZeroedScratch {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  explicit ZeroedScratch(std::int64_t count) noexcept : count_(extent(count)) {
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<std::size_t>(count_), sizeof(T), &bytes)) {
      errno = ENOMEM;
      fatal_out_of_memory();
    }
    data_ = static_cast<T*>(std::calloc(bytes == 0 ? 1 : bytes, 1));
    if (data_ == nullptr) {
      if (errno == 0) errno = ENOMEM;
      fatal_out_of_memory();
    }
    advise_huge_pages(data_, bytes);
  }
  ~ZeroedScratch() { std::free(data_); }
  ZeroedScratch(const ZeroedScratch&) = delete;
  ZeroedScratch& operator=(const ZeroedScratch&) = delete;

  T* data() const noexcept { return data_; }
  idx size() const noexcept { return count_; }

 private:
  T* data_ = nullptr;
  idx count_ = 0;
};

}  // namespace mv::hierarchy
