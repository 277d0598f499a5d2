// The quality stage's units of work: which nodes run alone, which run
// together as a group over one shared triangle, and which small ones step
// together in batches.
#pragma once

#include <cstdint>

#include "frame/frame.hpp"
#include "frame/scratch.hpp"
#include "frame/views.hpp"
#include "pca/matvec.hpp"
#include "pca/qualvar.hpp"

namespace mv::pca::quality {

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

// Fills f for nodes p+1 .. 2p-1; last is p entries of scratch.
void find_family(Mat<const std::int32_t> member, idx p, Family& f, std::int32_t* last) noexcept;

// Fills f for nodes p+1 .. 2p-1 from the child lists of a hierarchy (see
// Children in qualvar.hpp): what find_family finds in that hierarchy's
// Membership matrix, children listed in the order of their smallest
// member; low is p entries of scratch.
void family_of_tree(const std::int32_t* first, const std::int32_t* second, idx p, Family& f,
                    std::int32_t* low) noexcept;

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
               std::uint8_t* in_group) noexcept;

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

}  // namespace mv::pca::quality
