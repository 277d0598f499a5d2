// Hierarchies for the partition tests, built from merge sequences, with the
// facts the routines must reproduce derived independently by recursion.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <utility>
#include <vector>

namespace parttest {

using Merges = std::vector<std::pair<std::int32_t, std::int32_t>>;

// Child lists as the whole analysis builds them: r + 1 entries, entry i the
// children of node i (i itself for a leaf), entry r + 1 the spare slot,
// preset to a sentinel so that its write shows. Accessors are 1-based.
struct Hierarchy {
  std::int32_t p = 0, r = 0;
  std::vector<std::int32_t> fg, fd;

  static constexpr std::int32_t kSpare = -77;

  Hierarchy(std::int32_t leaves, const Merges& merges)
      : p(leaves), r(2 * leaves - 1), fg(2 * leaves, kSpare), fd(2 * leaves, kSpare) {
    for (std::int32_t i = 1; i <= p; ++i) fg[i - 1] = fd[i - 1] = i;
    for (std::size_t i = 0; i < merges.size(); ++i) {
      fg[p + i] = merges[i].first;
      fd[p + i] = merges[i].second;
    }
  }
  std::int32_t first(std::int32_t node) const { return fg[node - 1]; }
  std::int32_t second(std::int32_t node) const { return fd[node - 1]; }

  // parent(c) for c < r, 0 for the root.
  std::vector<std::int32_t> parents() const {
    std::vector<std::int32_t> up(r + 1, 0);
    for (std::int32_t m = p + 1; m <= r; ++m) up[first(m)] = up[second(m)] = m;
    return up;
  }
  // Leaves under node in left-to-right order.
  void leaves_under(std::int32_t node, std::vector<std::int32_t>& out) const {
    if (node <= p) {
      out.push_back(node);
      return;
    }
    leaves_under(first(node), out);
    leaves_under(second(node), out);
  }
  std::vector<std::int32_t> leaves_under(std::int32_t node) const {
    std::vector<std::int32_t> out;
    leaves_under(node, out);
    return out;
  }
  // Every node (leaves and internal) in in-order, first child on the left.
  void in_order(std::int32_t node, std::vector<std::int32_t>& out) const {
    if (node <= p) {
      out.push_back(node);
      return;
    }
    in_order(first(node), out);
    out.push_back(node);
    in_order(second(node), out);
  }
  std::vector<std::int32_t> in_order() const {
    std::vector<std::int32_t> out;
    in_order(r, out);
    return out;
  }
};

enum class Shape { Random, FirstChain, SecondChain };

// p leaves merged in a random order: each merge joins two clusters still
// active, in random order as first and second child. The chains join the
// previous internal node with the next leaf (as first or second child), the
// deepest hierarchies there are.
inline Hierarchy make_hierarchy(std::int32_t p, Shape shape, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<std::int32_t> leaves(p);
  for (std::int32_t i = 0; i < p; ++i) leaves[i] = i + 1;
  std::shuffle(leaves.begin(), leaves.end(), gen);
  Merges merges;
  if (shape == Shape::Random) {
    std::vector<std::int32_t> active = leaves;
    for (std::int32_t m = p + 1; m <= 2 * p - 1; ++m) {
      std::uniform_int_distribution<std::size_t> pick(0, active.size() - 1);
      const std::size_t a = pick(gen);
      std::swap(active[a], active.back());
      const std::int32_t x = active.back();
      active.pop_back();
      std::uniform_int_distribution<std::size_t> pick2(0, active.size() - 1);
      const std::size_t b = pick2(gen);
      const std::int32_t y = active[b];
      active[b] = m;
      merges.emplace_back(x, y);
    }
  } else {
    std::int32_t last = leaves[0];
    for (std::int32_t i = 1; i < p; ++i) {
      if (shape == Shape::FirstChain)
        merges.emplace_back(last, leaves[i]);
      else
        merges.emplace_back(leaves[i], last);
      last = p + i;
    }
  }
  return Hierarchy(p, merges);
}

// Calls f(h, seed) for a hierarchy of every shape at every p in turn, the
// first built from `seed`, each next one from the next seed, under a trace
// that names p and the shape.
template <class F>
void for_each_hierarchy(std::initializer_list<std::int32_t> sizes, std::uint32_t seed, F&& f) {
  for (const std::int32_t p : sizes) {
    for (const Shape shape : {Shape::Random, Shape::FirstChain, Shape::SecondChain}) {
      SCOPED_TRACE(testing::Message() << "p=" << p << " shape=" << static_cast<int>(shape));
      f(make_hierarchy(p, shape, seed), seed);
      ++seed;
    }
  }
}

}  // namespace parttest
