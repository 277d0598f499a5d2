#include <cstdint>
#include <vector>

#include "mirvoldane.h"
#include "partitions/baumrid.hpp"
#include "partitions/hierarchy_fixture.hpp"
#include "support/support.hpp"

namespace {

using parttest::Hierarchy;
using parttest::Merges;
using parttest::Shape;

constexpr std::int32_t kUnset = -5;

// What one walk leaves behind: the two outputs and the child lists of the
// internal nodes with their spare slot.
struct Walk {
  std::vector<std::int32_t> lchild, rchild, leaforder, nodeorder;
};

using WalkFn = void (*)(std::int32_t*, std::int32_t*, std::int32_t*, std::int32_t*, std::int32_t);

void exported(std::int32_t* l, std::int32_t* r, std::int32_t* lo, std::int32_t* no, std::int32_t p) {
  baumrid_(l, r, lo, no, &p);
}

Walk walk(WalkFn fn, const Hierarchy& h) {
  Walk w{std::vector<std::int32_t>(h.fg.begin() + h.p, h.fg.end()),
         std::vector<std::int32_t>(h.fd.begin() + h.p, h.fd.end()),
         std::vector<std::int32_t>(h.p, kUnset), std::vector<std::int32_t>(h.p, kUnset)};
  fn(w.lchild.data(), w.rchild.data(), w.leaforder.data(), w.nodeorder.data(), h.p);
  return w;
}

struct Example {
  const char* name;
  std::int32_t p;
  Merges merges;
  std::vector<std::int32_t> leaforder, nodeorder;  // nodeorder entries 1 ... p - 1
};

const std::vector<Example> kExamples = {
    {"pair", 2, {{1, 2}}, {1, 2}, {3}},
    {"pair reversed", 2, {{2, 1}}, {2, 1}, {3}},
    {"balanced", 4, {{1, 3}, {2, 4}, {5, 6}}, {1, 3, 2, 4}, {5, 7, 6}},
    {"chain", 4, {{1, 2}, {5, 4}, {6, 3}}, {1, 2, 4, 3}, {5, 6, 7}},
    {"leaf first, internal second", 3, {{1, 2}, {3, 4}}, {3, 1, 2}, {5, 4}},
    {"internal first, leaf second", 3, {{1, 2}, {4, 3}}, {1, 2, 3}, {4, 5}},
    {"second-child chain", 4, {{1, 2}, {3, 5}, {4, 6}}, {4, 3, 1, 2}, {7, 6, 5}},
};

TEST(Baumrid, WalksTheExamplesAndFillsTheSpareSlot) {
  for (const auto& ex : kExamples) {
    const Hierarchy h(ex.p, ex.merges);
    for (const WalkFn fn : {WalkFn{exported}, WalkFn{mv::partitions::baumrid_ref}}) {
      const Walk w = walk(fn, h);
      SCOPED_TRACE(ex.name);
      EXPECT_EQ(w.leaforder, ex.leaforder);
      std::vector<std::int32_t> nodeorder = ex.nodeorder;
      nodeorder.push_back(kUnset);  // entry p is never written
      EXPECT_EQ(w.nodeorder, nodeorder);
      // Slots 1 ... p - 1 are only read; slot p holds the virtual parent.
      for (std::int32_t i = 1; i < ex.p; ++i) {
        EXPECT_EQ(w.lchild[i - 1], ex.merges[i - 1].first);
        EXPECT_EQ(w.rchild[i - 1], ex.merges[i - 1].second);
      }
      EXPECT_EQ(w.lchild[ex.p - 1], 2 * ex.p - 1);
      EXPECT_EQ(w.rchild[ex.p - 1], 0);
    }
  }
}

// The fast walk and the literal one agree on every entry, and both give the
// in-order walk with every internal node joining its two neighbouring leaves.
TEST(Baumrid, MatchesTheLiteralWalkOnRandomHierarchies) {
  const auto check = [](const Hierarchy& h, std::uint32_t) {
    const std::int32_t p = h.p;
    const Walk fast = walk(exported, h), ref = walk(mv::partitions::baumrid_ref, h);
    EXPECT_EQ(fast.leaforder, ref.leaforder);
    EXPECT_EQ(fast.nodeorder, ref.nodeorder);
    EXPECT_EQ(fast.lchild, ref.lchild);
    EXPECT_EQ(fast.rchild, ref.rchild);

    std::vector<std::int32_t> leaves, inner;
    for (const std::int32_t node : h.in_order()) (node <= p ? leaves : inner).push_back(node);
    inner.push_back(kUnset);
    EXPECT_EQ(fast.leaforder, leaves);
    EXPECT_EQ(fast.nodeorder, inner);
  };
  parttest::for_each_hierarchy({2, 3, 4, 5, 7, 8, 9, 31, 64, 257}, 1, check);
}

// Child lists that are not a complete binary hierarchy would send the walk
// out of bounds or round in circles: the call must leave everything as it was.
TEST(Baumrid, RefusesMalformedArguments) {
  struct Bad {
    const char* name;
    std::int32_t p;
    std::vector<std::int32_t> lchild, rchild;  // p entries each
  };
  const std::vector<Bad> cases = {
      {"p = 1", 1, {9}, {9}},
      {"p = 0", 0, {9}, {9}},
      {"p negative", -3, {9}, {9}},
      {"child zero", 3, {0, 4, 9}, {2, 3, 9}},
      {"child negative", 3, {1, -4, 9}, {2, 3, 9}},
      {"child above the root", 3, {1, 6, 9}, {2, 3, 9}},
      {"child not below its parent", 3, {1, 5, 9}, {2, 3, 9}},
      {"node is its own child", 3, {4, 1, 9}, {2, 3, 9}},
      {"leaf used twice", 3, {1, 4, 9}, {2, 1, 9}},
      {"same child twice", 3, {1, 3, 9}, {1, 4, 9}},
      {"internal node used twice", 4, {1, 5, 5, 9}, {2, 3, 4, 9}},
      {"cycle through the lists", 3, {5, 4, 9}, {1, 2, 9}},
  };
  for (const auto& c : cases) {
    for (const WalkFn fn : {WalkFn{exported}, WalkFn{mv::partitions::baumrid_ref}}) {
      SCOPED_TRACE(c.name);
      std::vector<std::int32_t> l = c.lchild, r = c.rchild;
      const std::size_t n = l.size();
      std::vector<std::int32_t> leaforder(n, kUnset), nodeorder(n, kUnset);
      fn(l.data(), r.data(), leaforder.data(), nodeorder.data(), c.p);
      EXPECT_EQ(l, c.lchild);
      EXPECT_EQ(r, c.rchild);
      EXPECT_EQ(leaforder, std::vector<std::int32_t>(n, kUnset));
      EXPECT_EQ(nodeorder, std::vector<std::int32_t>(n, kUnset));
    }
  }
}

}  // namespace
