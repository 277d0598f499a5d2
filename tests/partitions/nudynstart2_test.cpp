#include <cstdint>
#include <vector>

#include "mirvoldane.h"
#include "partitions/hierarchy_fixture.hpp"
#include "support/support.hpp"

namespace {

using parttest::Hierarchy;
using parttest::Merges;
using parttest::Shape;

constexpr std::int32_t kOld = -4;

using Columns = std::vector<std::vector<std::int32_t>>;

// Runs the replay on a p x p table whose column p - nmerge is `start` and
// every other entry kOld; returns the table column by column.
Columns replay(const Hierarchy& h, const std::vector<std::int32_t>& start, std::int32_t nmerge,
               std::int32_t p_arg, std::int32_t r_arg) {
  const std::int32_t p = h.p;
  std::vector<std::int32_t> trail(static_cast<std::size_t>(p) * p, kOld);
  const std::int32_t c0 = p - nmerge;
  if (c0 >= 1 && c0 <= p)
    for (std::int32_t i = 0; i < p; ++i) trail[(c0 - 1) * p + i] = start[i];
  nudynstart2_(h.fg.data(), h.fd.data(), trail.data(), &p_arg, &r_arg, &nmerge);
  Columns out;
  for (std::int32_t c = 0; c < p; ++c) out.emplace_back(trail.begin() + c * p, trail.begin() + (c + 1) * p);
  return out;
}
Columns replay(const Hierarchy& h, const std::vector<std::int32_t>& start, std::int32_t nmerge) {
  return replay(h, start, nmerge, h.p, h.r);
}

TEST(Nudynstart2, ReplaysTheExamples) {
  EXPECT_EQ(replay(Hierarchy(2, Merges{{2, 1}}), {2, 1}, 1), (Columns{{2, 1}, {3, 3}}));

  const Hierarchy h(4, Merges{{1, 3}, {2, 4}, {5, 6}});
  EXPECT_EQ(replay(h, {2, 4, 1, 3}, 3),
            (Columns{{2, 4, 1, 3}, {2, 4, 5, 5}, {6, 6, 5, 5}, {7, 7, 7, 7}}));
  // Fewer merges: only the last ones are replayed, earlier columns untouched.
  const std::vector<std::int32_t> old(4, kOld);
  EXPECT_EQ(replay(h, {5, 2, 4, 5}, 2), (Columns{old, {5, 2, 4, 5}, {5, 6, 6, 5}, {7, 7, 7, 7}}));
  EXPECT_EQ(replay(h, {5, 6, 5, 6}, 1), (Columns{old, old, {5, 6, 5, 6}, {7, 7, 7, 7}}));
}

// Only the child entries of the replayed merges are read: the others hold
// labels of the table here, which would change the result if compared.
TEST(Nudynstart2, ReadsOnlyTheReplayedMerges) {
  const Hierarchy h(4, Merges{{1, 3}, {2, 4}, {5, 6}});
  for (const std::int32_t nmerge : {1, 2}) {
    const Columns want = replay(h, {5, 2, 4, 5}, nmerge);
    Hierarchy poisoned = h;
    for (std::int32_t k = 1; k <= h.r - nmerge; ++k) {
      poisoned.fg[k - 1] = 2;
      poisoned.fd[k - 1] = 5;
    }
    EXPECT_EQ(replay(poisoned, {5, 2, 4, 5}, nmerge), want) << "nmerge " << nmerge;
  }
}

// Labels that are no child of a replayed merge are copied unchanged, into
// every later column when they never meet one.
TEST(Nudynstart2, CopiesLabelsThatNoMergeTouches) {
  const Hierarchy h(4, Merges{{1, 3}, {2, 4}, {5, 6}});
  EXPECT_EQ(replay(h, {0, 1, 9, -2}, 3),
            (Columns{{0, 1, 9, -2}, {0, 5, 9, -2}, {0, 5, 9, -2}, {0, 7, 9, -2}}));
}

// Starting from the leaves in any order, every row follows its leaf up the
// hierarchy: after c - 1 merges the label is the highest ancestor numbered
// p + c - 1 or below.
TEST(Nudynstart2, FollowsEveryLeafToTheRoot) {
  parttest::for_each_hierarchy({3, 6, 41, 150}, 7, [](const Hierarchy& h, std::uint32_t) {
    const std::int32_t p = h.p;
    const std::vector<std::int32_t> up = h.parents();
    std::vector<std::int32_t> start;
    for (std::int32_t i = p; i >= 1; --i) start.push_back(i);
    const Columns got = replay(h, start, p - 1);
    for (std::int32_t c = 1; c <= p; ++c) {
      for (std::int32_t i = 0; i < p; ++i) {
        std::int32_t label = start[i];
        while (label != h.r && up[label] <= p + c - 1) label = up[label];
        ASSERT_EQ(got[c - 1][i], label) << "p=" << p << " c=" << c << " row=" << i + 1;
      }
    }
  });
}

TEST(Nudynstart2, RefusesOpenArguments) {
  const Hierarchy h(4, Merges{{1, 3}, {2, 4}, {5, 6}});
  const std::vector<std::int32_t> old(4, kOld);
  const Columns untouched{old, old, old, old};
  struct Open {
    std::int32_t nmerge, p, r;
  };
  for (const Open& o : {Open{0, 4, 7}, Open{-1, 4, 7}, Open{4, 4, 7}, Open{100, 4, 7},
                        Open{3, 4, 6}, Open{3, 4, 9}, Open{1, 1, 1}, Open{1, 0, -1}}) {
    SCOPED_TRACE(testing::Message() << "nmerge=" << o.nmerge << " p=" << o.p << " r=" << o.r);
    EXPECT_EQ(replay(h, old, o.nmerge, o.p, o.r), untouched);
  }
}

}  // namespace
