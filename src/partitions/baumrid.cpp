#include "partitions/baumrid.hpp"

#include "frame/scratch.hpp"
#include "frame/views.hpp"
#include "mirvoldane.h"
#include "partitions/hierarchy_check.hpp"
#include "frame/fpenv.hpp"

namespace mv::partitions {

void baumrid(std::int32_t* first_child_p, std::int32_t* second_child_p, std::int32_t* leaforder_p,
             std::int32_t* nodeorder_p, std::int32_t p_in) noexcept {
  if (!is_binary_hierarchy(first_child_p, second_child_p, p_in)) return;
  const idx p = p_in;
  const Vec<std::int32_t> first_child(first_child_p, p), second_child(second_child_p, p);
  const Vec<std::int32_t> leaforder(leaforder_p, p), nodeorder(nodeorder_p, p);

  first_child(p) = static_cast<std::int32_t>(2 * p - 1);
  second_child(p) = 0;

  // The path from the root to the current node holds at most p - 1 internal
  // nodes; the stack keeps those whose first subtree is still being walked.
  Scratch<std::int32_t> stack_mem(p);
  const Vec<std::int32_t> stack(stack_mem.data(), p);
  idx top = 0, leaves = 0, inner = 0;
  idx node = 2 * p - 1;
  for (;;) {
    while (node > p) {
      stack(++top) = static_cast<std::int32_t>(node);
      node = first_child(node - p);
    }
    leaforder(++leaves) = static_cast<std::int32_t>(node);
    if (top == 0) break;
    const idx u = stack(top--);
    nodeorder(++inner) = static_cast<std::int32_t>(u);
    node = second_child(u - p);
  }
}

void baumrid_ref(std::int32_t* first_child_p, std::int32_t* second_child_p,
                 std::int32_t* leaforder_p, std::int32_t* nodeorder_p, std::int32_t p_in) noexcept {
  if (!is_binary_hierarchy(first_child_p, second_child_p, p_in)) return;
  const idx p = p_in;
  const Vec<std::int32_t> first_child(first_child_p, p), second_child(second_child_p, p);
  const Vec<std::int32_t> leaforder(leaforder_p, p), nodeorder(nodeorder_p, p);

  Scratch<std::int32_t> flag_mem(p);
  const Vec<std::int32_t> left_pending(flag_mem.data(), p);
  for (idx i = 1; i <= p; ++i) left_pending(i) = 1;

  first_child(p) = static_cast<std::int32_t>(2 * p - 1);
  second_child(p) = 0;

  // Finds u as a child: slot k and whether it is the first child. Slots are
  // scanned 1 ... p, first child tested before second.
  auto find_parent = [&](idx u, idx& slot, bool& is_first) {
    for (idx k = 1; k <= p; ++k) {
      if (first_child(k) == u) {
        slot = k;
        is_first = true;
        return true;
      }
      if (second_child(k) == u) {
        slot = k;
        is_first = false;
        return true;
      }
    }
    return false;
  };

  idx written = 0;
  for (idx j = 1; j <= p; ++j) {
    // Descent from the root, following the flags.
    idx i = p - 1;
    bool left_move = false;
    for (;;) {
      left_move = left_pending(i) != 0;
      const idx next = left_move ? first_child(i) : second_child(i);
      if (next > p) {
        i = next - p;
        continue;
      }
      leaforder(j) = static_cast<std::int32_t>(next);
      break;
    }
    idx u = p + i;
    idx slot = 0;
    bool is_first = false;
    if (left_move) {
      left_pending(i) = 0;
    } else {
      // Climb past every node whose second subtree has just been finished.
      for (;;) {
        if (!find_parent(u, slot, is_first)) return;  // cannot happen in a checked tree
        u = p + slot;
        if (is_first) {
          left_pending(slot) = 0;
          break;
        }
      }
    }
    if (find_parent(u, slot, is_first)) nodeorder(++written) = static_cast<std::int32_t>(u);
  }
}

}  // namespace mv::partitions

extern "C" void baumrid_(int32_t* lchild, int32_t* rchild, int32_t* leaforder,
                         int32_t* nodeorder, const int32_t* p) noexcept {
  const mv::FpEnvironment fp_environment;
  mv::partitions::baumrid(lchild, rchild, leaforder, nodeorder, *p);
}
