#include <cstdint>
#include <limits>
#include <vector>

#include "mirvoldane.h"
#include "support/support.hpp"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int32_t kOld = 9;  // what the caller left in member

// One node of a p = 4, r = 7 layout: its leaf list, the cross products of
// its row, and the node weights of the variables.
struct Split {
  static constexpr std::int32_t p = 4, r = 7;
  std::vector<std::int32_t> nleaf = std::vector<std::int32_t>(r, 0);
  std::vector<std::int32_t> leaflist = std::vector<std::int32_t>(r * p, 0);
  std::vector<double> cross = std::vector<double>(r * r, 0.0);
  std::vector<double> nodew = std::vector<double>(r, 1.0);
  std::vector<std::int32_t> member = std::vector<std::int32_t>(p * r, kOld);

  Split(std::int32_t node, const std::vector<std::int32_t>& leaves, const std::vector<double>& x) {
    nleaf[node - 1] = static_cast<std::int32_t>(leaves.size());
    for (std::size_t k = 0; k < leaves.size(); ++k) {
      leaflist[(node - 1) + k * r] = leaves[k];
      cross[(node - 1) + (leaves[k] - 1) * r] = x[k];
    }
  }
  void run(std::int32_t node, std::int32_t p_arg = p, std::int32_t r_arg = r) {
    dipole_(nleaf.data(), leaflist.data(), cross.data(), member.data(), nodew.data(), &p_arg,
            &r_arg, &node);
  }
  std::vector<std::int32_t> column(std::int32_t node) const {
    return {member.begin() + (node - 1) * p, member.begin() + node * p};
  }
  // Every column other than `node` still holds the caller's values.
  bool others_untouched(std::int32_t node) const {
    for (std::int32_t c = 1; c <= r; ++c)
      if (c != node && column(c) != std::vector<std::int32_t>(p, kOld)) return false;
    return true;
  }
};

TEST(Dipole, SplitsByTheSignOfTheCrossProduct) {
  struct Case {
    const char* name;
    std::vector<std::int32_t> leaves;
    std::vector<double> x;
    std::vector<std::int32_t> column;  // member(1 ... 4, node) afterwards
  };
  const std::vector<Case> cases = {
      {"both sides", {3, 1, 4, 2}, {-1.0, 2.0, -0.5, 0.0}, {2, 2, 1, 1}},
      {"negative and zero", {2, 4}, {-0.3, 0.0}, {kOld, 1, kOld, 2}},
      {"negative zero counts as zero", {1, 2}, {-0.0, -1e-300}, {2, 1, kOld, kOld}},
      {"infinities", {1, 4}, {-kInf, kInf}, {1, kOld, kOld, 2}},
      {"all on one side", {1, 2, 3}, {-1.0, -2.0, -3.0}, {1, 1, 1, kOld}},
      {"one of three not a number", {1, 2, 3}, {kNaN, 0.5, -0.5}, {kOld, 2, 1, kOld}},
      {"every cross product not a number", {1, 2}, {kNaN, kNaN}, {kOld, kOld, kOld, kOld}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Split s(6, c.leaves, c.x);
    s.run(6);
    EXPECT_EQ(s.column(6), c.column);
    EXPECT_TRUE(s.others_untouched(6));
  }
}

// A single classified variable goes to side 1 exactly when one of its cross
// product and its node weight is negative and the other is not; a weight
// that is not a number leaves it unmarked.
TEST(Dipole, MarksASingleClassifiedVariableByItsWeight) {
  struct Case {
    double x, w;
    std::int32_t side;
  };
  const std::vector<Case> cases = {
      {-1.0, -2.0, 2}, {-1.0, -0.0, 1}, {-1.0, 0.0, 1},    {-1.0, 3.0, 1},  {-1.0, kNaN, kOld},
      {0.5, -2.0, 1},  {0.5, -0.0, 2},  {0.5, 0.0, 2},     {0.5, 3.0, 2},   {0.5, kNaN, kOld},
      {0.0, -1.0, 1},  {-0.0, 0.0, 2},  {kInf, -kInf, 1},  {-kInf, kInf, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "x=" << c.x << " w=" << c.w);
    // A leaf in its own column, and a two-variable node whose other cross
    // product is not a number: both leave one variable classified.
    Split leaf(3, {3}, {c.x});
    leaf.nodew[2] = c.w;
    leaf.run(3);
    EXPECT_EQ(leaf.column(3), (std::vector<std::int32_t>{kOld, kOld, c.side, kOld}));
    EXPECT_TRUE(leaf.others_untouched(3));

    Split pair(5, {4, 2}, {kNaN, c.x});
    pair.nodew[1] = c.w;
    pair.nodew[3] = -c.w;  // the dropped variable's weight plays no part
    pair.run(5);
    EXPECT_EQ(pair.column(5), (std::vector<std::int32_t>{kOld, c.side, kOld, kOld}));
  }
}

TEST(Dipole, WritesNothingForAnEmptyOrNegativeCount) {
  for (const std::int32_t count : {0, -1}) {
    Split s(5, {1, 2}, {-1.0, 1.0});
    s.nleaf[4] = count;
    s.run(5);
    EXPECT_TRUE(s.others_untouched(0));
  }
}

// Arguments that would index outside the caller's arrays: the call returns
// without writing.
TEST(Dipole, RefusesNodesCountsAndEntriesOutOfRange) {
  {
    Split s(1, {1}, {1.0});
    s.run(0);
    EXPECT_TRUE(s.others_untouched(0));
    s.run(8);
    EXPECT_TRUE(s.others_untouched(0));
    s.run(-2);
    EXPECT_TRUE(s.others_untouched(0));
  }
  {
    Split s(5, {1, 2, 3, 4}, {-1.0, 1.0, -1.0, 1.0});
    s.nleaf[4] = 5;  // beyond the p entries of the row
    s.run(5);
    EXPECT_TRUE(s.others_untouched(0));
    s.nleaf[4] = 4;
    s.run(5, 3);  // the same list with p = 3: entry 4 has no row in member
    EXPECT_TRUE(s.others_untouched(0));
  }
  for (const std::int32_t bad : {0, -1, 5, 8}) {
    Split s(5, {1, 2, 3}, {-1.0, 1.0, 1.0});
    s.leaflist[4 + 2 * Split::r] = bad;
    s.run(5);
    EXPECT_TRUE(s.others_untouched(0)) << bad;
  }
  {
    // r below p: variable 4 is listed under node 2 but cross has 3 columns.
    const std::int32_t p = 4, r = 3, node = 2;
    std::vector<std::int32_t> nleaf = {0, 2, 0};
    std::vector<std::int32_t> leaflist(r * p, 0);
    leaflist[1] = 1;
    leaflist[1 + r] = 4;
    std::vector<double> cross(r * r, 1.0), nodew(r, 1.0);
    std::vector<std::int32_t> member(p * r, kOld);
    dipole_(nleaf.data(), leaflist.data(), cross.data(), member.data(), nodew.data(), &p, &r, &node);
    EXPECT_EQ(member, std::vector<std::int32_t>(p * r, kOld));
  }
}

}  // namespace
