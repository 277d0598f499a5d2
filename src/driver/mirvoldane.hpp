#pragma once

#include <cstdint>

#include "frame/stage_times.hpp"

namespace mv::driver {

// The whole analysis: statistics, hierarchy, representatives, partition
// tables and cluster qualities, in that order. ierr: 0 done, 1 a variable of
// zero variance (nothing after the statistics ran), 2 arguments refused
// (n < 1, p < 2, r != 2p - 1 or s != 2p - 2; nothing else written).
// times, when given, gets each stage's wall time added (the benchmarks'
// breakdown).
void mirvoldane(std::int32_t n, std::int32_t p, std::int32_t r, std::int32_t s, const double* x,
                const void* unused, double* z, double* mean, double* var, double* cov, double* cor,
                std::int32_t* merge, double* nodes, double* coef, double* weight, double* tot,
                std::int32_t* leaforder, std::int32_t* nodeorder, std::int32_t* leaflist,
                std::int32_t* part, std::int32_t* partord, std::int32_t* clusord,
                std::int32_t* member, double* comp, double* vcov, double* vload, double* ccov,
                double* ccor, double eps, std::int32_t maxiter, std::int32_t* ierr,
                StageTimes* times = nullptr) noexcept;

}  // namespace mv::driver
