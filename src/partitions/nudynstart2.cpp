#include "partitions/nudynstart2.hpp"

#include "frame/views.hpp"
#include "mirvoldane.h"
#include "partitions/hierarchy_check.hpp"
#include "frame/fpenv.hpp"

namespace mv::partitions {

void nudynstart2(const std::int32_t* first_child_p, const std::int32_t* second_child_p,
                 std::int32_t* trail_p, std::int32_t p_in, std::int32_t r_in,
                 std::int32_t nmerge) noexcept {
  if (p_in < 2 || !is_node_count(r_in, p_in) || nmerge < 1 || nmerge > p_in - 1) return;
  const idx p = p_in, r = r_in, s = nmerge;
  const Vec<const std::int32_t> first_child(first_child_p, r), second_child(second_child_p, r);
  const Mat<std::int32_t> trail(trail_p, p, p);

  // Step t moves from column c = p - s + t to c + 1 by merging node
  // m = r - s + 1 + t; both tests read column c, which the step leaves alone.
  for (idx t = 0;; ++t) {
    const idx m = r - s + 1 + t;
    const idx c = p - s + t;
    const std::int32_t first = first_child(m), second = second_child(m);
    for (idx i = 1; i <= p; ++i) {
      const std::int32_t label = trail(i, c);
      trail(i, c + 1) = (label == first || label == second) ? static_cast<std::int32_t>(m) : label;
    }
    if (m >= r) break;
  }
}

}  // namespace mv::partitions

extern "C" void nudynstart2_(const int32_t* fg, const int32_t* fd, int32_t* trail, const int32_t* p,
                             const int32_t* r, const int32_t* nmerge) noexcept {
  const mv::FpEnvironment fp_environment;
  mv::partitions::nudynstart2(fg, fd, trail, *p, *r, *nmerge);
}
