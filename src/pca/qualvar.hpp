#pragma once

#include <cstdint>

#include "frame/frame.hpp"

namespace mv::pca {

// Quality of every internal node p+i (qual(i), i = 1..p-1): the square root
// of the NIPALS lambda of cor with every entry outside the node's cluster set
// to zero. r is not read; p <= 1 writes nothing.
//
// A cluster of at least packed_from variables, when cor is its own transpose
// bit for bit, runs on the packed lower triangle of its block (same bits,
// half the bytes per product); tests lower the size to reach that path on
// small inputs.
inline constexpr idx qualvar_packed_from = 256;
void qualvar(std::int32_t p, std::int32_t r, const double* cor, const std::int32_t* member,
             double eps, std::int32_t maxiter, double* qual,
             idx packed_from = qualvar_packed_from) noexcept;

}  // namespace mv::pca
