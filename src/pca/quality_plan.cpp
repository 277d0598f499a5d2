/*
 * Turns the hierarchy into units of work. Cluster sizes and internal children come either from a
 * scan of the mask columns or from child lists, and both routes fill the same Family. The planner
 * then goes from the root down, opens a unit at each node not yet taken and extends a large head
 * with descendants level by level; the in_group flags keep a node from landing in two units.
 */
#include "pca/quality_plan.hpp"

#include <algorithm>

#include "pca/quality_mask.hpp"

namespace mv::pca::quality {

// Columns are read in ascending node order and last[k] holds the latest node that contained
// variable k, so the distinct values among a node's members are its children. With p = 4, clusters
// {1,2} and {3,4} leave last = 1, 1, 2, 2, and node i = 3 gets children 1 and 2.
void find_family(Mat<const std::int32_t> member, idx p, Family& f, std::int32_t* last) noexcept {
  for (idx k = 0; k < p; ++k) last[k] = 0;  // 0: a leaf
  for (idx i = 1; i < p; ++i) {
    const std::int32_t* col = member.col(p + i);
    idx size = 0;
    std::uint32_t wraps = 0;
    // -1 means nothing met yet and must differ from 0, the value leaves share.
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

void family_of_tree(const std::int32_t* first, const std::int32_t* second, idx p, Family& f,
                    std::int32_t* low) noexcept {
  // A leaf c has size 1, smallest member c and is no internal child (0).
  const auto size_of = [&](std::int32_t c) { return c <= p ? idx{1} : f.size[c - p - 1]; };
  const auto low_of = [&](std::int32_t c) { return c <= p ? c : low[c - p - 1]; };
  const auto kid_of = [&](std::int32_t c) { return c <= p ? 0 : static_cast<std::int32_t>(c - p); };
  for (idx i = 1; i < p; ++i) {
    const std::int32_t a = first[p + i - 1], b = second[p + i - 1];
    f.size[i - 1] = size_of(a) + size_of(b);
    // This reproduces the order in which find_family meets the children: with p = 4, leaf 3 and
    // node 5 = {1,2} have lows 3 and 1, so the kids are 1, 0.
    const bool a_first = low_of(a) < low_of(b);
    low[i - 1] = a_first ? low_of(a) : low_of(b);
    f.kids[2 * (i - 1)] = kid_of(a_first ? a : b);
    f.kids[2 * (i - 1) + 1] = kid_of(a_first ? b : a);
  }
}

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
      // Distinct for each head and level as long as levels does not exceed lockstep_max, so the
      // stamps need no clearing in between.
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
          // Stamped only once the whole column has passed; a rejected child must leave no marks
          // that would shut out its siblings.
          for (idx k = 0; k < p; ++k)
            if (col[k] != 0) stamp_level[k] = level_stamp;
          nodes[node_count] = c;
          level_of[node_count++] = level;
          in_group[c - 1] = 1;
          largest = std::max(largest, f.size[c - 1]);
        }
      }
      // Children have lower numbers than their parent, so the outer loop still reaches the nodes
      // handed back here.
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

}  // namespace mv::pca::quality
