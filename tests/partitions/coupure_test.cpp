#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "mirvoldane.h"
#include "partitions/hierarchy_fixture.hpp"
#include "support/support.hpp"

namespace {

using parttest::Hierarchy;
using parttest::Merges;
using parttest::Shape;

constexpr std::int32_t kOld = -3;  // what the caller left in nleaf and leaflist

struct Cut {
  std::int32_t p, r;
  std::vector<std::int32_t> nleaf, leaflist, roots;
  std::int32_t& list(std::int32_t c, std::int32_t j) { return leaflist[(c - 1) + (j - 1) * r]; }
  std::vector<std::int32_t> row(std::int32_t c) {
    std::vector<std::int32_t> out;
    for (std::int32_t j = 1; j <= p; ++j) out.push_back(list(c, j));
    return out;
  }
};

Cut cut(const Hierarchy& h, std::int32_t k, std::int32_t r_arg, std::int32_t p_arg) {
  Cut c{h.p, h.r, std::vector<std::int32_t>(h.r, kOld),
        std::vector<std::int32_t>(static_cast<std::size_t>(h.r) * h.p, kOld),
        std::vector<std::int32_t>(h.p, kOld)};
  coupure_(h.fg.data(), h.fd.data(), &k, c.nleaf.data(), c.leaflist.data(), c.roots.data(), &r_arg,
           &p_arg);
  return c;
}
Cut cut(const Hierarchy& h, std::int32_t k) { return cut(h, k, h.r, h.p); }

// A row as the cut leaves it: the listed leaves, then the caller's old values.
std::vector<std::int32_t> listed(std::vector<std::int32_t> leaves, std::int32_t p) {
  leaves.resize(p, kOld);
  return leaves;
}

TEST(Coupure, CutsTheBalancedExample) {
  const Hierarchy h(4, Merges{{1, 3}, {2, 4}, {5, 6}});
  struct Case {
    std::int32_t k;
    std::vector<std::int32_t> roots;
  };
  for (const Case& cs : {Case{1, {5, 6, 0, 0}}, Case{2, {5, 2, 4, 0}}, Case{3, {2, 4, 1, 3}}}) {
    SCOPED_TRACE(cs.k);
    Cut c = cut(h, cs.k);
    EXPECT_EQ(c.roots, cs.roots);
    for (std::int32_t node = 1; node <= h.r; ++node) {
      const bool is_root = std::count(cs.roots.begin(), cs.roots.end(), node) > 0;
      if (!is_root) {
        // Rows and counts of nodes that are not roots of this cut are untouched.
        EXPECT_EQ(c.nleaf[node - 1], kOld) << node;
        EXPECT_EQ(c.row(node), listed({}, h.p)) << node;
      } else if (node <= h.p) {
        EXPECT_EQ(c.nleaf[node - 1], 1);
        EXPECT_EQ(c.row(node), listed({node}, h.p));
      }
    }
    if (cs.k == 1) {
      EXPECT_EQ(c.nleaf[4], 2);
      EXPECT_EQ(c.row(5), listed({1, 3}, h.p));
      EXPECT_EQ(c.nleaf[5], 2);
      EXPECT_EQ(c.row(6), listed({2, 4}, h.p));
    }
  }
}

// Leaves come level by level below a root, which differs from the walk order
// when a first child is internal and the second a leaf.
TEST(Coupure, ListsLeavesLevelByLevel) {
  const Hierarchy chain(4, Merges{{1, 2}, {5, 4}, {6, 3}});
  Cut c = cut(chain, 1);
  EXPECT_EQ(c.roots, (std::vector<std::int32_t>{6, 3, 0, 0}));
  EXPECT_EQ(c.nleaf[5], 3);
  EXPECT_EQ(c.row(6), listed({4, 1, 2}, 4));
  EXPECT_EQ(c.nleaf[2], 1);
  EXPECT_EQ(c.row(3), listed({3}, 4));

  c = cut(chain, 2);
  EXPECT_EQ(c.roots, (std::vector<std::int32_t>{3, 5, 4, 0}));
  EXPECT_EQ(c.row(5), listed({1, 2}, 4));

  // Two internal nodes at one depth: their leaves follow in parent order,
  // first child before second, one depth at a time.
  const Hierarchy deep(6, Merges{{1, 2}, {7, 3}, {4, 5}, {6, 9}, {8, 10}});
  c = cut(deep, 1);  // root 11 = (8, 10): roots 8 and 10
  EXPECT_EQ(c.row(8), listed({3, 1, 2}, 6));
  EXPECT_EQ(c.row(10), listed({6, 4, 5}, 6));
  // Node 12 = (10, 11) with 10 = (1, 8), 11 = (9, 6), 8 = (2, 3), 9 = (4, 5):
  // leaves 1 and 6 one level above 2, 3, 4, 5.
  const Hierarchy wide(7, Merges{{2, 3}, {4, 5}, {1, 8}, {9, 6}, {10, 11}, {12, 7}});
  c = cut(wide, 1);
  EXPECT_EQ(c.roots, (std::vector<std::int32_t>{12, 7, 0, 0, 0, 0, 0}));
  EXPECT_EQ(c.nleaf[11], 6);
  EXPECT_EQ(c.row(12), listed({1, 6, 2, 3, 4, 5}, 7));
}

// Properties on random hierarchies: the roots are the clusters that remain
// after the first p - 1 - k merges, listed as their removed parents free
// them, and each root's row holds its leaves ordered by depth and, within a
// depth, left to right.
TEST(Coupure, CutsRandomHierarchies) {
  parttest::for_each_hierarchy({2, 3, 5, 8, 33, 200}, 100, [](const Hierarchy& h, std::uint32_t) {
    const std::int32_t p = h.p;
    const std::vector<std::int32_t> up = h.parents();
    const std::vector<std::int32_t> walk = h.in_order();
    std::vector<std::int32_t> position(h.r + 1), depth(h.r + 1, 0);
    for (std::size_t i = 0; i < walk.size(); ++i) position[walk[i]] = static_cast<std::int32_t>(i);
    for (std::int32_t c = h.r - 1; c >= 1; --c) depth[c] = depth[up[c]] + 1;

    for (std::int32_t k = 1; k <= p - 1; ++k) {
      SCOPED_TRACE(testing::Message() << "k=" << k);
      Cut c = cut(h, k);
      const std::int32_t b = h.r - k + 1;
      std::vector<std::int32_t> want;
      for (std::int32_t node = 1; node < b; ++node)
        if (up[node] >= b) want.push_back(node);
      // Freed by parents r, r - 1, ...; a first child before its sibling.
      std::sort(want.begin(), want.end(), [&](std::int32_t x, std::int32_t y) {
        if (up[x] != up[y]) return up[x] > up[y];
        return h.first(up[x]) == x;
      });
      ASSERT_EQ(static_cast<std::int32_t>(want.size()), k + 1);
      want.resize(p, 0);
      ASSERT_EQ(c.roots, want);

      for (std::int32_t j = 1; j <= k + 1; ++j) {
        const std::int32_t t = c.roots[j - 1];
        std::vector<std::int32_t> leaves = h.leaves_under(t);
        std::stable_sort(leaves.begin(), leaves.end(), [&](std::int32_t x, std::int32_t y) {
          if (depth[x] != depth[y]) return depth[x] < depth[y];
          return position[x] < position[y];
        });
        EXPECT_EQ(c.nleaf[t - 1], static_cast<std::int32_t>(leaves.size()));
        EXPECT_EQ(c.row(t), listed(leaves, p));
      }
    }
  });
}

TEST(Coupure, RefusesOpenArgumentsAndMalformedTrees) {
  const Hierarchy good(4, Merges{{1, 3}, {2, 4}, {5, 6}});
  auto untouched = [](Cut& c) {
    EXPECT_EQ(c.nleaf, std::vector<std::int32_t>(c.nleaf.size(), kOld));
    EXPECT_EQ(c.leaflist, std::vector<std::int32_t>(c.leaflist.size(), kOld));
    EXPECT_EQ(c.roots, std::vector<std::int32_t>(c.roots.size(), kOld));
  };
  struct Open {
    std::int32_t k, r, p;
  };
  for (const Open& o : {Open{0, 7, 4}, Open{-1, 7, 4}, Open{4, 7, 4}, Open{9, 7, 4},
                        Open{1, 6, 4}, Open{1, 8, 4}, Open{1, 7, 3}, Open{1, 1, 1},
                        Open{1, 7, 0}}) {
    SCOPED_TRACE(testing::Message() << "k=" << o.k << " r=" << o.r << " p=" << o.p);
    Cut c = cut(good, o.k, o.r, o.p);
    untouched(c);
  }
  const std::vector<Merges> bad = {
      {{1, 3}, {2, 4}, {5, 5}},   // a node used twice
      {{1, 3}, {2, 7}, {5, 6}},   // a child above its parent
      {{1, 3}, {2, 0}, {5, 6}},   // a child number out of range
      {{1, 3}, {2, 4}, {5, 8}},   // a child beyond the root
      {{1, 6}, {2, 4}, {5, 3}},   // a cycle between nodes 5 and 6
  };
  for (const Merges& m : bad) {
    const Hierarchy h(4, m);
    for (std::int32_t k = 1; k <= 3; ++k) {
      Cut c = cut(h, k);
      untouched(c);
    }
  }
}

// The leaf entries of the child lists are never read.
TEST(Coupure, IgnoresTheLeafEntriesOfTheChildLists) {
  Hierarchy h(4, Merges{{1, 2}, {5, 4}, {6, 3}});
  for (std::int32_t k = 1; k <= 3; ++k) {
    Cut want = cut(h, k);
    Hierarchy odd = h;
    for (std::int32_t i = 0; i < 4; ++i) odd.fg[i] = odd.fd[i] = 1000 + i;
    Cut got = cut(odd, k);
    EXPECT_EQ(got.roots, want.roots);
    EXPECT_EQ(got.nleaf, want.nleaf);
    EXPECT_EQ(got.leaflist, want.leaflist);
  }
}

}  // namespace
