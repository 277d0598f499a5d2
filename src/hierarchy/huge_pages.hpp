// Advice for the agglomeration's large scratch blocks.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace mv::hierarchy {

// Asks the system to back the 2 MiB-aligned interior of a fresh block with
// huge pages. On these machines the first touch of each 4 KiB page costs
// microseconds, which for the p x p and p(p-1)/2 blocks of a large call
// adds up to more than the arithmetic. Only advice: a refusal changes
// nothing but the time.
inline void advise_huge_pages(void* data, std::size_t bytes) noexcept {
  constexpr std::uintptr_t huge = std::uintptr_t{1} << 21;
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(huge - 1);
  if (end > begin) {
    (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
}

}  // namespace mv::hierarchy
