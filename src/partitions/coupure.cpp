#include "partitions/coupure.hpp"

#include <initializer_list>
#include <utility>

#include "frame/scratch.hpp"
#include "frame/views.hpp"
#include "mirvoldane.h"
#include "partitions/hierarchy_check.hpp"
#include "frame/fpenv.hpp"

namespace mv::partitions {

void cut_roots(const std::int32_t* first_child_p, const std::int32_t* second_child_p, idx k,
               std::int32_t* roots_p, idx r, idx p) noexcept {
  const Vec<const std::int32_t> first_child(first_child_p, r), second_child(second_child_p, r);
  const Vec<std::int32_t> roots(roots_p, p);
  // Every removed node gives up the children that are not removed; the
  // removed nodes b ... r - 1 each have their parent among the removed
  // nodes, so exactly k + 1 children remain.
  const idx lowest_removed = r - k + 1;
  idx nroots = 0;
  for (idx m = r; m >= lowest_removed; --m) {
    if (first_child(m) < lowest_removed) roots(++nroots) = first_child(m);
    if (second_child(m) < lowest_removed) roots(++nroots) = second_child(m);
  }
  for (idx j = nroots + 1; j <= p; ++j) roots(j) = 0;
}

void list_leaves(const std::int32_t* first_child_p, const std::int32_t* second_child_p, idx t,
                 std::int32_t* nleaf_p, std::int32_t* leaflist_p, idx r, idx p,
                 std::int32_t* level_a, std::int32_t* level_b) noexcept {
  const Vec<const std::int32_t> first_child(first_child_p, r), second_child(second_child_p, r);
  const Vec<std::int32_t> nleaf(nleaf_p, r);
  const Mat<std::int32_t> leaflist(leaflist_p, r, p);
  if (t <= p) {
    leaflist(t, 1) = static_cast<std::int32_t>(t);
    nleaf(t) = 1;
    return;
  }
  Vec<std::int32_t> current(level_a, p), next(level_b, p);
  // Breadth-first below t: leaves by depth, and within one depth in the
  // order of their parents, first child before second.
  idx count = 0, ncurrent = 1;
  current(1) = static_cast<std::int32_t>(t);
  for (;;) {
    idx nnext = 0;
    for (idx q = 1; q <= ncurrent; ++q) {
      const idx node = current(q);
      for (const idx child : {idx{first_child(node)}, idx{second_child(node)}}) {
        if (child <= p)
          leaflist(t, ++count) = static_cast<std::int32_t>(child);
        else
          next(++nnext) = static_cast<std::int32_t>(child);
      }
    }
    if (nnext == 0) break;
    std::swap(current, next);
    ncurrent = nnext;
  }
  nleaf(t) = static_cast<std::int32_t>(count);
}

void coupure(const std::int32_t* first_child_p, const std::int32_t* second_child_p,
             std::int32_t k_in, std::int32_t* nleaf_p, std::int32_t* leaflist_p,
             std::int32_t* roots_p, std::int32_t r_in, std::int32_t p_in) noexcept {
  if (p_in < 2 || !is_node_count(r_in, p_in) || k_in < 1 || k_in > p_in - 1) return;
  if (!is_binary_hierarchy(first_child_p + p_in, second_child_p + p_in, p_in)) return;
  const idx p = p_in, r = r_in, k = k_in;
  // Two level lists: a level below one root holds at most p - 1 internal nodes.
  Scratch<std::int32_t> level_a(p), level_b(p);
  cut_roots(first_child_p, second_child_p, k, roots_p, r, p);
  for (idx j = 1; j <= k + 1; ++j) {
    list_leaves(first_child_p, second_child_p, roots_p[j - 1], nleaf_p, leaflist_p, r, p,
                level_a.data(), level_b.data());
  }
}

}  // namespace mv::partitions

extern "C" void coupure_(const int32_t* fg, const int32_t* fd, const int32_t* k, int32_t* nleaf,
                         int32_t* leaflist, int32_t* roots, const int32_t* r,
                         const int32_t* p) noexcept {
  const mv::FpEnvironment fp_environment;
  mv::partitions::coupure(fg, fd, *k, nleaf, leaflist, roots, *r, *p);
}
