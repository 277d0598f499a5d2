#pragma once

#include <cstdint>

namespace mv::pca {

// Quality of every internal node p+i (qual(i), i = 1..p-1): the square root
// of the NIPALS lambda of cor with every entry outside the node's cluster set
// to zero. r is not read; p <= 1 writes nothing.
void qualvar(std::int32_t p, std::int32_t r, const double* cor, const std::int32_t* member,
             double eps, std::int32_t maxiter, double* qual) noexcept;

}  // namespace mv::pca
