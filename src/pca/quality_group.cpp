/*
 * Finds sqrt(lambda) for every node of a unit by stepping their NIPALS runs together over the
 * packed triangle of the first node, the head. Setup packs that triangle, maps each node's members
 * to positions in the head and gives the runs of one level shared vectors, kept apart by labels.
 * Each pass then forms at most one product per level, first onto u, then onto v, with each run's
 * scaling and stop test done at its own positions. Runs left over finish here or on their own
 * blocks, and failed ones are redone on the masked matrix before qual is written.
 */
#include "pca/quality_group.hpp"

#include <cmath>

#include "frame/kernel.hpp"
#include "pca/arret.hpp"
#include "pca/matvec.hpp"
#include "pca/nipals_step.hpp"
#include "pca/quality_mask.hpp"

namespace mv::pca::quality {
namespace {

// One run of a group. Its vectors live in its level's vectors, at the head
// positions pos(0..size-1) (ascending; null for the head itself: 0..size-1).
struct GroupRun : RunState {
  // Indexes qual, and column p + node of member lists its variables.
  std::int32_t node = 0;
  int level = 0;
  const std::int32_t* pos = nullptr;
  idx size = 0;
};

}  // namespace

void run_group(Mat<const double> cor, Mat<const std::int32_t> member, const Unit& unit,
               const std::int32_t* nodes, const std::int32_t* level_of, double eps,
               std::int32_t maxiter, idx packed_from, Workspace& ws, Vec<double> qual,
               std::int32_t* pos_of, double detach_below) noexcept {
  const idx p = cor.rows;
  const idx count = unit.count;
  // Reads the depth off the last node, so the unit must list its head first, at level 0, and end
  // on its deepest level.
  const int levels = level_of[unit.first + count - 1] + 1;
  GroupRun runs[(1 << lockstep_max) - 1];

  // The head's members, their positions, and its triangle.
  const idx s = list_members(member.col(p + nodes[unit.first]), p, ws.members);
  const bool all = s == p;
  const std::int32_t* head_vars = ws.members;
  // Only the head's entries are set; that is enough because every other node's members are a
  // subset of the head's.
  for (idx k = 0; k < s; ++k) pos_of[head_vars[k] - 1] = static_cast<std::int32_t>(k);
  auto var = [&](idx q) { return all ? q + 1 : static_cast<idx>(head_vars[q]); };
  ws.ensure_matrix(packed_size(s));
  pack_lower(cor.base, p, all ? nullptr : head_vars, s, ws.matrix);

  // Per level: u, v, the previous u and the labels, at head positions.
  Scratch<double> vectors(4 * s * levels);
  Scratch<std::int32_t> positions(s * levels + 1);
  auto u_of = [&](int t) { return vectors.data() + 4 * s * t; };
  auto v_of = [&](int t) { return vectors.data() + 4 * s * t + s; };
  auto prev_of = [&](int t) { return vectors.data() + 4 * s * t + 2 * s; };
  auto label_of = [&](int t) { return vectors.data() + 4 * s * t + 3 * s; };
  for (int t = 0; t < levels; ++t) {
    for (idx q = 0; q < s; ++q) u_of(t)[q] = v_of(t)[q] = 0.0;
    // Positions in no run of the level share the label -1 and so only feed each other; no run
    // reads them.
    for (idx q = 0; q < s; ++q) label_of(t)[q] = -1.0;
  }
  std::int32_t* free_pos = positions.data();
  for (idx n = 0; n < count; ++n) {
    GroupRun& g = runs[n];
    g.node = nodes[unit.first + n];
    g.level = level_of[unit.first + n];
    if (n == 0) {
      g.size = s;
    } else {
      g.size = list_members(member.col(p + g.node), p, free_pos);
      // Turns variables into head positions in place: with head members 2, 5, 9, a child holding 2
      // and 9 gets positions 0 and 2.
      for (idx k = 0; k < g.size; ++k) free_pos[k] = pos_of[free_pos[k] - 1];
      g.pos = free_pos;
      free_pos += g.size;
      for (idx k = 0; k < g.size; ++k) label_of(g.level)[g.pos[k]] = static_cast<double>(n);
    }
  }
  auto at = [](const GroupRun& g, idx k) { return g.pos != nullptr ? g.pos[k] : k; };

  // Starting scores from the node's block (start_scores).
  for (idx n = 0; n < count; ++n) {
    GroupRun& g = runs[n];
    double* v = v_of(g.level);
    const double start = start_scores(g.size, [&](idx k) {
      const double* col = cor.col(var(at(g, k)));
      for (idx j = 0; j < g.size; ++j) v[at(g, j)] = col[var(at(g, j)) - 1];
      return sum_of_squares_at(v, g.pos, g.size);
    });
    // A NaN start passes here and fails at the first ssv test instead.
    if (start == 0.0) g.state = GroupRun::failed;
  }

  const Isa isa = best_isa();
  PackedProduct products[lockstep_max];
  int product_count = 0;
  auto plan_products = [&](bool to_u) {
    product_count = 0;
    // Ascending levels put the head's unmasked product first, as add_sym_packed_many requires; a
    // level with no run going is dropped.
    for (int t = 0; t < levels; ++t) {
      bool going = false;
      for (idx n = 0; n < count; ++n)
        going |= runs[n].level == t && runs[n].state == GroupRun::going;
      if (!going) continue;
      products[product_count++] = {to_u ? v_of(t) : u_of(t), to_u ? u_of(t) : v_of(t),
                                   t == 0 ? nullptr : label_of(t)};
    }
  };

  std::int64_t it = 1;
  bool detach = false;
  for (; it <= maxiter; ++it) {
    plan_products(true);
    if (product_count == 0) break;
    for (idx n = 0; n < count; ++n) {
      const GroupRun& g = runs[n];
      if (g.state != GroupRun::going) continue;
      double* u = u_of(g.level);
      double* prev = prev_of(g.level);
      // Must precede the product, which adds onto u in place.
      for (idx k = 0; k < g.size; ++k) prev[at(g, k)] = u[at(g, k)];
    }
    add_sym_packed_many(isa, ws.matrix, s, products, product_count);
    for (idx n = 0; n < count; ++n) {
      GroupRun& g = runs[n];
      if (g.state != GroupRun::going) continue;
      double* u = u_of(g.level);
      const double ssv = sum_of_squares_at(v_of(g.level), g.pos, g.size);
      if (!g.divides_by(ssv)) continue;
      for (idx k = 0; k < g.size; ++k) u[at(g, k)] = u[at(g, k)] / ssv;
      const double ssu = sum_of_squares_at(u, g.pos, g.size);
      if (!g.divides_by(ssu)) continue;
      const double norm = std::sqrt(ssu);
      for (idx k = 0; k < g.size; ++k) u[at(g, k)] = u[at(g, k)] / norm;
    }
    // Planned again because runs may have just failed, which can empty a level.
    plan_products(false);
    for (int t = 0; t < product_count; ++t)
      for (idx q = 0; q < s; ++q) products[t].y[q] = 0.0;
    add_sym_packed_many(isa, ws.matrix, s, products, product_count);

    if (it > 1) {
      for (idx n = 0; n < count; ++n) {
        GroupRun& g = runs[n];
        if (g.state != GroupRun::going) continue;
        if (stops(eps, relative_change_at(prev_of(g.level), u_of(g.level), g.pos, g.size))) {
          // Lambda is taken now, since later passes for other runs of the level overwrite this v.
          g.finish(sum_of_squares_at(v_of(g.level), g.pos, g.size));
        }
      }
    }
    if (runs[0].state != GroupRun::going) {
      double going = 0.0;
      for (idx n = 0; n < count; ++n)
        if (runs[n].state == GroupRun::going)
          going += static_cast<double>(runs[n].size) * static_cast<double>(runs[n].size);
      // With s = 100 and runs of 40 and 30 left, 1600 + 900 = 2500 is compared with detach_below *
      // 10000.
      if (going < detach_below * static_cast<double>(s) * static_cast<double>(s)) {
        detach = true;
        break;
      }
    }
  }

  // Runs still going: out of iterations, or detached to finish on their
  // own blocks from the next iteration on.
  Scratch<std::int32_t> vars_block(detach ? s : 0);
  std::int32_t* vars = vars_block.data();
  for (idx n = 0; n < count; ++n) {
    GroupRun& g = runs[n];
    if (g.state != GroupRun::going) continue;
    if (!detach) {
      g.finish(sum_of_squares_at(v_of(g.level), g.pos, g.size));
      continue;
    }
    // Gathers the run's scattered entries into the contiguous order its own block uses.
    for (idx k = 0; k < g.size; ++k) {
      ws.u[k] = u_of(g.level)[at(g, k)];
      ws.v[k] = v_of(g.level)[at(g, k)];
      vars[k] = static_cast<std::int32_t>(var(at(g, k)));
    }
    double lambda = 0.0;
    // The break leaves it at the pass just completed, so a run detached in pass 7 resumes at 8.
    const bool ok = lambda_on_block(cor, vars, g.size, eps, maxiter, Shape::symmetric, packed_from,
                                    ws, &lambda, it + 1);
    g.state = ok ? GroupRun::done : GroupRun::failed;
    g.lambda = lambda;
  }
  for (idx n = 0; n < count; ++n) {
    GroupRun& g = runs[n];
    double lambda = g.lambda;
    if (g.state == GroupRun::failed) {
      lambda_on_masked(cor, Vec<const std::int32_t>(member.col(p + g.node), p), eps, maxiter,
                       Shape::symmetric, ws, &lambda);
    }
    qual(g.node) = std::sqrt(lambda);
  }
}

}  // namespace mv::pca::quality
