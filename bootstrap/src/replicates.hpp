// Support counts of a block of replicates: every replicate's table drawn,
// its hierarchy built by the library, and its nodes matched against the
// reference tree's.
#pragma once

#include <cstdint>

#include "tree_sets.hpp"

namespace mvb {

struct BlockArgs {
  std::int64_t n, p;
  const double* x;  // n x p
  const ReferenceTree* tree;
  std::int64_t nscales;
  const double* scales;
  std::uint64_t seed;
  std::int64_t first, count;
  int threads;
};

// Writes support ((p-1) x nscales) and valid (nscales); false when scratch
// could not be had (nothing is then written).
bool run_block(const BlockArgs& a, std::int64_t* support, std::int64_t* valid) noexcept;

}  // namespace mvb
