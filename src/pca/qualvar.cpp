#include "pca/qualvar.hpp"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>

#include "frame/fpenv.hpp"
#include "frame/scratch.hpp"
#include "frame/symmetric.hpp"
#include "frame/threads.hpp"
#include "frame/views.hpp"
#include "mirvoldane.h"
#include "pca/arret.hpp"
#include "pca/matvec.hpp"
#include "pca/nipals.hpp"
#include "pca/small_steps.hpp"

namespace mv::pca {
namespace {

// The mask keeps entry (a, b) when the 32-bit product m(a)*m(b) is not zero.
// The product wraps, so two non-zero entries can still mask each other out
// when their factors of two add up to 32 or more.
bool product_is_zero(std::int32_t x, std::int32_t y) noexcept {
  return static_cast<std::uint32_t>(x) * static_cast<std::uint32_t>(y) == 0u;
}

// 1 for a non-zero entry that carries 2^16 as a factor: the 32-bit product of
// two such entries can wrap to zero, so a column holding one is a mask that
// is not exactly "both variables are members". Every walk that sizes a
// cluster asks this of each entry it counts.
std::uint32_t may_wrap(std::uint32_t e) noexcept {
  return static_cast<std::uint32_t>(e != 0u && (e & 0xFFFFu) == 0u);
}

// Lists the members of the node (m(k) != 0) into members, ascending, and
// returns their count, or -1 when the mask is not plain membership
// (may_wrap). One branch-free pass over the column.
idx list_members(Vec<const std::int32_t> m, std::int32_t* members) noexcept {
  idx size = 0;
  std::uint32_t wraps = 0;
  for (idx k = 1; k <= m.n; ++k) {
    const std::uint32_t e = static_cast<std::uint32_t>(m(k));
    members[size] = static_cast<std::int32_t>(k);
    size += e != 0u;
    wraps |= may_wrap(e);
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
  Scratch<double> own_matrix, own_vectors;
  Scratch<std::int32_t> own_members;

  void ensure_matrix(idx count) noexcept {
    if (count <= matrix_room) return;
    own_matrix.reset(count);
    matrix = own_matrix.data();
    matrix_room = count;
  }
};

double sum_of_squares_at(const double* x, const std::int32_t* pos, idx m) noexcept {
  double s = 0.0;
  for (idx k = 0; k < m; ++k) {
    const double e = x[pos != nullptr ? pos[k] : k];
    s = s + e * e;
  }
  return s;
}

bool positive_finite(double s) noexcept { return s > 0.0 && s <= DBL_MAX; }

// ---- runs on blocks below the packed size -----------------------------------
//
// Such a run works on a copy of its block whose rows are padded to whole
// vectors (small_steps.hpp), so that each step of the iteration is one loop
// over the block's columns with the short sums that used to follow it (the
// sums of squares, the stop test's two) taken along inside it instead of
// waiting behind it. Same operations in the same order as nipals_run with
// finite_only on the block: the same bits.
//
// Small clusters still spend their iterations waiting on chains as long as
// the cluster, with little else to do beside them. Runs of different
// clusters share nothing, so a few of them step together (run_batch), each
// step taken by every run in turn; the processor then overlaps one run's
// chains with the next run's.

struct SmallRun {
  const double* a = nullptr;  // the block, size columns, leading dimension ld
  idx size = 0, ld = 0;
  double *u = nullptr, *v = nullptr, *prev = nullptr;  // ld entries each
  enum State { going, done, failed } state = going;
  double lambda = 0.0;
  double ssv = 0.0, ssu = 0.0, num = 0.0, den = 0.0;  // this iteration's sums
};

// Doubles a run on m variables takes: its block and its three vectors.
idx small_run_size(idx m) noexcept {
  const idx ld = small_block_ld(m);
  return m * ld + 3 * ld;
}

// Sets g up on the block of cor whose rows and columns are members(0..m-1),
// 1-based, copied into values (small_run_size(m) doubles); every entry
// past m of its vectors is zero.
void prepare_run(SmallRun& g, Mat<const double> cor, const std::int32_t* members, idx m,
                 double* values) noexcept {
  const idx ld = small_block_ld(m);
  g.size = m;
  g.ld = ld;
  for (idx b = 0; b < m; ++b) {
    const double* col = cor.col(members[b]);
    double* to = values + b * ld;
    for (idx a = 0; a < m; ++a) to[a] = col[members[a] - 1];
    for (idx a = m; a < ld; ++a) to[a] = 0.0;
  }
  g.a = values;
  g.u = values + m * ld;
  g.v = g.u + ld;
  g.prev = g.v + ld;
  for (idx k = 0; k < 3 * ld; ++k) g.u[k] = 0.0;
}

// Starting scores: the first column whose sum of squares is not zero; a
// block whose every column sums to zero fails the run.
void start_run(SmallRun& g) noexcept {
  double start = 0.0;
  for (idx k = 0; k < g.size; ++k) {
    const double* col = g.a + k * g.ld;
    for (idx j = 0; j < g.size; ++j) g.v[j] = col[j];
    start = sum_of_squares_at(g.v, nullptr, g.size);
    if (start != 0.0) break;
  }
  if (start == 0.0) g.state = SmallRun::failed;
}

// Iterations from_it..maxiter of runs[0..count), each step taken by every
// run still going in turn.
void step_runs(SmallRun* runs, idx count, double eps, std::int32_t maxiter,
               std::int64_t from_it) noexcept {
  const Isa isa = best_isa();
  const auto step = [&](auto&& f) {
    for (idx n = 0; n < count; ++n)
      if (runs[n].state == SmallRun::going) f(runs[n]);
  };
  for (std::int64_t it = from_it; it <= maxiter; ++it) {
    bool any = false;
    step([&](SmallRun& g) {
      any = true;
      g.ssv = scores_step(isa, g.a, g.ld, g.size, g.v, g.u, g.prev);
    });
    if (!any) break;
    // u divided by a sum of squares (then by its root) that must be
    // positive and finite, else the run has failed.
    step([&](SmallRun& g) {
      if (!positive_finite(g.ssv)) {
        g.state = SmallRun::failed;
        return;
      }
      g.ssu = rescale_step(isa, g.u, g.ld, g.size, g.ssv, g.prev, &g.den);
    });
    step([&](SmallRun& g) {
      if (!positive_finite(g.ssu)) {
        g.state = SmallRun::failed;
        return;
      }
      g.num = loadings_step(isa, g.a, g.ld, g.size, g.u, std::sqrt(g.ssu), g.prev, g.v);
    });
    if (it == 1) continue;
    step([&](SmallRun& g) {
      // The relative change of u; a NaN change never ends the run.
      if (eps >= g.num / g.den) {
        g.state = SmallRun::done;
        g.lambda = sum_of_squares_at(g.v, nullptr, g.size);
      }
    });
  }
  // Runs out of iterations: lambda from where they stand.
  for (idx n = 0; n < count; ++n) {
    SmallRun& g = runs[n];
    if (g.state != SmallRun::going) continue;
    g.state = SmallRun::done;
    g.lambda = sum_of_squares_at(g.v, nullptr, g.size);
  }
}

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
                     double* lambda, std::int64_t from_it = 1) noexcept {
  if (size == 0) return false;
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
      for (idx k = 0; k < size; ++k) {
        g.u[k] = ws.u[k];
        g.v[k] = ws.v[k];
      }
    } else {
      start_run(g);
    }
    step_runs(&g, 1, eps, maxiter, from_it > 1 ? from_it : 1);
    if (g.state == SmallRun::failed) return false;
    *lambda = g.lambda;
    return true;
  }
  if (all) {
    // Every variable is a member (the root): the block is cor itself.
    return nipals_run(cor.base, ws.u, ws.v, size, size, lambda, eps, maxiter, ws.prev, true,
                      shape, from_it);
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


// ---- clusters run together over their ancestor's triangle --------------------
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

// The size of node p+i's cluster, -1 when its mask is not plain membership
// (see list_members).
idx cluster_size(Mat<const std::int32_t> member, idx p, std::int32_t i) noexcept {
  const std::int32_t* col = member.col(p + i);
  idx size = 0;
  std::uint32_t wraps = 0;
  for (idx k = 0; k < p; ++k) {
    const std::uint32_t e = static_cast<std::uint32_t>(col[k]);
    size += e != 0u;
    wraps |= may_wrap(e);
  }
  return wraps != 0u ? -1 : size;
}

// Per internal node, from one walk up the Membership matrix: the size of its
// cluster (-1 when its mask is not plain membership) and the internal nodes
// its members last belonged to, its children in a hierarchy (0 for none, or
// both 0 when the members came from more than two clusters).
struct Family {
  Scratch<idx> size_block;
  Scratch<std::int32_t> kids_block;
  idx* size;
  std::int32_t* kids;  // kids[2(i-1)], kids[2(i-1)+1] for node p+i
  explicit Family(idx p) noexcept
      : size_block(p), kids_block(2 * p), size(size_block.data()), kids(kids_block.data()) {}
};

void find_family(Mat<const std::int32_t> member, idx p, Family& f,
                 std::int32_t* last) noexcept {
  for (idx k = 0; k < p; ++k) last[k] = 0;  // 0: a leaf
  for (idx i = 1; i < p; ++i) {
    const std::int32_t* col = member.col(p + i);
    idx size = 0;
    std::uint32_t wraps = 0;
    std::int32_t a = -1, b = -1;
    bool more = false;
    for (idx k = 0; k < p; ++k) {
      const std::uint32_t e = static_cast<std::uint32_t>(col[k]);
      if (e == 0u) continue;
      ++size;
      wraps |= may_wrap(e);
      const std::int32_t c = last[k];
      if (c != a && c != b) {
        if (a < 0) {
          a = c;
        } else if (b < 0) {
          b = c;
        } else {
          more = true;
        }
      }
      last[k] = static_cast<std::int32_t>(i);
    }
    f.size[i - 1] = wraps != 0u ? -1 : size;
    f.kids[2 * (i - 1)] = more || a < 0 ? 0 : a;
    f.kids[2 * (i - 1) + 1] = more || b < 0 ? 0 : b;
  }
}

// A unit of work: one node alone (count 1), or a group: a head node and up
// to lockstep_max - 1 levels of its descendants, nodes[first..first+count),
// the head first, level by level.
inline constexpr int lockstep_max = packed_products_max;
struct Unit {
  idx first = 0, count = 0;
  bool batch = false;  // small single nodes stepping together (run_batch)
};

// Plans the groups: every node of at least packed_from variables not yet in
// a group heads one, with its children as the next level, their children as
// the one after, up to `levels` levels in all, a level joining only while
// one of its nodes is itself that large (a level of small clusters would
// add arithmetic to every pass and save little: their blocks are read from
// cache). A child joins only when its members lie in the head and in no
// other node of its level, which the product's labels need; for a
// Membership matrix built from the hierarchy that is always so.
// nodes gets the node numbers (i of p+i), level_of their levels.
idx plan_units(Mat<const std::int32_t> member, idx p, const Family& f, idx packed_from,
               idx group_from, int levels, Unit* units, std::int32_t* nodes, std::int32_t* level_of,
               std::int32_t* stamp_head, std::int32_t* stamp_level,
               std::uint8_t* in_group) noexcept {
  for (idx i = 0; i < p; ++i) stamp_head[i] = stamp_level[i] = 0;
  for (idx i = 0; i < p - 1; ++i) in_group[i] = 0;
  idx unit_count = 0, node_count = 0;
  std::int32_t stamp = 0;
  for (idx i = p - 1; i >= 1; --i) {
    if (in_group[i - 1] != 0) continue;
    Unit& u = units[unit_count++];
    u.first = node_count;
    u.count = 1;
    nodes[node_count] = static_cast<std::int32_t>(i);
    level_of[node_count++] = 0;
    in_group[i - 1] = 1;
    if (levels < 2 || f.size[i - 1] < group_from || f.size[i - 1] < packed_from ||
        f.size[i - 1] < 1)
      continue;
    ++stamp;
    const std::int32_t* head = member.col(p + i);
    for (idx k = 0; k < p; ++k)
      if (head[k] != 0) stamp_head[k] = stamp;
    idx level_begin = u.first;
    for (int level = 1; level < levels; ++level) {
      const idx level_end = node_count;
      idx largest = 0;
      const std::int32_t level_stamp = stamp * lockstep_max + level;
      for (idx n = level_begin; n < level_end; ++n) {
        for (int side = 0; side < 2; ++side) {
          const std::int32_t c = f.kids[2 * (nodes[n] - 1) + side];
          if (c <= 0 || in_group[c - 1] != 0 || f.size[c - 1] < 1) continue;
          const std::int32_t* col = member.col(p + c);
          bool fits = true;
          for (idx k = 0; k < p && fits; ++k)
            fits = col[k] == 0 || (stamp_head[k] == stamp && stamp_level[k] != level_stamp);
          if (!fits) continue;
          for (idx k = 0; k < p; ++k)
            if (col[k] != 0) stamp_level[k] = level_stamp;
          nodes[node_count] = c;
          level_of[node_count++] = level;
          in_group[c - 1] = 1;
          largest = std::max(largest, f.size[c - 1]);
        }
      }
      if (largest < packed_from) {
        // Not worth a pass: hand the level's nodes back.
        for (idx n = level_end; n < node_count; ++n) in_group[nodes[n] - 1] = 0;
        node_count = level_end;
        break;
      }
      level_begin = level_end;
    }
    u.count = node_count - u.first;
  }
  return unit_count;
}

// One run of a group. Its vectors live in its level's vectors, at the head
// positions pos(0..size-1) (ascending; null for the head itself: 0..size-1).
struct GroupRun {
  std::int32_t node = 0;
  int level = 0;
  const std::int32_t* pos = nullptr;
  idx size = 0;
  enum State { going, done, failed } state = going;
  double lambda = 0.0;
};

// What nipals_run with finite_only would give each node of the group on
// its own block: lambda, or failed when the node must be redone on the full
// masked matrix. `detach_below`: once the head has stopped, the pass over
// its triangle goes on only while the runs still going would read at least
// that share of it on their own blocks; the rest finish on their own blocks.
void run_group(Mat<const double> cor, Mat<const std::int32_t> member, const Unit& unit,
               const std::int32_t* nodes, const std::int32_t* level_of, double eps,
               std::int32_t maxiter, idx packed_from, Workspace& ws, Vec<double> qual,
               std::int32_t* pos_of, double detach_below) noexcept {
  const idx p = cor.rows;
  const idx count = unit.count;
  const int levels = level_of[unit.first + count - 1] + 1;
  GroupRun runs[(1 << lockstep_max) - 1];

  // The head's members, their positions, and its triangle.
  const idx head_size = list_members(Vec<const std::int32_t>(member.col(p + nodes[unit.first]), p),
                                     ws.members);
  const idx s = head_size;
  const bool all = s == p;
  const std::int32_t* head_vars = ws.members;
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
      g.size = list_members(Vec<const std::int32_t>(member.col(p + g.node), p), free_pos);
      for (idx k = 0; k < g.size; ++k) free_pos[k] = pos_of[free_pos[k] - 1];
      g.pos = free_pos;
      free_pos += g.size;
      for (idx k = 0; k < g.size; ++k) label_of(g.level)[g.pos[k]] = static_cast<double>(n);
    }
  }
  auto at = [](const GroupRun& g, idx k) { return g.pos != nullptr ? g.pos[k] : k; };

  // Starting scores: the first column of the node's block whose sum of
  // squares is not zero.
  for (idx n = 0; n < count; ++n) {
    GroupRun& g = runs[n];
    double* v = v_of(g.level);
    double start = 0.0;
    for (idx k = 0; k < g.size; ++k) {
      const double* col = cor.col(var(at(g, k)));
      for (idx j = 0; j < g.size; ++j) v[at(g, j)] = col[var(at(g, j)) - 1];
      start = sum_of_squares_at(v, g.pos, g.size);
      if (start != 0.0) break;
    }
    if (start == 0.0) g.state = GroupRun::failed;
  }

  const Isa isa = best_isa();
  PackedProduct products[lockstep_max];
  int product_count = 0;
  auto plan_products = [&](bool to_u) {
    product_count = 0;
    for (int t = 0; t < levels; ++t) {
      bool going = false;
      for (idx n = 0; n < count; ++n) going |= runs[n].level == t && runs[n].state == GroupRun::going;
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
      for (idx k = 0; k < g.size; ++k) prev[at(g, k)] = u[at(g, k)];
    }
    add_sym_packed_many(isa, ws.matrix, s, products, product_count);
    for (idx n = 0; n < count; ++n) {
      GroupRun& g = runs[n];
      if (g.state != GroupRun::going) continue;
      double* u = u_of(g.level);
      const double ssv = sum_of_squares_at(v_of(g.level), g.pos, g.size);
      if (!positive_finite(ssv)) {
        g.state = GroupRun::failed;
        continue;
      }
      for (idx k = 0; k < g.size; ++k) u[at(g, k)] = u[at(g, k)] / ssv;
      const double ssu = sum_of_squares_at(u, g.pos, g.size);
      if (!positive_finite(ssu)) {
        g.state = GroupRun::failed;
        continue;
      }
      const double norm = std::sqrt(ssu);
      for (idx k = 0; k < g.size; ++k) u[at(g, k)] = u[at(g, k)] / norm;
    }
    plan_products(false);
    for (int t = 0; t < product_count; ++t)
      for (idx q = 0; q < s; ++q) products[t].y[q] = 0.0;
    add_sym_packed_many(isa, ws.matrix, s, products, product_count);

    if (it > 1) {
      for (idx n = 0; n < count; ++n) {
        GroupRun& g = runs[n];
        if (g.state != GroupRun::going) continue;
        const double* u = u_of(g.level);
        const double* prev = prev_of(g.level);
        double num = 0.0, den = 0.0;
        for (idx k = 0; k < g.size; ++k) {
          const double d = prev[at(g, k)] - u[at(g, k)];
          num = num + d * d;
          den = den + prev[at(g, k)] * prev[at(g, k)];
        }
        // A NaN change never ends the run.
        if (eps >= num / den) {
          g.state = GroupRun::done;
          g.lambda = sum_of_squares_at(v_of(g.level), g.pos, g.size);
        }
      }
    }
    if (runs[0].state != GroupRun::going) {
      double going = 0.0;
      for (idx n = 0; n < count; ++n)
        if (runs[n].state == GroupRun::going)
          going += static_cast<double>(runs[n].size) * static_cast<double>(runs[n].size);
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
      g.state = GroupRun::done;
      g.lambda = sum_of_squares_at(v_of(g.level), g.pos, g.size);
      continue;
    }
    for (idx k = 0; k < g.size; ++k) {
      ws.u[k] = u_of(g.level)[at(g, k)];
      ws.v[k] = v_of(g.level)[at(g, k)];
      vars[k] = static_cast<std::int32_t>(var(at(g, k)));
    }
    double lambda = 0.0;
    const bool ok = lambda_on_block(cor, vars, g.size, eps, maxiter, Shape::symmetric,
                                    packed_from, ws, &lambda, it + 1);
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

// ---- small clusters stepping together ---------------------------------------

// Scratch of one worker for its batches, grown to the largest batch it meets.
struct BatchSpace {
  Scratch<double> values;
  Scratch<std::int32_t> members;

  void ensure(idx value_count, idx member_count) noexcept {
    values.reserve(value_count);
    members.reserve(member_count);
  }
};

// Runs nodes[0..count) (sizes from `sizes`, each at least 1 and below the
// packed size) on their own blocks, stepping together; a run that leaves
// the finite range is redone on the full masked matrix, as in the loop of
// qualvar. cor must be its own transpose bit for bit.
void run_batch(Mat<const double> cor, Mat<const std::int32_t> member, const std::int32_t* nodes,
               const idx* sizes, idx count, double eps, std::int32_t maxiter, Workspace& ws,
               BatchSpace& bs, Vec<double> qual) noexcept {
  const idx p = cor.rows;
  SmallRun runs[qualvar_batch_max];
  idx values = 0, member_count = 0;
  for (idx n = 0; n < count; ++n) {
    values += small_run_size(sizes[n]);
    member_count += sizes[n];
  }
  bs.ensure(values, member_count + 1);  // list_members writes one past the last member
  double* next_value = bs.values.data();
  std::int32_t* next_member = bs.members.data();
  for (idx n = 0; n < count; ++n) {
    const Vec<const std::int32_t> m(member.col(p + nodes[n]), p);
    const idx size = list_members(m, next_member);
    prepare_run(runs[n], cor, next_member, size, next_value);
    start_run(runs[n]);
    next_member += size;
    next_value += small_run_size(size);
  }
  step_runs(runs, count, eps, maxiter, 1);
  for (idx n = 0; n < count; ++n) {
    double lambda = runs[n].lambda;
    if (runs[n].state == SmallRun::failed) {
      lambda_on_masked(cor, Vec<const std::int32_t>(member.col(p + nodes[n]), p), eps, maxiter,
                       Shape::symmetric, ws, &lambda);
    }
    qual(nodes[n]) = std::sqrt(lambda);
  }
}

}  // namespace

// Joins runs of consecutive single-node units whose clusters are below
// qualvar_batch_below into batch units of at most `batch` nodes, in place; returns
// the new unit count. size_of(node) is the cluster's size, -1 when its mask
// is not plain membership (such a node stays alone).
template <class SizeOf>
idx join_small_units(Unit* units, idx unit_count, const std::int32_t* nodes, idx packed_from,
                     idx batch, idx* sizes, SizeOf size_of) noexcept {
  idx out = 0;
  for (idx t = 0; t < unit_count; ++t) {
    const Unit u = units[t];
    bool small = false;
    if (u.count == 1) {
      const idx size = size_of(nodes[u.first]);
      sizes[u.first] = size;
      small = size >= 1 && size < qualvar_batch_below && size < packed_from;
    }
    if (small && out > 0) {
      Unit& last = units[out - 1];
      if (last.batch && last.count < batch && last.first + last.count == u.first) {
        ++last.count;
        continue;
      }
    }
    units[out] = u;
    units[out].batch = small;
    ++out;
  }
  return out;
}

void qualvar(std::int32_t p, std::int32_t r, const double* cor, const std::int32_t* member,
             double eps, std::int32_t maxiter, double* qual) noexcept {
  qualvar(p, r, cor, member, eps, maxiter, qual, QualityPlan{});
}

void qualvar(std::int32_t p_in, std::int32_t /*r: not read*/, const double* corp,
             const std::int32_t* memberp, double eps, std::int32_t maxiter, double* qualp,
             const QualityPlan& plan) noexcept {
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
  const Shape shape = bitwise_symmetric(corp, p) ? Shape::symmetric : Shape::general;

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
  Family family(grouping ? p : 0);
  if (grouping) {
    Scratch<std::int32_t> last(p), stamp_head(p), stamp_level(p);
    Scratch<std::uint8_t> in_group(p - 1);
    find_family(member, p, family, last.data());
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
    if (grouping) {
      unit_count = join_small_units(units, unit_count, nodes, packed_from, batch, sizes,
                                    [&](std::int32_t i) { return family.size[i - 1]; });
    } else {
      unit_count = join_small_units(units, unit_count, nodes, packed_from, batch, sizes,
                                    [&](std::int32_t i) { return cluster_size(member, p, i); });
    }
  }

  // Units are independent, each node's result landing in its own qual(i).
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
