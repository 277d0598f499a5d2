#include "partitions/tablo_init.hpp"

#include <cstring>

#include "frame/fpenv.hpp"
#include "frame/scratch.hpp"
#include "frame/views.hpp"
#include "mirvoldane.h"
#include "partitions/baumrid.hpp"
#include "partitions/coupure.hpp"
#include "partitions/dipole.hpp"
#include "partitions/hierarchy_check.hpp"
#include "partitions/nudynstart2.hpp"

namespace mv::partitions {

namespace {

// One call over the whole table rather than one per column: a block this
// large (hundreds of megabytes at thousands of variables) is then written
// without first reading every line it overwrites.
void clear(const Mat<std::int32_t>& a) noexcept {
  std::memset(a.base, 0, static_cast<std::size_t>(a.rows * a.cols) * sizeof(std::int32_t));
}

// Column c of the three partition tables is column c - 1 after merge c - 1,
// which joins two clusters into node t = p + c - 1. Every cluster is a
// contiguous run of the walk order, t's run being its first child's run
// followed by its second's, so
// - partord column c is column c - 1 with t's run relabelled t;
// - part column c is column c - 1 with t's leaves relabelled t;
// - clusord column c is column c - 1 with the two children's adjacent
//   entries replaced by t, the entries after them moving up by one.
// Each column is thus a copy of the one before plus the merged cluster's
// own entries, instead of a pass that reads and writes every entry at
// scattered places. The clusters' ranks in the walk order come from a
// Fenwick tree over the positions where a run starts.
void partition_tables(const std::int32_t* first_child_p, const std::int32_t* second_child_p,
                      const std::int32_t* leaforder_p, const Mat<std::int32_t>& part,
                      const Mat<std::int32_t>& partord, const Mat<std::int32_t>& clusord, idx p,
                      idx r) noexcept {
  const Vec<const std::int32_t> first_child(first_child_p, r), second_child(second_child_p, r);
  const Vec<const std::int32_t> leaforder(leaforder_p, p);
  Scratch<std::int32_t> first_mem(r), last_mem(r), starts_mem(p);
  // first(t)..last(t): node t's run of walk positions.
  const Vec<std::int32_t> first(first_mem.data(), r), last(last_mem.data(), r);
  // The Fenwick tree: starts(j) sums the run-start marks of a range ending at j.
  const Vec<std::int32_t> starts(starts_mem.data(), p);
  for (idx j = 1; j <= p; ++j) {
    first(leaforder(j)) = static_cast<std::int32_t>(j);
    last(leaforder(j)) = static_cast<std::int32_t>(j);
    starts(j) = static_cast<std::int32_t>(j & -j);  // every position starts a run
  }
  for (idx t = p + 1; t <= r; ++t) {
    first(t) = first(first_child(t));
    last(t) = last(second_child(t));
  }

  for (idx i = 1; i <= p; ++i) {
    part(i, 1) = static_cast<std::int32_t>(i);
    partord(i, 1) = leaforder(i);
    clusord(i, 1) = leaforder(i);
  }
  for (idx c = 2; c <= p; ++c) {
    const idx t = p + c - 1;
    const std::int32_t label = static_cast<std::int32_t>(t);
    const idx lo = first(t), hi = last(t);
    std::int32_t* const po = partord.col(c);
    std::int32_t* const pa = part.col(c);
    std::int32_t* const cl = clusord.col(c);
    std::memcpy(po, partord.col(c - 1), static_cast<std::size_t>(p) * sizeof(std::int32_t));
    std::memcpy(pa, part.col(c - 1), static_cast<std::size_t>(p) * sizeof(std::int32_t));
    for (idx j = lo; j <= hi; ++j) {
      po[j - 1] = label;
      pa[leaforder(j) - 1] = label;
    }
    // The first child's entry in clusord column c - 1 is the number of runs
    // that start at or before lo; the second child's run, which starts
    // right after the first's, stops being one.
    idx rank = 0;
    for (idx j = lo; j > 0; j -= j & -j) rank += starts(j);
    for (idx j = last(first_child(t)) + 1; j <= p; j += j & -j) starts(j) -= 1;
    const std::int32_t* const before = clusord.col(c - 1);
    const idx clusters = p - c + 1;
    std::memcpy(cl, before, static_cast<std::size_t>(rank - 1) * sizeof(std::int32_t));
    cl[rank - 1] = label;
    std::memcpy(cl + rank, before + rank + 1,
                static_cast<std::size_t>(clusters - rank) * sizeof(std::int32_t));
    std::memset(cl + clusters, 0, static_cast<std::size_t>(p - clusters) * sizeof(std::int32_t));
  }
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
  // Without the caller's work matrices only the two columns of cuts the
  // next cut is built from are kept, alternating in scratch of their own.
  const bool work_matrices = cuts_p != nullptr && trail_p != nullptr;
  Scratch<std::int32_t> two_cuts(work_matrices ? 0 : 2 * p);
  const auto cut = [&](idx k) {
    return work_matrices ? cuts_p + (k - 1) * p : two_cuts.data() + ((k - 1) & 1) * p;
  };
  const double* nodew = weight_p + r;  // column 2 of the r x 2 Node weight table

  Scratch<std::int32_t> nleaf_mem(r), level_a(p), level_b(p);
  const Vec<std::int32_t> nleaf(nleaf_mem.data(), r);

  // Tables that are written in full below are not cleared first.
  clear(member);
  for (idx c = 1; c <= r; ++c) nleaf(c) = 0;
  clear(leaflist);

  // One cluster: the root holds every variable, listed in natural order.
  nleaf(r) = p_in;
  cut(1)[0] = r_in;
  for (idx i = 2; i <= p; ++i) cut(1)[i - 1] = 0;
  for (idx j = 1; j <= p; ++j) leaflist(r, j) = static_cast<std::int32_t>(j);
  dipole(nleaf.base, leaflist_p, cross_p, member_p, nodew, p_in, r_in, r_in);

  // k + 1 clusters: the roots of every cut. A node that stays a root over
  // several cuts has the same leaves and the same split in each, so it is
  // listed and split the first time only (nleaf still 0 marks a node not
  // yet listed; the root's own split above stands for every cut).
  // The cut into k + 1 clusters lists the children of the removed nodes
  // r, r - 1, ..., r - k + 1 that are not removed themselves, in that order
  // of their parents: the cut into k clusters without node r - k + 1,
  // followed by that node's two children, the only roots not listed yet.
  // Each column is copied from the one before around the removed node's
  // entry, found through a Fenwick tree over the order in which the roots
  // were appended.
  Scratch<std::int32_t> appended_mem(2 * p), slot_mem(r);
  const Vec<std::int32_t> appended(appended_mem.data(), 2 * p), slot_of(slot_mem.data(), r);
  for (idx s = 1; s <= 2 * p; ++s) appended(s) = 0;
  idx slots = 0;
  const auto append = [&](idx node) {
    slots = slots + 1;
    slot_of(node) = static_cast<std::int32_t>(slots);
    for (idx s = slots; s <= 2 * p; s += s & -s) appended(s) += 1;
  };
  append(r);
  for (idx k = 1; k <= p - 1; ++k) {
    const idx u = r - k + 1;
    idx at = 0;  // u's entry in column k, from 1
    for (idx s = slot_of(u); s > 0; s -= s & -s) at += appended(s);
    for (idx s = slot_of(u); s <= 2 * p; s += s & -s) appended(s) -= 1;
    const std::int32_t* const before = cut(k);
    std::int32_t* const roots = cut(k + 1);
    std::memcpy(roots, before, static_cast<std::size_t>(at - 1) * sizeof(std::int32_t));
    std::memcpy(roots + at - 1, before + at,
                static_cast<std::size_t>(k - at) * sizeof(std::int32_t));
    roots[k - 1] = first_child_p[u - 1];
    roots[k] = second_child_p[u - 1];
    std::memset(roots + k + 1, 0, static_cast<std::size_t>(p - k - 1) * sizeof(std::int32_t));
    append(first_child_p[u - 1]);
    append(second_child_p[u - 1]);
    // Every other root of this cut was a root of the one before, listed
    // then: only u's children, the column's last two entries, can be new.
    for (idx j = k; j <= k + 1; ++j) {
      const idx t = roots[j - 1];
      if (nleaf(t) != 0) continue;
      list_leaves(first_child_p, second_child_p, t, nleaf.base, leaflist_p, r, p, level_a.data(),
                  level_b.data());
      dipole(nleaf.base, leaflist_p, cross_p, member_p, nodew, p_in, r_in,
             static_cast<std::int32_t>(t));
    }
  }
  if (work_matrices) {
    const Mat<std::int32_t> trail(trail_p, p, p);
    for (idx i = 1; i <= p; ++i) trail(i, 1) = cut(p)[i - 1];
    nudynstart2(first_child_p, second_child_p, trail_p, p_in, r_in, p_in - 1);
  }

  baumrid(first_child_p + p, second_child_p + p, leaforder_p, nodeorder_p, p_in);
  for (idx j = 1; j <= p; ++j) leaflist(r, j) = leaforder(j);
  partition_tables(first_child_p, second_child_p, leaforder_p, part, partord, clusord, p, r);
}

}  // namespace mv::partitions

// n and cor are documented as never read, so the shim does not dereference n.
extern "C" void tablo_init_(const int32_t* /*n*/, const int32_t* p, const int32_t* r,
                            const double* cor, int32_t* fg, int32_t* fd, const double* cross,
                            const double* weight, int32_t* leaforder, int32_t* nodeorder,
                            int32_t* leaflist, int32_t* part, int32_t* partord, int32_t* clusord,
                            int32_t* cuts, int32_t* trail, int32_t* member) noexcept {
  const mv::FpEnvironment fp_environment;
  mv::partitions::tablo_init(0, *p, *r, cor, fg, fd, cross, weight, leaforder, nodeorder, leaflist,
                             part, partord, clusord, cuts, trail, member);
}
