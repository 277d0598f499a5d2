#pragma once

#include <cstdint>

#include "frame/crossprod.hpp"
#include "frame/stage_times.hpp"
#include "frame/views.hpp"

namespace mv::representatives {

// Latent variable and contrast component of every internal node, the node
// cross-products, and the component matrix with its covariances, loadings and
// correlations. Arguments and refused calls as documented for varrep_ in the
// public header.
void varrep(std::int32_t n, std::int32_t p, std::int32_t r, std::int32_t s, const std::int32_t* merge,
            const double* nodeval, const double* weight, double* latent, double* cross, double* comp,
            double* vcov, double* vload, double* ccov, double* ccor) noexcept;

// The same results for the whole analysis, without a Latent matrix: the
// leaves are the standardised table z (n x p, negated and restored in place
// like the leaf columns of latent, so returned bit for bit), and the latent
// variable of node p + i is formed straight in its column 2i - 1 of comp,
// where the exported routine copies it. Identical cross, comp, vcov, vload,
// ccov and ccor.
void varrep_into_comp(std::int32_t n, std::int32_t p, std::int32_t r, std::int32_t s,
                      const std::int32_t* merge, const double* nodeval, const double* weight,
                      double* z, double* cross, double* comp, double* vcov, double* vload,
                      double* ccov, double* ccor, ProductSpace* space = nullptr,
                      StageTimes* times = nullptr, Team* team = nullptr) noexcept;

}  // namespace mv::representatives
