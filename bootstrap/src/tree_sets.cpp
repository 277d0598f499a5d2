/*
 * Counts the clusters a replicate's tree shares with the reference tree by comparing intervals
 * instead of leaf sets. The ReferenceTree constructor orders the leaves so that each of its nodes
 * covers consecutive positions, and sorts these runs. count_shared_nodes then works up the
 * replicate's merges and looks up, through node_with_run, those that cover a run. Lookups leave
 * the reference unchanged, but the scratch is overwritten on each call, so threads running at once
 * need one each.
 */
#include "tree_sets.hpp"

#include <algorithm>

namespace mvb {

ReferenceTree::ReferenceTree(std::int64_t p, const std::int32_t* children) : p_(p) {
  if (p < 2) return;
  const std::int64_t r = 2 * p - 1, q = p - 1;
  // Every node but the root is the child of exactly one merge, and always of
  // a later node: then the merges form one tree.
  std::vector<char> used(r + 1, 0);
  for (std::int64_t i = 0; i < q; ++i) {
    const std::int64_t node = p + 1 + i;
    for (int side = 0; side < 2; ++side) {
      const std::int64_t child = children[i + side * q];
      // The range test must come first, as it guards the index into used. The 2p - 2 children are
      // then distinct and below the root, so each other node appears once.
      if (child < 1 || child >= node || used[child]) return;
      used[child] = 1;
    }
  }
  // Sizes bottom-up (children come before their parent), then the first
  // position under every node top-down: the first child takes the left part.
  std::vector<std::int32_t> size(r + 1, 1), first(r + 1, 0);
  for (std::int64_t i = 0; i < q; ++i) size[p + 1 + i] = size[children[i]] + size[children[i + q]];
  // Parents have higher numbers, hence the descending loop. For p = 3 with node 4 = (1, 3) and
  // node 5 = (4, 2), leaves 1, 2, 3 get positions 0, 2, 1.
  for (std::int64_t i = q - 1; i >= 0; --i) {
    const std::int64_t node = p + 1 + i;
    const std::int32_t a = children[i], b = children[i + q];
    first[a] = first[node];
    first[b] = first[node] + size[a];
  }
  position_.assign(first.begin() + 1, first.begin() + 1 + p);
  runs_.reserve(q);
  for (std::int64_t i = 0; i < q; ++i) {
    runs_.push_back({first[p + 1 + i], size[p + 1 + i], static_cast<std::int32_t>(i)});
  }
  // node_with_run searches with this same ordering; the two must stay alike.
  std::sort(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) {
    return a.lowest != b.lowest ? a.lowest < b.lowest : a.size < b.size;
  });
  valid_ = true;
}

// The stride is rounded up to 16 integers, or 64 bytes, so each of the three arrays starts on a
// cache line: p = 10 needs 19 and gets 32.
RunScratch::RunScratch(std::int64_t p) : stride_((2 * p - 1 + 15) / 16 * 16) {
  void* q = nullptr;
  if (posix_memalign(&q, 64, static_cast<std::size_t>(3 * stride_) * sizeof(std::int32_t)) == 0) {
    block_.reset(static_cast<std::int32_t*>(q));
  }
}

std::int32_t ReferenceTree::node_with_run(std::int32_t lowest, std::int32_t size) const noexcept {
  const auto it = std::lower_bound(
      runs_.begin(), runs_.end(), Run{lowest, size, 0}, [](const Run& a, const Run& b) {
        return a.lowest != b.lowest ? a.lowest < b.lowest : a.size < b.size;
      });
  return it != runs_.end() && it->lowest == lowest && it->size == size ? it->node : -1;
}

void count_shared_nodes(const ReferenceTree& reference, const std::int32_t* merge,
                        RunScratch& scratch, std::int64_t* hits) noexcept {
  const std::int64_t p = reference.leaves(), q = p - 1;
  std::int32_t* const lowest = scratch.lowest();
  std::int32_t* const highest = scratch.highest();
  std::int32_t* const size = scratch.size();
  // Index k - 1 holds node k.
  for (std::int64_t k = 1; k <= p; ++k) {
    lowest[k - 1] = highest[k - 1] = reference.position(k);
    size[k - 1] = 1;
  }
  for (std::int64_t i = 0; i < q; ++i) {
    // Children must come before their parent in merge, since their entries are read here.
    const std::int64_t a = merge[i] - 1, b = merge[i + q] - 1, l = p + i;
    lowest[l] = std::min(lowest[a], lowest[b]);
    highest[l] = std::max(highest[a], highest[b]);
    size[l] = size[a] + size[b];
    // Leaves have distinct positions, so span equals size only when there is no gap. In the
    // three-leaf example, {1, 2} spans 3 with size 2 and is skipped; {2, 3} is a run but matches
    // no node; {1, 3} matches node 0.
    if (highest[l] - lowest[l] + 1 == size[l]) {
      const std::int32_t node = reference.node_with_run(lowest[l], size[l]);
      if (node >= 0) ++hits[node];
    }
  }
}

}  // namespace mvb
