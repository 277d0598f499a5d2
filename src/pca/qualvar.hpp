#pragma once

#include <cstdint>

#include "frame/frame.hpp"
#include "frame/threads.hpp"

namespace mv::pca {

// Quality of every internal node p+i (qual(i), i = 1..p-1): the square root
// of the NIPALS lambda of cor with every entry outside the node's cluster set
// to zero. r is not read; p <= 1 writes nothing.
//
// A cluster of at least packed_from variables, when cor is its own transpose
// bit for bit, runs on the packed lower triangle of its block (same bits,
// half the bytes per product).
//
// A packed cluster runs together with its descendants, `levels` levels in
// all counting itself (1: each node alone), each pass over its triangle
// serving the products of all of them; same bits.
inline constexpr idx qualvar_packed_from = 256;
inline constexpr int qualvar_levels = 2;
// Once a group's head has stopped, the pass over its triangle goes on while
// the runs still going would read at least this share of it on their own.
// A pass that serves a masked product costs about two plain reads of the
// triangle (bench/bench_quality.cpp, BM_product_many), and children's
// blocks together hold less than the head's, so by default the runs left
// going finish on their own blocks as soon as the head stops.
inline constexpr double qualvar_detach_below = 1.0;
// Clusters of at least this many variables head a group. The pass serving
// several products costs arithmetic (a compare and a select per term and
// product where a tile mixes clusters): it pays where the triangle comes
// from memory (3072 variables: 36 MB), not where it comes from cache
// (bench/bench_quality.cpp, BM_cluster_quality_levels, BM_product_many).
inline constexpr idx qualvar_group_from = 3072;
// Clusters of fewer than qualvar_batch_below variables run up to
// qualvar_batch at a time, stepping together so that their chains of
// dependent additions overlap (1: each alone); same bits. Larger clusters
// keep the processor busy on their own, and their blocks stepping together
// would no longer share the second-level cache (bench/bench_quality.cpp,
// BM_cluster_quality_batch).
inline constexpr idx qualvar_batch = 8;
inline constexpr idx qualvar_batch_below = 64;
inline constexpr idx qualvar_batch_max = 16;

// How the nodes are scheduled: which path each takes and which run
// together. Only the time depends on it; every plan gives the same bits,
// and the tests and benchmarks reach each path on small inputs by changing
// it.
struct QualityPlan {
  idx packed_from = qualvar_packed_from;
  int levels = qualvar_levels;
  double detach_below = qualvar_detach_below;
  idx group_from = qualvar_group_from;
  idx batch = qualvar_batch;
};

void qualvar(std::int32_t p, std::int32_t r, const double* cor, const std::int32_t* member,
             double eps, std::int32_t maxiter, double* qual) noexcept;
void qualvar(std::int32_t p, std::int32_t r, const double* cor, const std::int32_t* member,
             double eps, std::int32_t maxiter, double* qual, const QualityPlan& plan) noexcept;

// The hierarchy the Membership matrix was built from, for a caller that
// holds it (the whole analysis): node c > p has children first[c - 1] and
// second[c - 1], node numbers below c (leaves 1..p). The cluster sizes and
// children the planning needs then come from these lists in one pass over
// the nodes instead of walks over the p x (2p - 1) matrix; member must be
// that hierarchy's Membership matrix (entries 0, 1 and 2), and the bits are
// those of the call without the lists.
struct Children {
  const std::int32_t* first;
  const std::int32_t* second;
};
void qualvar(std::int32_t p, std::int32_t r, const double* cor, const std::int32_t* member,
             double eps, std::int32_t maxiter, double* qual, const QualityPlan& plan,
             const Children& children, Team* team = nullptr) noexcept;

}  // namespace mv::pca
