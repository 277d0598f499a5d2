#pragma once

#include <cstdint>

namespace mv::hierarchy {

// Agglomerative hierarchy of the p variables of the symmetric p x p matrix
// cor, merges p+1..r; see the public header for the outputs. Calls with
// p < 2 or r outside p+1..2p-1 are refused: they return at once and neither
// read nor write any array.
void agrega5(const double* cor, std::int32_t p, std::int32_t r, std::int32_t* merge,
             double* nodes, double* coef, double* weight, double* tot) noexcept;

// The same computation with 64-bit candidate-list positions whatever p.
// agrega5 takes this path only when p(p-1) no longer fits 32 bits, far
// beyond what a test can allocate; it is declared here so that tests run it
// on small inputs.
void agrega5_wide(const double* cor, std::int32_t p, std::int32_t r, std::int32_t* merge,
                  double* nodes, double* coef, double* weight, double* tot) noexcept;

}  // namespace mv::hierarchy
