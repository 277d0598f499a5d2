// Refining a cut (off by default): every variable goes to the cluster whose
// first principal component it correlates with most, in absolute value, the
// components are recomputed, and so on until nothing moves or 100 rounds
// (docs/summaries.md, "Refining a cut", fixes the order).
#pragma once

#include <cstdint>
#include <vector>

#include "results.hpp"

namespace mvcli {

struct Refinement {
  std::vector<std::int32_t> cluster_of;  // 1..k for every variable, column order
  std::int32_t moved = 0;                // variables whose cluster differs from the cut's
  std::int32_t rounds = 0;               // rounds run, the last one moving nothing
};

Refinement refine_cut(const Results& res, std::int32_t k, double eps, std::int32_t maxiter);

}  // namespace mvcli
