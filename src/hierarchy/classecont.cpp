#include "hierarchy/classecont.hpp"

#include "frame/views.hpp"
#include "mirvoldane.h"
#include "frame/fpenv.hpp"

namespace mv::hierarchy {

void classecont(const std::int32_t* first_child_p, const std::int32_t* second_child_p,
                std::int32_t p_in, std::int32_t q_in, std::int32_t* stackp, std::int32_t* leavesp,
                std::int32_t node, std::int32_t* count) noexcept {
  if (p_in < 1 || q_in < 1) return;
  const idx p = p_in, q = q_in;
  // The child lists' extent is the caller's largest node number, which we do
  // not know; every index read below is `node` or a checked child under it.
  const Vec<const std::int32_t> first_child(first_child_p, node > p ? node : 1);
  const Vec<const std::int32_t> second_child(second_child_p, node > p ? node : 1);
  const Vec<std::int32_t> stack(stackp, q), leaves(leavesp, p);

  for (idx k = 1; k <= p; ++k) leaves(k) = 0;
  for (idx k = 1; k <= q; ++k) stack(k) = 0;
  *count = 0;

  idx top = 1, found = 0;
  stack(1) = node;
  idx current = node;
  for (;;) {
    if (current > p) {
      const idx second = second_child(current), first = first_child(current);
      if (top >= q || first < 1 || first >= current || second < 1 || second >= current) break;
      stack(top) = static_cast<std::int32_t>(second);
      stack(top + 1) = static_cast<std::int32_t>(first);
      top = top + 1;
    } else {
      if (found >= p) break;
      found = found + 1;
      *count = static_cast<std::int32_t>(found);
      leaves(found) = static_cast<std::int32_t>(current);
      top = top - 1;
      if (top == 0) return;
    }
    current = stack(top);
  }
  // Malformed: undo the partial list so that no caller mistakes it for one.
  for (idx k = 1; k <= found; ++k) leaves(k) = 0;
  *count = 0;
}

}  // namespace mv::hierarchy

extern "C" void classecont_(const int32_t* fg, const int32_t* fd, const int32_t* p,
                            const int32_t* q, int32_t* stack, int32_t* leaves, const int32_t* node,
                            int32_t* count) noexcept {
  const mv::FpEnvironment fp_environment;
  mv::hierarchy::classecont(fg, fd, *p, *q, stack, leaves, *node, count);
}
