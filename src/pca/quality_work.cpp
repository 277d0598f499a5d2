/*
 * Finds one node's lambda, on its cluster's block or on the full masked matrix. The block route
 * picks a packed triangle, a padded small run or a plain square copy from the matrix's symmetry
 * and the cluster's size. It returns false when the caller has to fall back to the masked route.
 * Both build their matrix in the worker's workspace, overwriting what was there.
 */
#include "pca/quality_work.hpp"

#include "pca/matvec.hpp"
#include "pca/quality_mask.hpp"
#include "pca/quality_small.hpp"

namespace mv::pca::quality {

bool lambda_on_block(Mat<const double> cor, const std::int32_t* members, idx size, double eps,
                     std::int32_t maxiter, Shape shape, idx packed_from, Workspace& ws,
                     double* lambda, std::int64_t from_it) noexcept {
  if (size == 0) return false;
  // Members are distinct and ascending, so a full-size list is 1..p and the index list can be
  // dropped.
  const bool all = size == cor.rows;
  if (shape == Shape::symmetric && size >= packed_from) {
    ws.ensure_matrix(packed_size(size));
    pack_lower(cor.base, cor.rows, all ? nullptr : members, size, ws.matrix);
    return nipals_run_packed(ws.matrix, cor.base, cor.rows, all ? nullptr : members, size, ws.u,
                             ws.v, lambda, eps, maxiter, ws.prev, true, from_it);
  }
  if (shape == Shape::symmetric) {
    ws.ensure_matrix(small_run_size(size));
    SmallRun g;
    prepare_run(g, cor, members, size, ws.matrix);
    if (from_it > 1) {
      // prepare_run has just zeroed all three vectors, so copying size entries keeps the padding
      // at zero.
      for (idx k = 0; k < size; ++k) {
        g.u[k] = ws.u[k];
        g.v[k] = ws.v[k];
      }
    } else {
      start_run(g);
    }
    step_runs(&g, 1, eps, maxiter, from_it > 1 ? from_it : 1);
    // This also catches a failed start_run: step_runs skips such a run, and *lambda stays
    // untouched.
    if (g.state == SmallRun::failed) return false;
    *lambda = g.lambda;
    return true;
  }
  if (all) {
    // Every variable is a member (the root): the block is cor itself.
    return nipals_run(cor.base, ws.u, ws.v, size, size, lambda, eps, maxiter, ws.prev, true, shape,
                      from_it);
  }
  ws.ensure_matrix(size * size);
  const Mat<double> block(ws.matrix, size, size);
  for (idx b = 1; b <= size; ++b) {
    const double* col = cor.col(members[b - 1]);
    for (idx a = 1; a <= size; ++a) block(a, b) = col[members[a - 1] - 1];
  }
  return nipals_run(block.base, ws.u, ws.v, size, size, lambda, eps, maxiter, ws.prev, true, shape,
                    from_it);
}

void lambda_on_masked(Mat<const double> cor, Vec<const std::int32_t> m, double eps,
                      std::int32_t maxiter, Shape shape, Workspace& ws, double* lambda) noexcept {
  const idx p = m.n;
  ws.ensure_matrix(p * p);
  const Mat<double> masked(ws.matrix, p, p);
  for (idx b = 1; b <= p; ++b) {
    // The wrapped product decides, not membership: entries 65536 and 65536 multiply to 2^32, which
    // wraps to 0 and drops the entry.
    for (idx a = 1; a <= p; ++a) masked(a, b) = product_is_zero(m(a), m(b)) ? 0.0 : cor(a, b);
  }
  // finite_only is off because this is the last resort: whatever lambda results, finite or not, is
  // the node's answer.
  nipals_run(masked.base, ws.u, ws.v, p, p, lambda, eps, maxiter, ws.prev, false, shape);
}

}  // namespace mv::pca::quality
