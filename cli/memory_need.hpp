// What an analysis needs against what the process can have (docs/memory.md):
// the library ends the process when its scratch cannot be had, so the tool
// refuses, in the packages' words, an analysis that cannot fit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mvcli {

// Bytes, saturated at the largest std::uint64_t.
struct MemoryNeed {
  std::uint64_t outputs = 0;        // every array the library writes
  std::uint64_t memory = 0;         // outputs and the library's largest scratch
  std::uint64_t address_space = 0;  // memory and the threads' reserved stacks and arenas
};

MemoryNeed memory_need(std::int64_t n, std::int64_t p, int threads);

// The threads the library will run, read from the environment as it reads it.
int library_thread_count();

// The sentence refusing the analysis, or nothing when it fits. room: bytes
// the address-space limit still allows; available: memory available; each
// empty when unlimited or unknown.
std::optional<std::string> memory_shortage(std::int64_t n, std::int64_t p, int threads,
                                           std::optional<std::uint64_t> room,
                                           std::optional<std::uint64_t> available);

// Throws Failure (status 1) with that sentence when the analysis of n x p
// cannot fit in this process now.
void check_memory_need(std::int64_t n, std::int64_t p);

}  // namespace mvcli
