#include "partitions/hierarchy_check.hpp"

#include <initializer_list>

#include "frame/scratch.hpp"
#include "frame/views.hpp"

namespace mv::partitions {

bool is_binary_hierarchy(const std::int32_t* first_child_p, const std::int32_t* second_child_p,
                         std::int64_t p) noexcept {
  if (p < 2) return false;
  const Vec<const std::int32_t> first_child(first_child_p, p - 1),
      second_child(second_child_p, p - 1);
  // used(c) marks node c, 1 ... 2p - 2, once it has been seen as a child.
  Scratch<unsigned char> used_mem(2 * p - 2);
  const Vec<unsigned char> used(used_mem.data(), 2 * p - 2);
  for (idx c = 1; c <= 2 * p - 2; ++c) used(c) = 0;

  for (idx i = 1; i <= p - 1; ++i) {
    const idx parent = p + i;
    for (const idx child : {idx{first_child(i)}, idx{second_child(i)}}) {
      if (child < 1 || child >= parent || used(child) != 0) return false;
      used(child) = 1;
    }
  }
  // 2p - 2 child slots, all distinct within 1 ... 2p - 2: every node below
  // the root has exactly one parent, numbered above it.
  return true;
}

}  // namespace mv::partitions
