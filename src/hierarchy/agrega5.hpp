#pragma once

#include <cstdint>

namespace mv {
class Team;
}

namespace mv::hierarchy {

// What the candidate-list rules made one call do, counted for the
// benchmarks: rebuilds, the pairs one pass of each rebuild covers (summed
// over the rebuilds), extra collection passes after an empty one, and pair
// evaluations made to insert a merged cluster's pairs.
struct ListWork {
  std::int64_t rebuilds = 0, rebuild_pairs = 0, retries = 0, insertions = 0;
};

// Agglomerative hierarchy of the p variables of the symmetric p x p matrix
// cor, merges p+1..r; see the public header for the outputs. Pair
// evaluations of a rebuild run on up to MIRVOLDANE_NUM_THREADS threads, with
// the same bits for every count; on the threads of `team` when it is given
// (see threads.hpp). Calls with
// p < 2 or r outside p+1..2p-1 are refused: they return at once and neither
// read nor write any array.
void agrega5(const double* cor, std::int32_t p, std::int32_t r, std::int32_t* merge, double* nodes,
             double* coef, double* weight, double* tot, Team* team = nullptr) noexcept;

// The same computation, counting into `work` what the candidate-list rules
// made it do (for the benchmarks; the outputs are those of agrega5).
void agrega5_counted(const double* cor, std::int32_t p, std::int32_t r, std::int32_t* merge,
                     double* nodes, double* coef, double* weight, double* tot,
                     ListWork& work) noexcept;

// The same computation with 64-bit candidate-list positions whatever p.
// agrega5 takes this path only when the list's capacity p(p-1)/2 no longer
// fits 32 bits (p above 65,536), far beyond what a test can allocate; it is
// declared here so that tests run it on small inputs.
void agrega5_wide(const double* cor, std::int32_t p, std::int32_t r, std::int32_t* merge,
                  double* nodes, double* coef, double* weight, double* tot) noexcept;

}  // namespace mv::hierarchy
