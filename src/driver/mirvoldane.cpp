#include "driver/mirvoldane.hpp"

#include "frame/crossprod.hpp"
#include "frame/scratch.hpp"
#include "frame/threads.hpp"
#include "frame/views.hpp"
#include "hierarchy/agrega5.hpp"
#include "mirvoldane.h"
#include "partitions/tablo_init.hpp"
#include "pca/qualvar.hpp"
#include "representatives/varrep.hpp"
#include "stats/varcov.hpp"
#include "frame/fpenv.hpp"

namespace mv::driver {
namespace {

// Below about this many multiply-adds in its products a call takes a
// millisecond or two, and a host calling it many times (numpy, R) measured
// it slower on two threads than on one, at 1,000 x 100 twice as slow: the
// helpers' start, their waits between the many short stages and their first
// touches cost more than the second core gives back. Such a call runs on
// its caller's thread alone.
constexpr double kMinTeamCallProducts = 1e8;

int team_size(std::int32_t n, std::int32_t p) noexcept {
  const double rows = n, cols = p, nodes = 2.0 * p - 1;
  // x'x, the node cross-products and the contrasts, about.
  const double products = rows * (cols * cols + nodes * nodes + 2.0 * cols * cols);
  return products < kMinTeamCallProducts ? 1 : thread_count();
}

}  // namespace

void mirvoldane(std::int32_t n, std::int32_t p, std::int32_t r, std::int32_t s, const double* x,
                const void* /*unused*/, double* z, double* mean, double* var, double* cov,
                double* cor, std::int32_t* merge, double* nodes, double* coef, double* weight,
                double* tot, std::int32_t* leaforder, std::int32_t* nodeorder,
                std::int32_t* leaflist, std::int32_t* part, std::int32_t* partord,
                std::int32_t* clusord, std::int32_t* member, double* comp, double* vcov,
                double* vload, double* ccov, double* ccor, double eps, std::int32_t maxiter,
                std::int32_t* ierr, StageTimes* times) noexcept {
  // Without these the stages would either never finish (a single variable
  // never completes the agglomeration) or quietly return meaningless
  // numbers; refuse them before anything is written.
  if (n < 1 || p < 2 || static_cast<std::int64_t>(r) != 2 * static_cast<std::int64_t>(p) - 1 ||
      static_cast<std::int64_t>(s) != 2 * static_cast<std::int64_t>(p) - 2) {
    *ierr = 2;
    return;
  }
  *ierr = 0;
  // The products of the standardisation and of the representatives pack
  // into one scratch block, so the later ones reuse pages the first one
  // already touched.
  ProductSpace product_space;
  // One set of helper threads for every stage that splits, started at the
  // first split and joined on return.
  Team team(team_size(n, p));
  team.start();
  if (times != nullptr) times->start();
  stats::varcov(n, p, x, mean, var, cov, cor, z, ierr, &product_space, times, &team);
  if (*ierr == 1) return;

  const idx rows = static_cast<idx>(r) - p;  // leading dimension of the node tables
  hierarchy::agrega5(cor, p, r, merge, nodes, coef, weight, tot, &team);
  mark(times, Stage::agglomeration);

  // No Latent matrix: its leaf columns would be a copy of z and its node
  // columns a copy of the odd columns of comp, so the representatives read
  // the leaves from z (restoring any column they negate) and form each latent
  // variable in comp directly. The sums are the same sums over the same
  // values, and n x r doubles of fresh memory and a copy pass are saved.
  // The size check the Latent matrix would have had still comes first.
  checked_count(n, r);
  Scratch<double> cross(checked_count(r, r));
  representatives::varrep_into_comp(n, p, r, s, merge, nodes, weight, z, cross.data(), comp, vcov,
                                    vload, ccov, ccor, &product_space, times, &team);
  product_space.release();

  Scratch<std::int32_t> fg(static_cast<std::int64_t>(r) + 1);
  Scratch<std::int32_t> fd(static_cast<std::int64_t>(r) + 1);
  const Vec<std::int32_t> left(fg.data(), static_cast<std::int64_t>(r) + 1);
  const Vec<std::int32_t> right(fd.data(), static_cast<std::int64_t>(r) + 1);
  const NodeMat<const std::int32_t> mt(merge, p + 1, rows, 3);
  for (idx i = 1; i <= p; ++i) {
    left(i) = static_cast<std::int32_t>(i);
    right(i) = static_cast<std::int32_t>(i);
  }
  for (idx i = p + 1; i <= r; ++i) {
    left(i) = mt(i, 1);
    right(i) = mt(i, 2);
  }
  // No work matrices (cuts, trail): the analysis reads neither.
  partitions::tablo_init(n, p, r, cor, fg.data(), fd.data(), cross.data(), weight, leaforder,
                         nodeorder, leaflist, part, partord, clusord, nullptr, nullptr, member);
  mark(times, Stage::partitions);

  const NodeMat<double> table(nodes, p + 1, rows, 9);
  // The child lists go along, so that the quality takes the clusters' sizes
  // and children from them rather than from the Membership matrix.
  pca::qualvar(p, r, cor, member, eps, maxiter, &table(p + 1, 8), pca::QualityPlan{},
               pca::Children{fg.data(), fd.data()}, &team);
  mark(times, Stage::quality);
  for (idx i = p + 1; i <= r; ++i) table(i, 9) = table(i, 1) / table(i, 8);

  cross.release();
  fd.release();
  fg.release();
  mark(times, Stage::driver_rest);
}

}  // namespace mv::driver

extern "C" void mirvoldane_(
    const int32_t* n, const int32_t* p, const int32_t* r, const int32_t* s, const double* x,
    const void* unused, double* z, double* mean, double* var, double* cov, double* cor,
    int32_t* merge, double* nodes, double* coef, double* weight, double* tot, int32_t* leaforder,
    int32_t* nodeorder, int32_t* leaflist, int32_t* part, int32_t* partord, int32_t* clusord,
    int32_t* member, double* comp, double* vcov, double* vload, double* ccov, double* ccor,
    const double* eps, const int32_t* maxiter, int32_t* ierr) noexcept {
  const mv::FpEnvironment fp_environment;
  mv::driver::mirvoldane(*n, *p, *r, *s, x, unused, z, mean, var, cov, cor, merge, nodes, coef,
                         weight, tot, leaforder, nodeorder, leaflist, part, partord, clusord,
                         member, comp, vcov, vload, ccov, ccor, *eps, *maxiter, ierr);
}
