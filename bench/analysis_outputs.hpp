// Output arrays of one whole analysis for the benches, taken from malloc and
// never touched here, the way numpy.empty or R's numeric() hands memory
// over; freed by the destructor.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mirvoldane.h"

namespace mvbench {

// Blocks from malloc, untouched, with their sizes.
struct Fresh {
  std::vector<void*> blocks;
  std::vector<std::size_t> bytes;
  template <class T>
  T* take(std::int64_t count) {
    const std::size_t size = static_cast<std::size_t>(count > 0 ? count : 1) * sizeof(T);
    void* b = std::malloc(size);
    if (b == nullptr) std::abort();
    blocks.push_back(b);
    bytes.push_back(size);
    return static_cast<T*>(b);
  }
  Fresh() = default;
  Fresh(const Fresh&) = delete;
  Fresh& operator=(const Fresh&) = delete;
  ~Fresh() {
    for (void* b : blocks) std::free(b);
  }
};

// Every output array of mirvoldane_ at n x p.
struct AnalysisOutputs : Fresh {
  std::int32_t n, p, r, s;
  double *z, *mean, *var, *cov, *cor, *nodes, *coef, *weight, *tot, *comp, *vcov, *vload, *ccov,
      *ccor;
  std::int32_t *merge, *leaforder, *nodeorder, *leaflist, *part, *partord, *clusord, *member;
  AnalysisOutputs(std::int32_t n_, std::int32_t p_)
      : n(n_), p(p_), r(2 * p_ - 1), s(2 * p_ - 2) {
    const std::int64_t N = n, P = p, R = r, S = s;
    z = take<double>(N * P), mean = take<double>(P), var = take<double>(P);
    cov = take<double>(P * P), cor = take<double>(P * P), nodes = take<double>((P - 1) * 9);
    coef = take<double>((P - 1) * 2), weight = take<double>(R * 2), tot = take<double>(3);
    comp = take<double>(N * S), vcov = take<double>(P * S), vload = take<double>(P * S);
    ccov = take<double>(S * S), ccor = take<double>(S * S);
    merge = take<std::int32_t>((P - 1) * 3), leaforder = take<std::int32_t>(P);
    nodeorder = take<std::int32_t>(P), leaflist = take<std::int32_t>(R * P);
    part = take<std::int32_t>(P * P), partord = take<std::int32_t>(P * P);
    clusord = take<std::int32_t>(P * P), member = take<std::int32_t>(P * R);
  }
  // The whole analysis on x (n x p, by column); aborts on a refusal.
  void run(const double* x) {
    const double eps = 1e-12;
    const std::int32_t maxiter = 1000;
    std::int32_t ierr = 0;
    mirvoldane_(&n, &p, &r, &s, x, nullptr, z, mean, var, cov, cor, merge, nodes, coef, weight, tot,
                leaforder, nodeorder, leaflist, part, partord, clusord, member, comp, vcov, vload,
                ccov, ccor, &eps, &maxiter, &ierr);
    if (ierr != 0) std::abort();
  }
};

}  // namespace mvbench
