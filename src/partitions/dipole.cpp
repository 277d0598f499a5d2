#include "partitions/dipole.hpp"

#include "frame/views.hpp"
#include "mirvoldane.h"
#include "frame/fpenv.hpp"

namespace mv::partitions {

void dipole(const std::int32_t* nleaf_p, const std::int32_t* leaflist_p, const double* cross_p,
            std::int32_t* member_p, const double* nodew_p, std::int32_t p_in, std::int32_t r_in,
            std::int32_t node_in) noexcept {
  if (node_in < 1 || node_in > r_in) return;
  const idx p = extent(p_in), r = r_in, node = node_in;
  const Vec<const std::int32_t> nleaf(nleaf_p, r);
  const idx count = nleaf(node);
  if (count <= 0 || count > p) return;
  const Mat<const std::int32_t> leaflist(leaflist_p, r, p);
  const Mat<const double> cross(cross_p, r, r);
  const Mat<std::int32_t> member(member_p, p, r);
  const Vec<const double> nodew(nodew_p, r);

  for (idx k = 1; k <= count; ++k) {
    const idx d = leaflist(node, k);
    if (d < 1 || d > p || d > r) return;
  }

  // A variable's side depends on its own cross product only, so the two
  // side lists need not be built: count the classified variables first,
  // then mark each one where it stands.
  idx classified = 0, single = 0;
  for (idx k = 1; k <= count; ++k) {
    const idx d = leaflist(node, k);
    const double x = cross(node, d);
    if (x < 0.0 || x >= 0.0) {
      ++classified;
      single = d;
    }
  }
  if (classified >= 2) {
    for (idx k = 1; k <= count; ++k) {
      const idx d = leaflist(node, k);
      const double x = cross(node, d);
      if (x < 0.0)
        member(d, node) = 1;
      else if (x >= 0.0)
        member(d, node) = 2;
    }
  } else if (classified == 1) {
    // Side 1 exactly when one of x and w is negative and the other is not;
    // at w = 0 the second test's write is the one that stands.
    const double w = nodew(single);
    const bool negative = cross(node, single) < 0.0;
    if (w <= 0.0) member(single, node) = negative ? 2 : 1;
    if (w >= 0.0) member(single, node) = negative ? 1 : 2;
  }
}

}  // namespace mv::partitions

extern "C" void dipole_(const int32_t* nleaf, const int32_t* leaflist, const double* cross,
                        int32_t* member, const double* nodew, const int32_t* p, const int32_t* r,
                        const int32_t* node) noexcept {
  const mv::FpEnvironment fp_environment;
  mv::partitions::dipole(nleaf, leaflist, cross, member, nodew, *p, *r, *node);
}
