#include "frame/scratch.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace mv {

void* allocate_block(std::size_t bytes) noexcept {
  if (bytes < huge_block_min_bytes) return std::malloc(bytes == 0 ? 1 : bytes);
  // Whole pages, so that no small allocation shares the last one.
  if (bytes > SIZE_MAX - huge_page_bytes) {
    errno = ENOMEM;
    return nullptr;
  }
  const std::size_t rounded = (bytes + huge_page_bytes - 1) & ~(huge_page_bytes - 1);
  void* p = nullptr;
  if (const int failed = posix_memalign(&p, huge_page_bytes, rounded); failed != 0) {
    errno = failed;
    return nullptr;
  }
  // A refusal (no transparent huge pages, or a kernel without them) leaves
  // ordinary pages, which hold the same contents.
  const int saved = errno;
  madvise(p, rounded, MADV_HUGEPAGE);
  errno = saved;
  return p;
}

void* allocate_zeroed_block(std::size_t bytes) noexcept {
  void* p = std::calloc(bytes == 0 ? 1 : bytes, 1);
  advise_huge_pages(p, bytes);
  return p;
}

void advise_huge_pages(void* p, std::size_t bytes) noexcept {
  if (p == nullptr || bytes < huge_block_min_bytes) return;
  const std::uintptr_t mask = huge_page_bytes - 1;
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + mask) & ~mask;
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~mask;
  if (end <= begin) return;
  const int saved = errno;
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  errno = saved;
}

}  // namespace mv
