#include "pca/qualvar.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "frame/fpenv.hpp"
#include "frame/scratch.hpp"
#include "frame/symmetric.hpp"
#include "frame/threads.hpp"
#include "frame/views.hpp"
#include "mirvoldane.h"
#include "pca/nipals.hpp"
#include "pca/quality_group.hpp"
#include "pca/quality_mask.hpp"
#include "pca/quality_plan.hpp"
#include "pca/quality_small.hpp"
#include "pca/quality_work.hpp"

// The quality stage's scheduler: it plans the units of work
// (pca/quality_plan.hpp) and hands them to the threads, each unit run as a
// group (pca/quality_group.hpp), a batch of small clusters
// (pca/quality_small.hpp) or one node on its own block or on the masked
// matrix (pca/quality_work.hpp; pca/quality_mask.hpp says why a node may run
// on its block alone).

namespace mv::pca {

using namespace quality;

namespace {

void run_qualvar(std::int32_t p_in, std::int32_t /*r: not read*/, const double* corp,
                 const std::int32_t* memberp, double eps, std::int32_t maxiter, double* qualp,
                 const QualityPlan& plan, const Children* children, Team* team) noexcept {
  const idx packed_from = plan.packed_from;
  const int levels = plan.levels;
  const double detach_below = plan.detach_below;
  const idx group_from = plan.group_from;
  idx batch = plan.batch;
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
  const Shape shape = bitwise_symmetric(best_isa(), corp, p) ? Shape::symmetric : Shape::general;

  // Units of work, from the root down, the largest clusters first: single
  // nodes, and groups that run a large node with its descendants together.
  const bool grouping =
      shape == Shape::symmetric && levels >= 2 && p >= packed_from && p >= group_from;
  Scratch<Unit> units_block(p - 1);
  Scratch<std::int32_t> nodes_block(p - 1), level_block(p - 1);
  Unit* units = units_block.data();
  std::int32_t* nodes = nodes_block.data();
  std::int32_t* level_of = level_block.data();
  idx unit_count = p - 1;
  // Sizes and children from the child lists when the caller has them,
  // else from the Membership matrix when the groups need them.
  const bool known_family = children != nullptr || grouping;
  Family family(known_family ? p : 0);
  if (children != nullptr) {
    Scratch<std::int32_t> low(p);
    family_of_tree(children->first, children->second, p, family, low.data());
  } else if (grouping) {
    Scratch<std::int32_t> last(p);
    find_family(member, p, family, last.data());
  }
  if (grouping) {
    Scratch<std::int32_t> stamp_head(p), stamp_level(p);
    Scratch<std::uint8_t> in_group(p - 1);
    unit_count = plan_units(member, p, family, packed_from, group_from,
                            std::min(levels, lockstep_max),
                            units, nodes, level_of, stamp_head.data(),
                            stamp_level.data(), in_group.data());
  } else {
    for (idx t = 0; t < p - 1; ++t) {
      units[t] = Unit{t, 1};
      nodes[t] = static_cast<std::int32_t>(p - 1 - t);
      level_of[t] = 0;
    }
  }
  const bool batching = shape == Shape::symmetric && batch > 1;
  Scratch<idx> sizes_block(batching ? p - 1 : 0);
  idx* sizes = sizes_block.data();
  if (batching) {
    batch = std::min<idx>(batch, qualvar_batch_max);
    if (known_family) {
      unit_count = join_small_units(units, unit_count, nodes, packed_from, batch, sizes,
                                    [&](std::int32_t i) { return family.size[i - 1]; });
    } else {
      unit_count =
          join_small_units(units, unit_count, nodes, packed_from, batch, sizes,
                           [&](std::int32_t i) { return cluster_size(member.col(p + i), p); });
    }
  }

  // Units are independent, each node's result landing in its own qual(i).
  const int workers = team != nullptr ? team->threads() : thread_count();
  std::atomic<idx> next{0};
  parallel_for(team, workers, workers, [&](idx worker) {
    Workspace ws;
    if (worker == 0) {
      ws.matrix = masked.data();
      ws.matrix_room = count;
      ws.members = members.data();
      ws.u = vectors.data();
    } else {
      ws.own_members.reset(p);
      ws.own_vectors.reset(3 * p);
      ws.members = ws.own_members.data();
      ws.u = ws.own_vectors.data();
    }
    ws.v = ws.u + p;
    ws.prev = ws.v + p;
    Scratch<std::int32_t> pos_of(grouping ? p : 0);
    BatchSpace batch_space;
    for (idx t = next.fetch_add(1); t < unit_count; t = next.fetch_add(1)) {
      const Unit& unit = units[t];
      if (unit.batch) {
        run_batch(cor, member, nodes + unit.first, sizes + unit.first, unit.count, eps, maxiter,
                  ws, batch_space, qual);
        continue;
      }
      if (unit.count > 1) {
        run_group(cor, member, unit, nodes, level_of, eps, maxiter, packed_from, ws,
                  qual, pos_of.data(), detach_below);
        continue;
      }
      const idx i = nodes[unit.first];
      const Vec<const std::int32_t> m(member.col(p + i), p);
      double lambda = 0.0;
      bool done = false;
      const idx size = list_members(m.base, p, ws.members);
      if (size >= 0) {
        done = lambda_on_block(cor, ws.members, size, eps, maxiter, shape, packed_from, ws,
                               &lambda);
      }
      if (!done) lambda_on_masked(cor, m, eps, maxiter, shape, ws, &lambda);
      qual(i) = std::sqrt(lambda);
    }
  });
}

}  // namespace

void qualvar(std::int32_t p, std::int32_t r, const double* cor, const std::int32_t* member,
             double eps, std::int32_t maxiter, double* qual) noexcept {
  qualvar(p, r, cor, member, eps, maxiter, qual, QualityPlan{});
}

void qualvar(std::int32_t p, std::int32_t r, const double* cor, const std::int32_t* member,
             double eps, std::int32_t maxiter, double* qual, const QualityPlan& plan) noexcept {
  run_qualvar(p, r, cor, member, eps, maxiter, qual, plan, nullptr, nullptr);
}

void qualvar(std::int32_t p, std::int32_t r, const double* cor, const std::int32_t* member,
             double eps, std::int32_t maxiter, double* qual, const QualityPlan& plan,
             const Children& children, Team* team) noexcept {
  run_qualvar(p, r, cor, member, eps, maxiter, qual, plan, &children, team);
}

}  // namespace mv::pca

extern "C" void qualvar_(const int32_t* p, const int32_t* /*r*/, const double* cor,
                         const int32_t* member, const double* eps, const int32_t* maxiter,
                         double* qual) noexcept {
  const mv::FpEnvironment fp_environment;
  // r is documented as not read: a host may pass any address, null included.
  mv::pca::qualvar(*p, 0, cor, member, *eps, *maxiter, qual);
}
