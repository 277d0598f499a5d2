// Clusters run together over their ancestor's triangle.
//
// A child's block is its parent's block restricted to the child's members,
// both listed ascending, so every sum of a product on the child's block is
// the same sum on the parent's block with the other members' terms left out,
// in the same order. The children of a node split its members, so one
// product on the parent's triangle with each term kept only where both
// variables lie in the same child (add_sym_packed_many) forms every child's
// product at once, and the grandchildren's beside them: one read of the
// large triangle from memory instead of one per level. Each node keeps its
// own iteration (its scalars, its stop test); the runs of a group step
// together, each pass serving the next product of every run still going,
// and each run stops at its own iteration.
#pragma once

#include <cstdint>

#include "frame/frame.hpp"
#include "frame/views.hpp"
#include "pca/quality_plan.hpp"
#include "pca/quality_work.hpp"

namespace mv::pca::quality {

// What nipals_run with finite_only would give each node of the group on
// its own block: lambda, or failed when the node must be redone on the full
// masked matrix. `detach_below`: once the head has stopped, the pass over
// its triangle goes on only while the runs still going would read at least
// that share of it on their own blocks; the rest finish on their own blocks.
void run_group(Mat<const double> cor, Mat<const std::int32_t> member, const Unit& unit,
               const std::int32_t* nodes, const std::int32_t* level_of, double eps,
               std::int32_t maxiter, idx packed_from, Workspace& ws, Vec<double> qual,
               std::int32_t* pos_of, double detach_below) noexcept;

}  // namespace mv::pca::quality
