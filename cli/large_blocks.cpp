// Every large block the tool allocates (the numeric table, the analysis
// outputs) starts on a 2 MiB boundary and is advised as huge pages. On the
// virtual machines this tool runs on, the first touch of a 4 KiB page costs
// about as much as reading a kilobyte of input: a 100 MB table touched page
// by page spends a quarter of a second in the kernel. With transparent huge
// pages in `madvise` mode only advised blocks get 2 MiB pages; where the
// kernel refuses the advice, the block simply keeps small pages.
//
// Replacing the global allocation functions keeps this out of every
// container's type: the tool's vectors stay std::vector<double>. Small
// blocks go to malloc unchanged; every block is released with free().
#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t kHugePage = std::size_t{1} << 21;
constexpr std::size_t kLarge = std::size_t{4} << 20;  // blocks from 4 MiB up

void* allocate(std::size_t size) noexcept {
  if (size < kLarge) return std::malloc(size == 0 ? 1 : size);
  const std::size_t rounded = (size + kHugePage - 1) & ~(kHugePage - 1);
  if (rounded < size) return nullptr;
  void* p = std::aligned_alloc(kHugePage, rounded);
  if (p != nullptr) (void)madvise(p, rounded, MADV_HUGEPAGE);
  return p;
}

}  // namespace

void* operator new(std::size_t size) {
  void* p = allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
