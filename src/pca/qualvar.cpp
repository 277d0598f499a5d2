#include "pca/qualvar.hpp"

#include <atomic>
#include <cmath>
#include <new>

#include "frame/fpenv.hpp"
#include "frame/scratch.hpp"
#include "frame/symmetric.hpp"
#include "frame/threads.hpp"
#include "frame/views.hpp"
#include "mirvoldane.h"
#include "pca/matvec.hpp"
#include "pca/nipals.hpp"

namespace mv::pca {
namespace {

// The mask keeps entry (a, b) when the 32-bit product m(a)*m(b) is not zero.
// The product wraps, so two non-zero entries can still mask each other out
// when their factors of two add up to 32 or more.
bool product_is_zero(std::int32_t x, std::int32_t y) noexcept {
  return static_cast<std::uint32_t>(x) * static_cast<std::uint32_t>(y) == 0u;
}

// Lists the members of the node (m(k) != 0) into members, ascending, and
// returns their count, or -1 when the mask is not exactly "both variables
// are members": when a non-zero entry carries 2^16 as a factor, the product
// of two of them can wrap to zero. One branch-free pass over the column.
idx list_members(Vec<const std::int32_t> m, std::int32_t* members) noexcept {
  idx size = 0;
  std::uint32_t wraps = 0;
  for (idx k = 1; k <= m.n; ++k) {
    const std::uint32_t e = static_cast<std::uint32_t>(m(k));
    members[size] = static_cast<std::int32_t>(k);
    size += e != 0u;
    wraps |= static_cast<std::uint32_t>(e != 0u && (e & 0xFFFFu) == 0u);
  }
  return wraps != 0u ? -1 : size;
}

}  // namespace

// Why a node's NIPALS run may work on the cluster alone.
//
// In the masked matrix every row and column of a non-member is +0. As long as
// u and v stay finite, a non-member's score is always +0 (a sum of zero
// products started from +0) and its loading stays +0 (its raw value is +0,
// then divided by positive finite numbers). Every term those rows and columns
// add is then a zero, and adding a zero changes an accumulator only when the
// accumulator is -0. The scores start from +0, and in round-to-nearest a sum
// started from +0 never becomes -0, so every member's score has the same bits
// with or without those terms. A member's loading starts from its previous
// value and may end up differing in the sign of a zero; that sign reaches
// only the same loading's later zeros, products summed from +0, and squares.
// So every sum of squares, each stop test, lambda and the quality keep every
// bit, and the members keep their order, so each sum keeps its order too.
//
// The run on the cluster checks that everything stayed finite (nipals_run with
// finite_only); when it did not, the node is redone on the full masked matrix
// exactly as described. So is every node whose mask is not plain membership.

namespace {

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
  Scratch<double> own_matrix{0}, own_vectors{0};
  Scratch<std::int32_t> own_members{0};

  void ensure_matrix(idx count) noexcept {
    if (count <= matrix_room) return;
    renew(own_matrix, count);
    matrix = own_matrix.data();
    matrix_room = count;
  }
  // Scratch blocks cannot move, so a block is replaced where it stands.
  template <class T>
  static void renew(Scratch<T>& s, idx count) noexcept {
    s.release();
    s.~Scratch<T>();
    new (&s) Scratch<T>(count);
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
// qualvar_packed_from in qualvar.hpp).
bool lambda_on_block(Mat<const double> cor, const std::int32_t* members, idx size, double eps,
                     std::int32_t maxiter, Shape shape, idx packed_from, Workspace& ws,
                     double* lambda) noexcept {
  if (size == 0) return false;
  const bool all = size == cor.rows;
  if (shape == Shape::symmetric && size >= packed_from) {
    ws.ensure_matrix(packed_size(size));
    pack_lower(cor.base, cor.rows, all ? nullptr : members, size, ws.matrix);
    return nipals_run_packed(ws.matrix, cor.base, cor.rows, all ? nullptr : members, size, ws.u,
                             ws.v, lambda, eps, maxiter, ws.prev, true);
  }
  if (all) {
    // Every variable is a member (the root): the block is cor itself.
    return nipals_run(cor.base, ws.u, ws.v, size, size, lambda, eps, maxiter, ws.prev, true,
                      shape);
  }
  ws.ensure_matrix(size * size);
  const Mat<double> block(ws.matrix, size, size);
  for (idx b = 1; b <= size; ++b) {
    const double* col = cor.col(members[b - 1]);
    for (idx a = 1; a <= size; ++a) block(a, b) = col[members[a - 1] - 1];
  }
  return nipals_run(block.base, ws.u, ws.v, size, size, lambda, eps, maxiter, ws.prev, true, shape);
}

// lambda of the node on the full p x p matrix, cor with entry (a, b) set to
// zero where the 32-bit product of the mask entries m(a) m(b) is zero.
void lambda_on_masked(Mat<const double> cor, Vec<const std::int32_t> m, double eps,
                      std::int32_t maxiter, Shape shape, Workspace& ws, double* lambda) noexcept {
  const idx p = m.n;
  ws.ensure_matrix(p * p);
  const Mat<double> masked(ws.matrix, p, p);
  for (idx b = 1; b <= p; ++b) {
    for (idx a = 1; a <= p; ++a) masked(a, b) = product_is_zero(m(a), m(b)) ? 0.0 : cor(a, b);
  }
  nipals_run(masked.base, ws.u, ws.v, p, p, lambda, eps, maxiter, ws.prev, false, shape);
}

}  // namespace

void qualvar(std::int32_t p_in, std::int32_t /*r: not read*/, const double* corp,
             const std::int32_t* memberp, double eps, std::int32_t maxiter, double* qualp,
             idx packed_from) noexcept {
  const idx count = checked_count(p_in, p_in);
  Scratch<double> masked(count);
  Scratch<std::int32_t> members(p_in);
  Scratch<double> vectors(3 * extent(p_in));
  if (p_in <= 1) return;

  const idx p = p_in;
  const Mat<const double> cor(corp, p, p);
  const Mat<const std::int32_t> member(memberp, p, 2 * p - 1);
  const Vec<double> qual(qualp, p - 1);

  // Every block of a matrix equal to its transpose is so too, and so is the
  // masked matrix (the mask is symmetric): one check serves every node.
  const Shape shape = bitwise_symmetric(corp, p) ? Shape::symmetric : Shape::general;

  // Nodes are independent: workers take them from the root down, the
  // largest clusters first, each node's result landing in its own qual(i).
  const int workers = thread_count();
  std::atomic<idx> next{0};
  parallel_for(workers, workers, [&](idx worker) {
    Workspace ws;
    if (worker == 0) {
      ws.matrix = masked.data();
      ws.matrix_room = count;
      ws.members = members.data();
      ws.u = vectors.data();
    } else {
      Workspace::renew(ws.own_members, p);
      Workspace::renew(ws.own_vectors, 3 * p);
      ws.members = ws.own_members.data();
      ws.u = ws.own_vectors.data();
    }
    ws.v = ws.u + p;
    ws.prev = ws.v + p;
    for (idx t = next.fetch_add(1); t < p - 1; t = next.fetch_add(1)) {
      const idx i = p - 1 - t;
      const Vec<const std::int32_t> m(member.col(p + i), p);
      double lambda = 0.0;
      bool done = false;
      const idx size = list_members(m, ws.members);
      if (size >= 0) {
        done = lambda_on_block(cor, ws.members, size, eps, maxiter, shape, packed_from, ws,
                               &lambda);
      }
      if (!done) lambda_on_masked(cor, m, eps, maxiter, shape, ws, &lambda);
      qual(i) = std::sqrt(lambda);
    }
  });
}

}  // namespace mv::pca

extern "C" void qualvar_(const int32_t* p, const int32_t* /*r*/, const double* cor,
                         const int32_t* member, const double* eps, const int32_t* maxiter,
                         double* qual) noexcept {
  const mv::FpEnvironment fp_environment;
  // r is documented as not read: a host may pass any address, null included.
  mv::pca::qualvar(*p, 0, cor, member, *eps, *maxiter, qual);
}
