#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "mirvoldane.h"
#include "partitions/hierarchy_fixture.hpp"
#include "partitions/tablo_init.hpp"
#include "support/support.hpp"

namespace {

using mvtest::entry;
using parttest::Hierarchy;
using parttest::Merges;
using parttest::Shape;

constexpr std::int32_t kOld = -6;  // what the caller left in every output
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Table = std::vector<std::vector<std::int32_t>>;  // rows, each a std::vector

// Inputs and outputs of one call, outputs preset to kOld.
struct Tables {
  std::int32_t p, r;
  std::vector<std::int32_t> fg, fd;
  std::vector<double> cross, weight;
  std::vector<std::int32_t> leaforder, nodeorder, leaflist, part, partord, clusord, cuts, trail,
      member;

  explicit Tables(const Hierarchy& h)
      : p(h.p), r(h.r), fg(h.fg), fd(h.fd), cross(static_cast<std::size_t>(h.r) * h.r, 1.0),
        weight(static_cast<std::size_t>(h.r) * 2, 1.0), leaforder(p, kOld), nodeorder(p, kOld),
        leaflist(static_cast<std::size_t>(r) * p, kOld), part(sq(), kOld), partord(sq(), kOld),
        clusord(sq(), kOld), cuts(sq(), kOld), trail(sq(), kOld),
        member(static_cast<std::size_t>(p) * r, kOld) {}
  std::size_t sq() const { return static_cast<std::size_t>(p) * p; }

  double& x(std::int32_t c, std::int32_t d) { return cross[(c - 1) + static_cast<std::size_t>(d - 1) * r]; }
  double& nodew(std::int32_t d) { return weight[r + d - 1]; }

  void run(const std::int32_t* n = nullptr, const double* cor = nullptr) {
    run_as(p, r, n, cor);
  }
  void run_as(std::int32_t p_arg, std::int32_t r_arg, const std::int32_t* n = nullptr,
              const double* cor = nullptr) {
    tablo_init_(n, &p_arg, &r_arg, cor, fg.data(), fd.data(), cross.data(), weight.data(),
                leaforder.data(), nodeorder.data(), leaflist.data(), part.data(), partord.data(),
                clusord.data(), cuts.data(), trail.data(), member.data());
  }
};

// Every output table of two calls is the same.
void expect_same_tables(const Tables& got, const Tables& want) {
  EXPECT_EQ(got.leaforder, want.leaforder);
  EXPECT_EQ(got.nodeorder, want.nodeorder);
  EXPECT_EQ(got.leaflist, want.leaflist);
  EXPECT_EQ(got.part, want.part);
  EXPECT_EQ(got.partord, want.partord);
  EXPECT_EQ(got.clusord, want.clusord);
  EXPECT_EQ(got.cuts, want.cuts);
  EXPECT_EQ(got.trail, want.trail);
  EXPECT_EQ(got.member, want.member);
}

// p = 4, merges (1, 3) -> 5, (2, 4) -> 6, (5, 6) -> 7, every table checked.
// The cross products put odd variables on side 1 under every internal node.
TEST(TabloInit, FillsEveryTableOfTheBalancedExample) {
  const Hierarchy h(4, Merges{{1, 3}, {2, 4}, {5, 6}});
  Tables t(h);
  for (std::int32_t c = 5; c <= 7; ++c)
    for (std::int32_t d = 1; d <= 4; ++d) t.x(c, d) = d % 2 == 1 ? -0.5 : 0.25;
  t.run();

  EXPECT_EQ(t.leaforder, (std::vector<std::int32_t>{1, 3, 2, 4}));
  EXPECT_EQ(t.nodeorder, (std::vector<std::int32_t>{5, 7, 6, kOld}));
  EXPECT_EQ(mvtest::rows_of(t.leaflist, 7, 4),
            (Table{{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}, {4, 0, 0, 0}, {1, 3, 0, 0},
                   {2, 4, 0, 0}, {1, 3, 2, 4}}));
  EXPECT_EQ(mvtest::columns_of(t.cuts, 4, 4),
            (Table{{7, 0, 0, 0}, {5, 6, 0, 0}, {5, 2, 4, 0}, {2, 4, 1, 3}}));
  EXPECT_EQ(mvtest::columns_of(t.trail, 4, 4),
            (Table{{2, 4, 1, 3}, {2, 4, 5, 5}, {6, 6, 5, 5}, {7, 7, 7, 7}}));
  EXPECT_EQ(mvtest::rows_of(t.part, 4, 4),
            (Table{{1, 5, 5, 7}, {2, 2, 6, 7}, {3, 5, 5, 7}, {4, 4, 6, 7}}));
  EXPECT_EQ(mvtest::rows_of(t.partord, 4, 4),
            (Table{{1, 5, 5, 7}, {3, 5, 5, 7}, {2, 2, 6, 7}, {4, 4, 6, 7}}));
  EXPECT_EQ(mvtest::rows_of(t.clusord, 4, 4),
            (Table{{1, 5, 5, 7}, {3, 2, 6, 0}, {2, 4, 0, 0}, {4, 0, 0, 0}}));
  // Membership columns 1 ... 7: each leaf on side 2 of its own column; the
  // internal nodes split their odd and even variables.
  EXPECT_EQ(mvtest::columns_of(t.member, 4, 7),
            (Table{{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 2},
                   {1, 0, 1, 0}, {0, 2, 0, 2}, {1, 2, 1, 2}}));
  // The spare slots hold the virtual parent; the rest of the lists is as given.
  EXPECT_EQ(t.fg, (std::vector<std::int32_t>{1, 2, 3, 4, 1, 2, 5, 7}));
  EXPECT_EQ(t.fd, (std::vector<std::int32_t>{1, 2, 3, 4, 3, 4, 6, 0}));
}

TEST(TabloInit, HandlesTwoVariablesInEitherOrder) {
  for (const auto& [a, b] : {std::pair{1, 2}, std::pair{2, 1}}) {
    SCOPED_TRACE(a);
    Tables t(Hierarchy(2, Merges{{a, b}}));
    t.run();
    EXPECT_EQ(t.leaforder, (std::vector<std::int32_t>{a, b}));
    EXPECT_EQ(t.nodeorder, (std::vector<std::int32_t>{3, kOld}));
    EXPECT_EQ(mvtest::rows_of(t.part, 2, 2), (Table{{1, 3}, {2, 3}}));
    EXPECT_EQ(mvtest::rows_of(t.partord, 2, 2), (Table{{a, 3}, {b, 3}}));
    EXPECT_EQ(mvtest::columns_of(t.clusord, 2, 2), (Table{{a, b}, {3, 0}}));
    EXPECT_EQ(mvtest::rows_of(t.leaflist, 3, 2), (Table{{1, 0}, {2, 0}, {a, b}}));
    EXPECT_EQ(mvtest::columns_of(t.cuts, 2, 2), (Table{{3, 0}, {a, b}}));
    EXPECT_EQ(mvtest::columns_of(t.trail, 2, 2), (Table{{a, b}, {3, 3}}));
    EXPECT_EQ(mvtest::columns_of(t.member, 2, 3), (Table{{2, 0}, {0, 2}, {2, 2}}));
    EXPECT_EQ(t.fg[3], 3);
    EXPECT_EQ(t.fd[3], 0);
  }
}

// The chain (1, 2) -> 5, (5, 4) -> 6, (6, 3) -> 7: level order below a node
// and walk order differ, and only the root's row takes the walk order.
TEST(TabloInit, KeepsLevelOrderBelowNodesAndWalkOrderForTheRoot) {
  Tables t(Hierarchy(4, Merges{{1, 2}, {5, 4}, {6, 3}}));
  t.run();
  EXPECT_EQ(t.leaforder, (std::vector<std::int32_t>{1, 2, 4, 3}));
  EXPECT_EQ(t.nodeorder, (std::vector<std::int32_t>{5, 6, 7, kOld}));
  const Table leaflist = mvtest::rows_of(t.leaflist, 7, 4);
  EXPECT_EQ(leaflist[4], (std::vector<std::int32_t>{1, 2, 0, 0}));
  EXPECT_EQ(leaflist[5], (std::vector<std::int32_t>{4, 1, 2, 0}));
  EXPECT_EQ(leaflist[6], (std::vector<std::int32_t>{1, 2, 4, 3}));
  const Table clusord = mvtest::columns_of(t.clusord, 4, 4);
  EXPECT_EQ(clusord[1], (std::vector<std::int32_t>{5, 4, 3, 0}));
  EXPECT_EQ(clusord[2], (std::vector<std::int32_t>{6, 3, 0, 0}));
  EXPECT_EQ(clusord[3], (std::vector<std::int32_t>{7, 0, 0, 0}));
}

// A cross product that is not a number leaves the variable out of that
// node's column; a leaf whose own one is not a number has an empty column.
TEST(TabloInit, LeavesNotANumberCrossProductsUnmarked) {
  Tables t(Hierarchy(4, Merges{{1, 3}, {2, 4}, {5, 6}}));
  t.x(7, 2) = kNaN;
  t.x(5, 3) = kNaN;
  t.x(4, 4) = kNaN;
  t.x(6, 4) = -1.0;
  t.nodew(1) = -1.0;  // node 5 is left with variable 1 alone: weighed
  t.run();
  EXPECT_EQ(mvtest::columns_of(t.member, 4, 7),
            (Table{{1, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 0},
                   {1, 0, 0, 0}, {0, 2, 0, 1}, {2, 0, 2, 2}}));
}

// n and cor are never read: null addresses are accepted. The leaf entries of
// the child lists are not read either.
TEST(TabloInit, ReadsNeitherNNorCorNorTheLeafEntries) {
  const Hierarchy h = parttest::make_hierarchy(9, Shape::Random, 3);
  Tables want(h);
  const std::int32_t n = 5;
  const std::vector<double> cor(81, 0.5);
  want.run(&n, cor.data());
  Tables got(h);
  for (std::int32_t i = 0; i < h.p; ++i) got.fg[i] = got.fd[i] = -100 - i;
  got.run(nullptr, nullptr);
  expect_same_tables(got, want);
}

TEST(TabloInit, RefusesOpenArgumentsAndMalformedTrees) {
  auto expect_untouched = [](const Tables& t, const Hierarchy& h) {
    EXPECT_EQ(t.fg, h.fg);
    EXPECT_EQ(t.fd, h.fd);
    for (const auto* a : {&t.leaforder, &t.nodeorder, &t.leaflist, &t.part, &t.partord,
                          &t.clusord, &t.cuts, &t.trail, &t.member})
      EXPECT_EQ(*a, std::vector<std::int32_t>(a->size(), kOld));
  };
  const Hierarchy good(4, Merges{{1, 3}, {2, 4}, {5, 6}});
  struct Open {
    std::int32_t p, r;
  };
  for (const Open& o : {Open{1, 1}, Open{0, -1}, Open{-2, -5}, Open{4, 6}, Open{4, 8},
                        Open{3, 7}, Open{2, 7}}) {
    SCOPED_TRACE(testing::Message() << "p=" << o.p << " r=" << o.r);
    Tables t(good);
    t.run_as(o.p, o.r);
    expect_untouched(t, good);
  }
  for (const Merges& m : {Merges{{1, 3}, {2, 4}, {7, 6}}, Merges{{1, 3}, {1, 4}, {5, 6}},
                          Merges{{1, 3}, {2, 4}, {5, 5}}, Merges{{1, 3}, {2, 9}, {5, 6}},
                          Merges{{1, 3}, {2, 4}, {5, -6}}, Merges{{6, 3}, {2, 4}, {5, 1}}}) {
    const Hierarchy bad(4, m);
    Tables t(bad);
    t.run();
    expect_untouched(t, bad);
  }
}

// Independent account of what the tables must say about a hierarchy, from
// its parents, its leaves and its in-order walk.
void check_tables(const Hierarchy& h, Tables& t) {
  const std::int32_t p = h.p, r = h.r;
  const std::vector<std::int32_t> up = h.parents();
  const std::vector<std::int32_t> walk = h.in_order();
  std::vector<std::int32_t> position(r + 1), depth(r + 1, 0);
  for (std::size_t i = 0; i < walk.size(); ++i) position[walk[i]] = static_cast<std::int32_t>(i);
  for (std::int32_t c = r - 1; c >= 1; --c) depth[c] = depth[up[c]] + 1;

  std::vector<std::int32_t> leaves, inner;
  for (const std::int32_t node : walk) (node <= p ? leaves : inner).push_back(node);
  inner.push_back(kOld);
  ASSERT_EQ(t.leaforder, leaves);
  ASSERT_EQ(t.nodeorder, inner);
  EXPECT_EQ(t.fg[r], r);
  EXPECT_EQ(t.fd[r], 0);
  EXPECT_TRUE(std::equal(h.fg.begin(), h.fg.begin() + r, t.fg.begin()));
  EXPECT_TRUE(std::equal(h.fd.begin(), h.fd.begin() + r, t.fd.begin()));

  // leaflist: the leaves under each node by depth, left to right within a
  // depth; the root's row in walk order.
  for (std::int32_t c = 1; c <= r; ++c) {
    std::vector<std::int32_t> want = h.leaves_under(c);
    if (c < r)
      std::stable_sort(want.begin(), want.end(), [&](std::int32_t a, std::int32_t b) {
        return depth[a] != depth[b] ? depth[a] < depth[b] : position[a] < position[b];
      });
    want.resize(p, 0);
    ASSERT_EQ(mvtest::row(t.leaflist, r, p, c), want) << "leaflist row " << c;
  }

  for (std::int32_t c = 1; c <= p; ++c) {
    // part: every variable labelled by its highest ancestor made by the
    // first c - 1 merges.
    std::set<std::int32_t> labels;
    for (std::int32_t v = 1; v <= p; ++v) {
      std::int32_t a = v;
      while (a != r && up[a] <= p + c - 1) a = up[a];
      ASSERT_EQ(entry(t.part, p, v, c), a) << "part v=" << v << " c=" << c;
      labels.insert(a);
    }
    ASSERT_EQ(static_cast<std::int32_t>(labels.size()), p - c + 1);

    // partord: part in walk order, every cluster one contiguous run;
    // clusord: each run once, left to right, then zeros.
    std::vector<std::int32_t> runs;
    for (std::int32_t j = 1; j <= p; ++j) {
      const std::int32_t label = entry(t.part, p, t.leaforder[j - 1], c);
      ASSERT_EQ(entry(t.partord, p, j, c), label);
      if (runs.empty() || runs.back() != label) runs.push_back(label);
    }
    ASSERT_EQ(runs.size(), labels.size()) << "a cluster is split in the walk order, c=" << c;
    runs.resize(p, 0);
    ASSERT_EQ(mvtest::column(t.clusord, p, c), runs) << "clusord column " << c;

    // cuts column k = p - c + 1 holds the k clusters of part column c.
    const std::int32_t k = p - c + 1;
    std::vector<std::int32_t> roots;
    for (std::int32_t j = 1; j <= p; ++j) {
      const std::int32_t e = entry(t.cuts, p, j, k);
      if (j <= k)
        roots.push_back(e);
      else
        ASSERT_EQ(e, 0);
    }
    ASSERT_EQ(std::set<std::int32_t>(roots.begin(), roots.end()), labels) << "cuts column " << k;
  }

  // trail: column 1 is cuts column p, then each row follows its leaf.
  for (std::int32_t i = 1; i <= p; ++i) {
    ASSERT_EQ(entry(t.trail, p, i, 1), entry(t.cuts, p, i, p));
    for (std::int32_t c = 1; c <= p; ++c)
      ASSERT_EQ(entry(t.trail, p, i, c), entry(t.part, p, entry(t.trail, p, i, 1), c));
  }

  // member: exactly the leaves under each node, on the side of its sign.
  for (std::int32_t c = 1; c <= r; ++c) {
    std::vector<std::int32_t> want(p, 0);
    std::vector<std::int32_t> classified;
    for (const std::int32_t v : h.leaves_under(c)) {
      const double x = t.x(c, v);
      if (std::isnan(x)) continue;
      classified.push_back(v);
      want[v - 1] = x < 0 ? 1 : 2;
    }
    if (classified.size() == 1) {
      const std::int32_t v = classified[0];
      const double w = t.nodew(v);
      const bool x_negative = t.x(c, v) < 0, w_negative = w < 0;
      want[v - 1] = std::isnan(w) ? 0 : (x_negative != w_negative ? 1 : 2);
    }
    ASSERT_EQ(mvtest::column(t.member, p, c), want) << "member column " << c;
  }
}

// Cross products of both signs with zeros of both signs and NaN, and node
// weights of both signs with zeros and NaN.
void fill_signs(Tables& t, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> kind(0, 9);
  for (double& x : t.cross) {
    const int k = kind(gen);
    x = k == 0 ? kNaN : k == 1 ? 0.0 : k == 2 ? -0.0 : k < 6 ? -1.0 - k : 1.0 * k;
  }
  for (double& w : t.weight) {
    const int k = kind(gen);
    w = k == 0 ? kNaN : k == 1 ? 0.0 : k < 4 ? -2.0 : 3.0;
  }
}

// Random hierarchies with random signs, some zeros and some not-a-number
// cross products, and weights of both signs.
TEST(TabloInit, BuildsConsistentTablesForRandomHierarchies) {
  const auto check = [](const Hierarchy& h, std::uint32_t seed) {
    Tables t(h);
    fill_signs(t, seed);
    t.run();
    check_tables(h, t);
  };
  parttest::for_each_hierarchy({2, 3, 4, 5, 8, 17, 64, 300}, 500, check);
}

// The tables built step by step from the exported kernels, every cut listed
// and split afresh and every table cleared first: the yardstick for the
// routine, which lists and splits each node once.
void literal_tables(Tables& t) {
  const std::int32_t p = t.p, r = t.r;
  std::vector<std::int32_t> nleaf(r, 0);
  for (auto* v : {&t.member, &t.leaflist, &t.trail, &t.cuts, &t.part, &t.partord, &t.clusord})
    std::fill(v->begin(), v->end(), 0);
  nleaf[r - 1] = p;
  entry(t.cuts, p, 1, 1) = r;
  for (std::int32_t j = 1; j <= p; ++j) entry(t.leaflist, r, r, j) = j;
  const double* nodew = t.weight.data() + r;
  dipole_(nleaf.data(), t.leaflist.data(), t.cross.data(), t.member.data(), nodew, &t.p, &t.r, &r);
  for (std::int32_t k = 1; k <= p - 1; ++k) {
    coupure_(t.fg.data(), t.fd.data(), &k, nleaf.data(), t.leaflist.data(),
             &entry(t.cuts, p, 1, k + 1), &t.r, &t.p);
    if (k == p - 1)
      for (std::int32_t i = 1; i <= p; ++i) entry(t.trail, p, i, 1) = entry(t.cuts, p, i, p);
    for (std::int32_t j = 1; j <= k + 1; ++j)
      dipole_(nleaf.data(), t.leaflist.data(), t.cross.data(), t.member.data(), nodew, &t.p, &t.r,
              &entry(t.cuts, p, j, k + 1));
  }
  const std::int32_t nmerge = p - 1;
  nudynstart2_(t.fg.data(), t.fd.data(), t.trail.data(), &t.p, &t.r, &nmerge);
  for (std::int32_t i = 1; i <= p; ++i) entry(t.part, p, i, 1) = i;
  for (std::int32_t i = 1; i <= p; ++i)
    for (std::int32_t c = 2; c <= p; ++c)
      entry(t.part, p, entry(t.trail, p, i, 1), c) = entry(t.trail, p, i, c);
  baumrid_(t.fg.data() + p, t.fd.data() + p, t.leaforder.data(), t.nodeorder.data(), &t.p);
  for (std::int32_t j = 1; j <= p; ++j) {
    entry(t.leaflist, r, r, j) = t.leaforder[j - 1];
    entry(t.partord, p, j, 1) = t.leaforder[j - 1];
  }
  for (std::int32_t j = 1; j <= p; ++j)
    for (std::int32_t c = 2; c <= p; ++c)
      entry(t.partord, p, j, c) = entry(t.part, p, entry(t.partord, p, j, 1), c);
  for (std::int32_t j = 1; j <= p; ++j) entry(t.clusord, p, j, 1) = entry(t.partord, p, j, 1);
  for (std::int32_t c = 2; c <= p; ++c) {
    entry(t.clusord, p, 1, c) = entry(t.partord, p, 1, c);
    std::int32_t l = 1;
    for (std::int32_t i = 2; i <= p; ++i)
      if (entry(t.partord, p, i, c) != entry(t.clusord, p, l, c))
        entry(t.clusord, p, ++l, c) = entry(t.partord, p, i, c);
  }
}

// The routine against the step-by-step composition, every output equal, on
// every shape of tree and with signs, zeros and NaN in the cross products.
TEST(TabloInit, MatchesTheStepByStepComposition) {
  const auto check = [](const Hierarchy& h, std::uint32_t seed) {
    Tables got(h);
    fill_signs(got, seed);
    Tables want = got;
    got.run();
    literal_tables(want);
    expect_same_tables(got, want);
    EXPECT_EQ(got.fg, want.fg);
    EXPECT_EQ(got.fd, want.fd);
  };
  parttest::for_each_hierarchy({2, 3, 4, 7, 16, 65, 200}, 900, check);
}

// Without the work matrices (the driver's call), every other output is the
// one the exported routine gives, on every shape of tree (a run that
// reached for the null work matrices would fault).
TEST(TabloInit, WithoutWorkMatricesGivesTheSameOtherTables) {
  const auto check = [](const Hierarchy& h, std::uint32_t seed) {
    Tables got(h);
    fill_signs(got, seed);
    Tables want = got;
    want.run();
    mv::partitions::tablo_init(0, got.p, got.r, nullptr, got.fg.data(), got.fd.data(),
                               got.cross.data(), got.weight.data(), got.leaforder.data(),
                               got.nodeorder.data(), got.leaflist.data(), got.part.data(),
                               got.partord.data(), got.clusord.data(), nullptr, nullptr,
                               got.member.data());
    got.cuts = want.cuts;
    got.trail = want.trail;
    expect_same_tables(got, want);
  };
  parttest::for_each_hierarchy({2, 3, 4, 7, 16, 65, 200}, 1300, check);
}

// A thousand variables, chained and random: the tables stay consistent.
TEST(TabloInit, HandlesAThousandVariables) {
  for (const Shape shape : {Shape::Random, Shape::FirstChain}) {
    const Hierarchy h = parttest::make_hierarchy(1000, shape, 77);
    Tables t(h);
    t.run();
    check_tables(h, t);
  }
}

}  // namespace
