// Heap scratch owned for the duration of one call.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <type_traits>

#include "frame/frame.hpp"

namespace mv {

// One malloc'd block of `count` elements (one byte when empty), released by
// the destructor. A failed allocation is the library's fatal error, never an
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
    if (bytes == 0) bytes = 1;
    data_ = static_cast<T*>(std::malloc(bytes));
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
