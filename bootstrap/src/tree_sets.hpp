// Which nodes of a reference tree reappear in another tree over the same
// variables.
//
// Number the leaves in the reference tree's left-to-right order (first child
// on the left): the variables under any of its nodes then form one run of
// consecutive numbers, and different nodes have different runs. A node of
// another tree has exactly the variables of a reference node when its
// variables form a run (highest - lowest + 1 = size) and that run is a
// reference node's. Lowest, highest and size of every node follow from its
// two children, so one pass over a tree answers for all its nodes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace mvb {

class ReferenceTree {
 public:
  // children: (p-1) x 2, leading dimension p-1, the children of nodes
  // p+1..2p-1. valid() is false when a child lies outside 1..node-1 or a
  // node is the child of two merges.
  ReferenceTree(std::int64_t p, const std::int32_t* children);

  bool valid() const noexcept { return valid_; }
  std::int64_t leaves() const noexcept { return p_; }

  // Position (0-based) of leaf k (1-based) in the left-to-right order.
  std::int32_t position(std::int64_t leaf) const noexcept { return position_[leaf - 1]; }

  // The reference node (0-based internal index i for node p+1+i) whose
  // variables are the run lowest .. lowest+size-1, or -1 when none is.
  std::int32_t node_with_run(std::int32_t lowest, std::int32_t size) const noexcept;

 private:
  std::int64_t p_;
  bool valid_ = false;
  std::vector<std::int32_t> position_;
  // Internal nodes by (lowest, size), for a binary search.
  struct Run {
    std::int32_t lowest, size, node;
  };
  std::vector<Run> runs_;
};

// Per-node scratch for matching another tree against the reference, in
// whole cache lines of its own: each thread matching its replicates writes
// it for every node, and a line shared with another thread's data would
// bounce between them.
class RunScratch {
 public:
  explicit RunScratch(std::int64_t p);
  bool ready() const noexcept { return block_ != nullptr; }
  std::int32_t* lowest() noexcept { return block_.get(); }
  std::int32_t* highest() noexcept { return block_.get() + stride_; }
  std::int32_t* size() noexcept { return block_.get() + 2 * stride_; }

 private:
  struct Free {
    void operator()(void* q) const noexcept { std::free(q); }
  };
  std::int64_t stride_;
  std::unique_ptr<std::int32_t[], Free> block_;
};

// Adds 1 to hits[i] for every reference node p+1+i whose variables are
// those of some node of the other tree. merge: (p-1) x 3 (or more columns),
// leading dimension p-1, a well-formed tree as the agglomeration writes it.
void count_shared_nodes(const ReferenceTree& reference, const std::int32_t* merge,
                        RunScratch& scratch, std::int64_t* hits) noexcept;

}  // namespace mvb
