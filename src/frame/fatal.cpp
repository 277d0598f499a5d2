#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "frame/frame.hpp"

namespace mv {
namespace {

// Straight to file descriptor 2: the message must not wait in a stdio buffer
// the host may have set up, and must survive even when the heap is exhausted.
void write_stderr(const char* text) noexcept {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    ssize_t done = ::write(2, text, left);
    if (done < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += done;
    left -= static_cast<std::size_t>(done);
  }
}

}  // namespace

void fatal_out_of_memory() noexcept {
  // strerror may itself need memory on some C libraries; take the text first
  // while errno still holds the allocation's error number.
  const char* reason = std::strerror(errno);
  write_stderr("Operating system error: ");
  write_stderr(reason != nullptr ? reason : "unknown error");
  write_stderr("\nAllocation would exceed memory limit\n");
  std::exit(1);
}

void fatal_size_overflow() noexcept {
  write_stderr("mirvoldane: fatal run-time error in scratch allocation\n");
  write_stderr("Integer overflow when calculating the amount of memory to allocate\n");
  std::exit(2);
}

idx checked_count(std::int64_t rows, std::int64_t cols) noexcept {
  std::int64_t count = 0;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(extent(rows)),
                             static_cast<std::int64_t>(extent(cols)), &count) ||
      count > max_checked_count) {
    fatal_size_overflow();
  }
  return static_cast<idx>(count);
}

}  // namespace mv
