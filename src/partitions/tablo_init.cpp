#include "partitions/tablo_init.hpp"

#include "frame/scratch.hpp"
#include "frame/views.hpp"
#include "mirvoldane.h"
#include "partitions/baumrid.hpp"
#include "partitions/coupure.hpp"
#include "partitions/dipole.hpp"
#include "partitions/hierarchy_check.hpp"
#include "partitions/nudynstart2.hpp"
#include "frame/fpenv.hpp"

namespace mv::partitions {

namespace {

void clear(const Mat<std::int32_t>& a) noexcept {
  for (idx j = 1; j <= a.cols; ++j)
    for (idx i = 1; i <= a.rows; ++i) a(i, j) = 0;
}

}  // namespace

void tablo_init(std::int32_t /*n*/, std::int32_t p_in, std::int32_t r_in, const double* /*cor*/,
                std::int32_t* first_child_p, std::int32_t* second_child_p, const double* cross_p,
                const double* weight_p, std::int32_t* leaforder_p, std::int32_t* nodeorder_p,
                std::int32_t* leaflist_p, std::int32_t* part_p, std::int32_t* partord_p,
                std::int32_t* clusord_p, std::int32_t* cuts_p, std::int32_t* trail_p,
                std::int32_t* member_p) noexcept {
  if (p_in < 2 || !is_node_count(r_in, p_in)) return;
  if (!is_binary_hierarchy(first_child_p + p_in, second_child_p + p_in, p_in)) return;
  const idx p = p_in, r = r_in;
  const Vec<const std::int32_t> leaforder(leaforder_p, p);
  const Mat<std::int32_t> leaflist(leaflist_p, r, p), member(member_p, p, r);
  const Mat<std::int32_t> part(part_p, p, p), partord(partord_p, p, p), clusord(clusord_p, p, p);
  const Mat<std::int32_t> cuts(cuts_p, p, p), trail(trail_p, p, p);
  const double* nodew = weight_p + r;  // column 2 of the r x 2 Node weight table

  Scratch<std::int32_t> nleaf_mem(r), level_a(p), level_b(p);
  const Vec<std::int32_t> nleaf(nleaf_mem.data(), r);

  // Tables that are written in full below are not cleared first.
  clear(member);
  for (idx c = 1; c <= r; ++c) nleaf(c) = 0;
  clear(leaflist);

  // One cluster: the root holds every variable, listed in natural order.
  nleaf(r) = p_in;
  cuts(1, 1) = r_in;
  for (idx i = 2; i <= p; ++i) cuts(i, 1) = 0;
  for (idx j = 1; j <= p; ++j) leaflist(r, j) = static_cast<std::int32_t>(j);
  dipole(nleaf.base, leaflist_p, cross_p, member_p, nodew, p_in, r_in, r_in);

  // k + 1 clusters: the roots of every cut. A node that stays a root over
  // several cuts has the same leaves and the same split in each, so it is
  // listed and split the first time only (nleaf still 0 marks a node not
  // yet listed; the root's own split above stands for every cut).
  for (idx k = 1; k <= p - 1; ++k) {
    cut_roots(first_child_p, second_child_p, k, cuts.col(k + 1), r, p);
    for (idx j = 1; j <= k + 1; ++j) {
      const idx t = cuts(j, k + 1);
      if (nleaf(t) != 0) continue;
      list_leaves(first_child_p, second_child_p, t, nleaf.base, leaflist_p, r, p, level_a.data(),
                  level_b.data());
      dipole(nleaf.base, leaflist_p, cross_p, member_p, nodew, p_in, r_in,
             static_cast<std::int32_t>(t));
    }
  }
  for (idx i = 1; i <= p; ++i) trail(i, 1) = cuts(i, p);
  nudynstart2(first_child_p, second_child_p, trail_p, p_in, r_in, p_in - 1);

  // trail column 1 holds every leaf once, so each leaf's labels land in its
  // own row; column by column, so that every store goes to one column.
  for (idx i = 1; i <= p; ++i) part(i, 1) = static_cast<std::int32_t>(i);
  for (idx c = 2; c <= p; ++c)
    for (idx i = 1; i <= p; ++i) part(trail(i, 1), c) = trail(i, c);

  baumrid(first_child_p + p, second_child_p + p, leaforder_p, nodeorder_p, p_in);

  for (idx j = 1; j <= p; ++j) {
    leaflist(r, j) = leaforder(j);
    partord(j, 1) = leaforder(j);
  }
  for (idx c = 2; c <= p; ++c)
    for (idx j = 1; j <= p; ++j) partord(j, c) = part(leaforder(j), c);

  // Each cluster is a contiguous run of the walk order, so comparing with
  // the last label written lists every cluster once.
  for (idx j = 1; j <= p; ++j) clusord(j, 1) = partord(j, 1);
  for (idx c = 2; c <= p; ++c) {
    clusord(1, c) = partord(1, c);
    idx l = 1;
    for (idx i = 2; i <= p; ++i) {
      if (partord(i, c) != clusord(l, c)) {
        ++l;
        clusord(l, c) = partord(i, c);
      }
    }
    for (idx i = l + 1; i <= p; ++i) clusord(i, c) = 0;
  }
}

}  // namespace mv::partitions

// n and cor are documented as never read, so the shim does not dereference n.
extern "C" void tablo_init_(const int32_t* /*n*/, const int32_t* p, const int32_t* r,
                            const double* cor, int32_t* fg, int32_t* fd, const double* cross,
                            const double* weight, int32_t* leaforder, int32_t* nodeorder,
                            int32_t* leaflist, int32_t* part, int32_t* partord, int32_t* clusord,
                            int32_t* cuts, int32_t* trail, int32_t* member) noexcept {
  const mv::FpEnvironment fp_environment;
  mv::partitions::tablo_init(0, *p, *r, cor, fg, fd, cross, weight, leaforder, nodeorder,
                             leaflist, part, partord, clusord, cuts, trail, member);
}
