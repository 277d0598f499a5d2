// One worker's scratch in the quality stage, and the two ways a node's
// lambda is found on its own: on its cluster's block, and on the full
// masked matrix.
#pragma once

#include <cstdint>

#include "frame/frame.hpp"
#include "frame/scratch.hpp"
#include "frame/views.hpp"
#include "pca/nipals.hpp"

namespace mv::pca::quality {

// One worker's scratch: the matrix a run works on and NIPALS's vectors.
// Worker 0 borrows the blocks the routine allocates on entry (of which it
// touches only what its nodes use); the others grow their own, replacing
// it, to what the largest node they meet needs: half its block when packed.
// Nodes are handed out largest first, so a worker's first node is about its
// largest, and the scratch in use is that of the nodes in flight.
struct Workspace {
  double* matrix = nullptr;
  idx matrix_room = 0;
  std::int32_t* members = nullptr;  // the members' indices, ascending
  double *u = nullptr, *v = nullptr, *prev = nullptr;
  Scratch<double> own_matrix, own_vectors;
  Scratch<std::int32_t> own_members;

  void ensure_matrix(idx count) noexcept {
    if (count <= matrix_room) return;
    own_matrix.reset(count);
    matrix = own_matrix.data();
    matrix_room = count;
  }
};

// lambda of the node's cluster on its own block, members(1..size) of cor;
// false when the run left the finite range and the node must be redone on
// the full masked matrix.
//
// When cor is its own transpose bit for bit, so is the block, and a block
// that is not small is packed once here, straight from cor, as its lower
// triangle, which both products then read: half the bytes from memory per
// product (the root's block, cor itself, too: the copy reads cor once, and
// every product after it reads half of it). Below that size the block is
// read from cache either way, and the full-block kernel, which needs no
// transposes, is the faster one (crossover measured between 128 and 256
// variables: bench/bench_quality.cpp, BM_product; the size is
// qualvar_packed_from in qualvar.hpp): such a block runs as a SmallRun, on
// a padded copy with the iteration's sums inside its products.
//
// From iteration from_it > 1 on, the run resumes with ws.u and ws.v as a
// group left them (run_group).
bool lambda_on_block(Mat<const double> cor, const std::int32_t* members, idx size, double eps,
                     std::int32_t maxiter, Shape shape, idx packed_from, Workspace& ws,
                     double* lambda, std::int64_t from_it = 1) noexcept;

// lambda of the node on the full p x p matrix, cor with entry (a, b) set to
// zero where the 32-bit product of the mask entries m(a) m(b) is zero.
void lambda_on_masked(Mat<const double> cor, Vec<const std::int32_t> m, double eps,
                      std::int32_t maxiter, Shape shape, Workspace& ws, double* lambda) noexcept;

}  // namespace mv::pca::quality
