#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "mirvoldane.h"
#include "support/support.hpp"

namespace {

// Child lists indexed by node number 1..size (element 0 unused), leaves
// pointing to themselves.
struct Tree {
  std::vector<std::int32_t> fg, fd;
  explicit Tree(int size) : fg(size + 1), fd(size + 1) {
    for (int k = 0; k <= size; ++k) fg[k] = fd[k] = k;
  }
  void join(int node, int first, int second) {
    fg[node] = first;
    fd[node] = second;
  }
};

struct Result {
  std::vector<std::int32_t> leaves;
  std::int32_t count;
};

Result call(const Tree& t, int p, int q, int node, std::int32_t fill = -5) {
  Result r{std::vector<std::int32_t>(std::max(p, 0) + 1, fill), fill};
  std::vector<std::int32_t> stack(std::max(q, 0) + 1, 77);
  classecont_(t.fg.data() + 1, t.fd.data() + 1, &p, &q, stack.data(), r.leaves.data(), &node,
              &r.count);
  EXPECT_EQ(r.leaves.back(), fill) << "wrote past p leaves";
  EXPECT_EQ(stack.back(), 77) << "wrote past q stack entries";
  r.leaves.pop_back();
  return r;
}

using Leaves = std::vector<std::int32_t>;

TEST(Classecont, WorkedExamples) {
  Tree t(5);
  t.join(4, 1, 2);
  t.join(5, 4, 3);
  Result r = call(t, 3, 5, 5);
  EXPECT_EQ(r.count, 3);
  EXPECT_EQ(r.leaves, (Leaves{1, 2, 3}));
  r = call(t, 3, 5, 4);
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(r.leaves, (Leaves{1, 2, 0}));
  t.join(5, 3, 4);
  r = call(t, 3, 5, 5);
  EXPECT_EQ(r.count, 3);
  EXPECT_EQ(r.leaves, (Leaves{3, 1, 2}));
}

TEST(Classecont, LeafNodeNeverReadsTheChildLists) {
  int p = 4, q = 1, node = 3;
  std::vector<std::int32_t> stack(1), leaves(4, 9);
  std::int32_t count = -1;
  classecont_(nullptr, nullptr, &p, &q, stack.data(), leaves.data(), &node, &count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(leaves, (Leaves{3, 0, 0, 0}));
}

// Random whole hierarchies: the root lists every leaf once, in the order of
// a recursive first-child-first walk, and every node lists its subtree.
// The entries of leaves in the child lists are not read: values that would
// send the walk astray there change nothing.
TEST(Classecont, LeafEntriesOfTheChildListsAreNotRead) {
  Tree t(7);
  t.join(5, 1, 3);
  t.join(6, 5, 2);
  t.join(7, 4, 6);
  Tree poisoned = t;
  for (int leaf = 1; leaf <= 4; ++leaf) {
    poisoned.fg[leaf] = 7;
    poisoned.fd[leaf] = -1;
  }
  for (int node = 1; node <= 7; ++node) {
    const Result want = call(t, 4, 7, node), got = call(poisoned, 4, 7, node);
    EXPECT_EQ(got.count, want.count) << "node " << node;
    EXPECT_EQ(got.leaves, want.leaves) << "node " << node;
  }
}

TEST(Classecont, EveryNodeOfRandomHierarchies) {
  std::mt19937 gen(11);
  for (int p : {2, 3, 7, 40}) {
    const int r = 2 * p - 1;
    Tree t(r);
    std::vector<int> roots(p);
    for (int k = 0; k < p; ++k) roots[k] = k + 1;
    for (int node = p + 1; node <= r; ++node) {
      std::shuffle(roots.begin(), roots.end(), gen);
      t.join(node, roots[0], roots[1]);
      roots.erase(roots.begin(), roots.begin() + 2);
      roots.push_back(node);
    }
    for (int node = 1; node <= r; ++node) {
      Leaves want;
      const auto walk = [&](auto&& self, int c) -> void {
        if (c <= p) {
          want.push_back(c);
        } else {
          self(self, t.fg[c]);
          self(self, t.fd[c]);
        }
      };
      walk(walk, node);
      const Result got = call(t, p, r, node);
      ASSERT_EQ(got.count, static_cast<int>(want.size())) << "p=" << p << " node=" << node;
      want.resize(p, 0);
      ASSERT_EQ(got.leaves, want) << "p=" << p << " node=" << node;
    }
  }
}

// A chain whose first children are the previous internal nodes needs a
// stack of exactly p entries; one fewer is refused, not overrun.
TEST(Classecont, ChainReachesPeakStackDepth) {
  const int p = 6, r = 2 * p - 1;
  Tree t(r);
  t.join(p + 1, 1, 2);
  for (int node = p + 2; node <= r; ++node) t.join(node, node - 1, node - p + 1);
  Result ok = call(t, p, p, r);
  EXPECT_EQ(ok.count, p);
  EXPECT_EQ(ok.leaves, (Leaves{1, 2, 3, 4, 5, 6}));
  Result short_stack = call(t, p, p - 1, r);
  EXPECT_EQ(short_stack.count, 0);
  EXPECT_EQ(short_stack.leaves, Leaves(p, 0));
}

// Malformed child lists end the walk with count 0 and no leaves instead of
// looping, reading beyond the node or writing beyond p leaves.
TEST(Classecont, MalformedChildListsAreRefused) {
  struct Case {
    const char* what;
    int first, second;
  };
  const Case cases[] = {
      {"child is the node itself", 5, 3},
      {"child above the node", 4, 6},
      {"child zero", 0, 3},
      {"negative child", 4, -2},
      {"shared subtree, more leaves than p", 4, 4},
  };
  for (const Case& c : cases) {
    Tree t(6);
    t.join(4, 1, 2);
    t.join(5, c.first, c.second);
    const Result r = call(t, 3, 5, 5);
    EXPECT_EQ(r.count, 0) << c.what;
    EXPECT_EQ(r.leaves, Leaves(3, 0)) << c.what;
  }
}

// Each node pointing twice at the one below would list 2^40 leaves.
TEST(Classecont, ExponentialSharingStopsAtPLeaves) {
  const int p = 2, top = 42;
  Tree t(top);
  t.join(3, 1, 2);
  for (int node = 4; node <= top; ++node) t.join(node, node - 1, node - 1);
  const Result r = call(t, p, top, top);
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(r.leaves, Leaves(p, 0));
}

TEST(Classecont, RefusesEmptyLeafOrStackArrays) {
  Tree t(5);
  t.join(4, 1, 2);
  t.join(5, 4, 3);
  for (const auto& [p, q] : {std::pair{0, 5}, {-1, 5}, {3, 0}, {3, -2}}) {
    const Result r = call(t, p, q, 5);
    EXPECT_EQ(r.count, -5) << p << " " << q;
    EXPECT_EQ(r.leaves, Leaves(std::max(p, 0), -5));
  }
}

}  // namespace
