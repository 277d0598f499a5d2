#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "mirvoldane.h"
#include "stats/varcov.hpp"
#include "support/support.hpp"

namespace {

using mvtest::bits_equal;
using mvtest::ColMajor;

constexpr double kUntouched = -7.25;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------
// Fixtures: a real table, standardised, and hand-made hierarchies.

struct Table {
  std::int32_t n = 0, p = 0;
  std::vector<double> z, cor;  // standardised table (n x p), correlation matrix (p x p)
};

// The thirteen measurements of the wine table, standardised by varcov.
Table wine() {
  std::ifstream in(std::string(MV_SOURCE_DIR) + "/tests/data/wine.csv");
  std::string line;
  std::getline(in, line);  // header
  std::vector<std::vector<double>> rows;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string field;
    std::vector<double> row;
    for (int c = 0; c < 13 && std::getline(fields, field, ','); ++c) row.push_back(std::stod(field));
    if (row.size() == 13) rows.push_back(row);
  }
  Table t;
  t.n = static_cast<std::int32_t>(rows.size());
  t.p = 13;
  std::vector<double> x(rows.size() * 13), mean(13), var(13), cov(169);
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t j = 0; j < 13; ++j) x[i + j * rows.size()] = rows[i][j];
  t.z.resize(x.size());
  t.cor.resize(169);
  std::int32_t ierr = -1;
  mv::stats::varcov(t.n, t.p, x.data(), mean.data(), var.data(), cov.data(), t.cor.data(),
                    t.z.data(), &ierr);
  EXPECT_EQ(ierr, 0);
  return t;
}

// A hierarchy as the agglomeration would hand it over: children and the
// unit coefficient pair of every merge, node p + i made by merge i.
struct Hierarchy {
  std::int32_t p = 0;
  std::vector<std::array<std::int32_t, 2>> children;
  std::vector<std::array<double, 2>> coef;
};

Hierarchy from_angles(std::int32_t p, std::vector<std::array<std::int32_t, 2>> children,
                      const std::vector<double>& angles) {
  Hierarchy h{p, std::move(children), {}};
  for (double t : angles) h.coef.push_back({std::cos(t), std::sin(t)});
  return h;
}

// Node weight table (r x 2) of a hierarchy: a leaf's signed weight is its
// diagonal entry times the coefficient, at every merge above it, of the side
// holding it (merges taken in node order); column 2 is its square; a node's
// column 2 is the sum over its two children and column 1 the square root.
std::vector<double> weight_table(const Hierarchy& h, const std::vector<double>& diag) {
  const std::int32_t p = h.p, r = 2 * p - 1;
  std::vector<double> w(2 * static_cast<std::size_t>(r));
  for (std::int32_t k = 1; k <= p; ++k) w[k - 1] = diag[k - 1];
  std::vector<std::vector<std::int32_t>> under(r + 1);
  for (std::int32_t k = 1; k <= p; ++k) under[k] = {k};
  for (std::int32_t l = p + 1; l <= r; ++l) {
    for (int side = 0; side < 2; ++side) {
      for (std::int32_t k : under[h.children[l - p - 1][side]]) {
        w[k - 1] = w[k - 1] * h.coef[l - p - 1][side];
        under[l].push_back(k);
      }
    }
  }
  for (std::int32_t k = 1; k <= p; ++k) w[r + k - 1] = w[k - 1] * w[k - 1];
  for (std::int32_t l = p + 1; l <= r; ++l) {
    const auto& c = h.children[l - p - 1];
    w[r + l - 1] = w[r + c[0] - 1] + w[r + c[1] - 1];
    w[l - 1] = std::sqrt(w[r + l - 1]);
  }
  return w;
}

std::vector<std::int32_t> leaves_under(const Hierarchy& h, std::int32_t node) {
  if (node <= h.p) return {node};
  std::vector<std::int32_t> out;
  for (std::int32_t c : h.children[node - h.p - 1]) {
    const auto sub = leaves_under(h, c);
    out.insert(out.end(), sub.begin(), sub.end());
  }
  return out;
}

// Everything one call needs, arrays laid out as the public header says.
struct Problem {
  std::int32_t n = 0, p = 0;
  std::vector<std::int32_t> merge;  // (p-1) x 2
  std::vector<double> nodeval;      // (p-1) x 2
  std::vector<double> weight;       // (2p-1) x 2
  std::vector<double> latent;       // n x (2p-1); the node columns hold NaN, to be ignored
  std::int32_t r() const { return 2 * p - 1; }
  std::int32_t s() const { return 2 * p - 2; }
};

// The first p columns of a table under a hierarchy, with weights from the
// coefficients and made-up but plausible merge eigenvalues.
Problem problem(const Table& t, const Hierarchy& h) {
  Problem q;
  q.n = t.n;
  q.p = h.p;
  const std::size_t m = static_cast<std::size_t>(h.p - 1);
  q.merge.resize(2 * m);
  q.nodeval.resize(2 * m);
  for (std::size_t i = 0; i < m; ++i) {
    q.merge[i] = h.children[i][0];
    q.merge[i + m] = h.children[i][1];
    q.nodeval[i] = 1.0 + 0.125 * static_cast<double>(i);
    q.nodeval[i + m] = 0.75 - 0.03125 * static_cast<double>(i);
  }
  std::vector<double> diag(h.p);
  for (std::int32_t k = 0; k < h.p; ++k) diag[k] = t.cor[k + k * t.p];
  q.weight = weight_table(h, diag);
  const std::size_t n = static_cast<std::size_t>(t.n);
  q.latent.assign(n * static_cast<std::size_t>(q.r()), kNaN);
  std::copy(t.z.begin(), t.z.begin() + static_cast<std::ptrdiff_t>(n * h.p), q.latent.begin());
  return q;
}

struct Outputs {
  std::vector<double> latent, cross, comp, vcov, vload, ccov, ccor;
};

// Output arrays sized for the problem, filled with a value no call writes.
Outputs untouched(const Problem& q) {
  const std::size_t n = q.n, p = q.p, r = q.r(), s = q.s();
  return {q.latent,
          std::vector<double>(r * r, kUntouched),
          std::vector<double>(n * s, kUntouched),
          std::vector<double>(p * s, kUntouched),
          std::vector<double>(p * s, kUntouched),
          std::vector<double>(s * s, kUntouched),
          std::vector<double>(s * s, kUntouched)};
}

struct Shape {
  std::int32_t n, p, r, s;
};

Outputs call(const Problem& q, Shape shape) {
  Outputs o = untouched(q);
  varrep_(&shape.n, &shape.p, &shape.r, &shape.s, q.merge.data(), q.nodeval.data(),
          q.weight.data(), o.latent.data(), o.cross.data(), o.comp.data(), o.vcov.data(),
          o.vload.data(), o.ccov.data(), o.ccor.data());
  return o;
}

Outputs call(const Problem& q) { return call(q, {q.n, q.p, q.r(), q.s()}); }

// The routine as its description reads, one step after another: every entry
// of every sum computed on its own, both triangles of the cross-products.
Outputs reference(const Problem& q) {
  Outputs o = untouched(q);
  const std::int32_t n = q.n, p = q.p, r = q.r(), s = q.s(), m = r - p;
  auto z = [&](int j, int l) -> double& { return o.latent[(j - 1) + (l - 1) * std::size_t(n)]; };
  auto weight = [&](int k, int c) { return q.weight[(k - 1) + (c - 1) * std::size_t(r)]; };
  auto merge = [&](int l, int c) { return q.merge[(l - p - 1) + (c - 1) * std::size_t(m)]; };
  auto nodeval = [&](int l, int c) { return q.nodeval[(l - p - 1) + (c - 1) * std::size_t(m)]; };
  auto cross = [&](int a, int b) -> double& { return o.cross[(a - 1) + (b - 1) * std::size_t(r)]; };
  auto comp = [&](int j, int c) -> double& { return o.comp[(j - 1) + (c - 1) * std::size_t(n)]; };
  auto vcov = [&](int k, int c) -> double& { return o.vcov[(k - 1) + (c - 1) * std::size_t(p)]; };
  auto vload = [&](int k, int c) -> double& { return o.vload[(k - 1) + (c - 1) * std::size_t(p)]; };
  auto ccov = [&](int a, int b) -> double& { return o.ccov[(a - 1) + (b - 1) * std::size_t(s)]; };
  auto ccor = [&](int a, int b) -> double& { return o.ccor[(a - 1) + (b - 1) * std::size_t(s)]; };
  std::vector<double> contrast_v(std::size_t(n) * m, 0.0), scale(s);
  auto contrast = [&](int j, int i) -> double& { return contrast_v[(j - 1) + (i - 1) * std::size_t(n)]; };

  for (int b = 1; b <= r; ++b)
    for (int a = 1; a <= r; ++a) cross(a, b) = 0.0;
  auto reverse = [&] {
    for (int k = 1; k <= p; ++k)
      if (weight(k, 1) < 0)
        for (int j = 1; j <= n; ++j) z(j, k) = -z(j, k);
  };
  reverse();
  for (int l = p + 1; l <= r; ++l) {
    const int c1 = merge(l, 1), c2 = merge(l, 2);
    const double w1 = std::sqrt(weight(c1, 2) / weight(l, 2));
    const double w2 = std::sqrt(weight(c2, 2) / weight(l, 2));
    for (int j = 1; j <= n; ++j) {
      z(j, l) = z(j, c1) * w1 + z(j, c2) * w2;
      contrast(j, l - p) = z(j, c1) * w2 - z(j, c2) * w1;
    }
  }
  reverse();
  for (int a = 1; a <= r; ++a)
    for (int b = 1; b <= r; ++b)
      for (int j = 1; j <= n; ++j) cross(a, b) = cross(a, b) + z(j, a) * z(j, b);
  if (p < 2) return o;
  for (int i = 1; i <= p - 1; ++i) {
    for (int j = 1; j <= n; ++j) {
      comp(j, 2 * i - 1) = z(j, p + i);
      comp(j, 2 * i) = contrast(j, i);
    }
    scale[2 * i - 2] = std::sqrt(nodeval(p + i, 1));
    scale[2 * i - 1] = std::sqrt(nodeval(p + i, 2));
  }
  for (int k = 1; k <= p; ++k)
    for (int c = 1; c <= s; ++c) {
      vcov(k, c) = 0.0;
      for (int j = 1; j <= n; ++j) vcov(k, c) = vcov(k, c) + z(j, k) * comp(j, c);
    }
  for (int c = 1; c <= s; ++c)
    for (int k = 1; k <= p; ++k) vcov(k, c) = vcov(k, c) / double(n);
  for (int k = 1; k <= p; ++k)
    for (int c = 1; c <= s; ++c) vload(k, c) = vcov(k, c) / scale[c - 1];
  for (int a = 1; a <= s; ++a)
    for (int b = a; b <= s; ++b) {
      double sum = 0.0;
      for (int j = 1; j <= n; ++j) sum = sum + comp(j, a) * comp(j, b);
      const double t = sum / n;
      ccov(a, b) = t;
      ccov(b, a) = t;
    }
  for (int a = 1; a <= s; ++a)
    for (int b = a; b <= s; ++b) {
      const double t = ccov(a, b) / std::sqrt(ccov(b, b) * ccov(a, a));
      ccor(a, b) = t;
      ccor(b, a) = t;
    }
  return o;
}

void expect_same(const Outputs& got, const Outputs& want) {
  EXPECT_TRUE(bits_equal(got.latent, want.latent)) << "latent";
  EXPECT_TRUE(bits_equal(got.cross, want.cross)) << "cross";
  EXPECT_TRUE(bits_equal(got.comp, want.comp)) << "comp";
  EXPECT_TRUE(bits_equal(got.vcov, want.vcov)) << "vcov";
  EXPECT_TRUE(bits_equal(got.vload, want.vload)) << "vload";
  EXPECT_TRUE(bits_equal(got.ccov, want.ccov)) << "ccov";
  EXPECT_TRUE(bits_equal(got.ccor, want.ccor)) << "ccor";
}

// Twelve merges over the thirteen wine measurements, internal nodes as first
// and as second children, coefficient pairs in several quadrants so that
// some leaves get negative weights.
Hierarchy wine_hierarchy() {
  return from_angles(13,
                     {{6, 7}, {14, 12}, {1, 13}, {3, 4}, {9, 15}, {10, 16}, {2, 8}, {11, 18},
                      {5, 17}, {20, 21}, {19, 22}, {23, 24}},
                     {0.7, -0.5, 0.9, -1.1, 0.3, 0.8, -0.6, 1.2, -0.4, 0.75, -0.9, 0.6});
}

// Four variables merged as an identity correlation matrix would merge them:
// coefficients (0, 1) every time, so leaves 1 to 3 weigh nothing and nodes 5
// and 6 have weight zero.
Hierarchy weightless_hierarchy() {
  return Hierarchy{4, {{1, 2}, {3, 5}, {6, 4}}, {{0.0, 1.0}, {0.0, 1.0}, {0.0, 1.0}}};
}

double column_value(const std::vector<double>& v, std::int32_t rows, int i, int j) {
  return v[(i - 1) + (j - 1) * std::size_t(rows)];
}

// ---------------------------------------------------------------------------

TEST(Varrep, FollowsTheStatedOrderToTheBit) {
  const Table t = wine();
  ASSERT_EQ(t.n, 178);
  struct Case {
    const char* name;
    Hierarchy h;
  };
  const std::vector<Case> cases = {
      {"wine, twelve merges", wine_hierarchy()},
      {"one variable", from_angles(1, {}, {})},
      {"two variables, negative second coefficient", from_angles(2, {{1, 2}}, {-0.4})},
      {"three variables, newer node first", from_angles(3, {{2, 3}, {4, 1}}, {0.2, -1.3})},
      {"zero node weights", weightless_hierarchy()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Problem q = problem(t, c.h);
    expect_same(call(q), reference(q));
  }
}

TEST(Varrep, LatentVariablesAreNormalisedWeightedSumsOfTheirLeaves) {
  const Table t = wine();
  const Hierarchy h = wine_hierarchy();
  const Problem q = problem(t, h);
  const Outputs o = call(q);
  const std::int32_t p = q.p, r = q.r();
  bool some_negative = false;
  for (std::int32_t k = 1; k <= p; ++k) some_negative |= q.weight[k - 1] < 0.0;
  ASSERT_TRUE(some_negative) << "the fixture should reverse some leaves";
  for (std::int32_t l = p + 1; l <= r; ++l) {
    const auto leaves = leaves_under(h, l);
    double norm2 = 0.0;
    for (std::int32_t k : leaves) norm2 += q.weight[k - 1] * q.weight[k - 1];
    for (int j = 1; j <= q.n; ++j) {
      double sum = 0.0;
      for (std::int32_t k : leaves) sum += q.weight[k - 1] * column_value(t.z, t.n, j, k);
      EXPECT_NEAR(column_value(o.latent, q.n, j, l), sum / std::sqrt(norm2), 1e-12)
          << "node " << l << " row " << j;
    }
  }
}

TEST(Varrep, CrossProductsOfLeavesAreNTimesTheCorrelations) {
  const Table t = wine();
  const Problem q = problem(t, wine_hierarchy());
  const Outputs o = call(q);
  const std::int32_t p = q.p, r = q.r();
  for (int a = 1; a <= p; ++a)
    for (int b = 1; b <= p; ++b)
      EXPECT_NEAR(o.cross[(a - 1) + (b - 1) * r], q.n * t.cor[(a - 1) + (b - 1) * p], 1e-10)
          << a << "," << b;
  for (int a = 1; a <= r; ++a)
    for (int b = 1; b < a; ++b)
      EXPECT_TRUE(mvtest::same_bits(o.cross[(a - 1) + (b - 1) * r], o.cross[(b - 1) + (a - 1) * r]));
}

TEST(Varrep, LeafColumnsComeBackBitForBit) {
  // Every kind of leaf weight at once, and leaf values that only survive a
  // reversal bit for bit if it is a pure sign flip: signed zeros, a
  // subnormal, infinities and NaN with a payload.
  const std::uint64_t payload_bits = 0x7ff8000000abcdefULL;
  double payload;
  std::memcpy(&payload, &payload_bits, sizeof payload);
  const std::int32_t n = 6, p = 5;
  Problem q;
  q.n = n;
  q.p = p;
  q.merge = {1, 3, 5, 6, 2, 4, 7, 8};
  q.nodeval = {1.5, 1.25, 1.125, 1.0625, 0.5, 0.75, 0.875, 0.9375};
  // Column 1: negative, zero, negative zero, NaN and positive leaf weights.
  q.weight = {-0.5, 0.0, -0.0, kNaN, 0.25, 0, 0, 0, 0, 0.25, 0.5, 0.125, 0.0625, 0.25, 0.5, 0.75, 1.0, 1.0};
  q.latent.assign(n * q.r(), kNaN);
  const double values[] = {0.0, -0.0, 4.9e-324, -std::numeric_limits<double>::infinity(), payload, 1.25};
  for (int k = 0; k < p; ++k)
    for (int j = 0; j < n; ++j) q.latent[j + k * n] = values[(j + k) % n] * (k % 2 == 0 ? 1.0 : -3.0);
  const Outputs o = call(q);
  for (int i = 0; i < n * p; ++i)
    EXPECT_EQ(mvtest::bits_of(o.latent[i]), mvtest::bits_of(q.latent[i])) << "element " << i;
}

TEST(Varrep, OnlyANegativeLeafWeightReversesItsVariable) {
  const Table t = wine();
  for (double leaf2 : {-0.6, -1e-300, -0.0, 0.0, kNaN, 0.6}) {
    SCOPED_TRACE(leaf2);
    Problem q = problem(t, from_angles(2, {{1, 2}}, {0.5}));
    q.weight[1] = leaf2;  // only its sign is read; column 2 stays as it was
    const Outputs o = call(q);
    const double w1 = std::sqrt(q.weight[3] / q.weight[5]);
    const double w2 = std::sqrt(q.weight[4] / q.weight[5]);
    const double sign = leaf2 < 0.0 ? -1.0 : 1.0;
    for (int j = 1; j <= q.n; ++j) {
      const double z1 = column_value(t.z, t.n, j, 1), z2 = sign * column_value(t.z, t.n, j, 2);
      ASSERT_TRUE(mvtest::same_bits(column_value(o.latent, q.n, j, 3), z1 * w1 + z2 * w2)) << j;
      ASSERT_TRUE(mvtest::same_bits(column_value(o.comp, q.n, j, 2), z1 * w2 - z2 * w1)) << j;
      ASSERT_TRUE(mvtest::same_bits(column_value(o.comp, q.n, j, 1), column_value(o.latent, q.n, j, 3)));
    }
  }
}

TEST(Varrep, OneVariableWritesOnlyItsCrossProduct) {
  const Table t = wine();
  Problem q = problem(t, from_angles(1, {}, {}));
  q.weight[0] = -1.0;  // reversed and restored
  const Outputs o = call(q);
  EXPECT_TRUE(bits_equal(o.latent, q.latent));
  ASSERT_EQ(o.cross.size(), 1u);
  EXPECT_NEAR(o.cross[0], q.n, 1e-9);  // the standardisation itself rounds
  double sum = 0.0;
  for (int j = 0; j < q.n; ++j) sum = sum + q.latent[j] * q.latent[j];
  EXPECT_EQ(o.cross[0], sum);
  EXPECT_TRUE(o.comp.empty() && o.vcov.empty() && o.ccov.empty());
}

TEST(Varrep, TwoVariablesGiveTwoComponentsWithUnitCorrelationDiagonal) {
  const Table t = wine();
  const Problem q = problem(t, from_angles(2, {{1, 2}}, {-0.4}));
  const Outputs o = call(q);
  ASSERT_EQ(o.ccor.size(), 4u);
  EXPECT_EQ(o.ccor[0], 1.0);
  EXPECT_EQ(o.ccor[3], 1.0);
  EXPECT_EQ(o.ccor[1], o.ccor[2]);
  EXPECT_EQ(o.ccov[1], o.ccov[2]);
  EXPECT_LT(std::fabs(o.ccor[1]), 1.0);
  // vcov and vload as their definitions say, from the component matrix.
  for (int k = 1; k <= 2; ++k)
    for (int c = 1; c <= 2; ++c) {
      double sum = 0.0;
      for (int j = 1; j <= q.n; ++j) sum = sum + column_value(t.z, t.n, j, k) * column_value(o.comp, q.n, j, c);
      const double v = sum / q.n;
      EXPECT_EQ(o.vcov[(k - 1) + (c - 1) * 2], v);
      EXPECT_EQ(o.vload[(k - 1) + (c - 1) * 2], v / std::sqrt(q.nodeval[c - 1]));
    }
}

TEST(Varrep, ComponentCorrelationsHaveAUnitDiagonal) {
  const Table t = wine();
  const Problem q = problem(t, wine_hierarchy());
  const Outputs o = call(q);
  const std::int32_t s = q.s();
  for (int a = 1; a <= s; ++a) {
    EXPECT_GT(o.ccov[(a - 1) * (s + 1)], 0.0) << a;
    EXPECT_EQ(o.ccor[(a - 1) * (s + 1)], 1.0) << a;
    for (int b = 1; b <= s; ++b) {
      EXPECT_TRUE(mvtest::same_bits(o.ccor[(a - 1) + (b - 1) * s], o.ccor[(b - 1) + (a - 1) * s]));
      EXPECT_LE(std::fabs(o.ccor[(a - 1) + (b - 1) * s]), 1.0 + 1e-12);
    }
  }
}

TEST(Varrep, ZeroNodeWeightSpoilsThatNodeAndItsAncestorsOnly) {
  // Five variables: node 6 = (1, 2), node 7 = (3, 4), node 8 = (6, 5),
  // node 9 = (8, 7). Node 6 is given weight zero, so its mixing weights are
  // infinite, and its parent then mixes it with weight zero: NaN above it.
  const Table t = wine();
  const Hierarchy h = from_angles(5, {{1, 2}, {3, 4}, {6, 5}, {8, 7}}, {0.3, 0.4, 0.5, 0.6});
  Problem q = problem(t, h);
  q.weight[q.r() + 6 - 1] = 0.0;
  const Outputs o = call(q);
  expect_same(o, reference(q));
  const auto spoiled = [](int node) { return node == 6 || node == 8 || node == 9; };
  for (int l = 6; l <= 9; ++l) {
    for (int j = 1; j <= q.n; ++j) {
      EXPECT_EQ(std::isfinite(column_value(o.latent, q.n, j, l)), !spoiled(l)) << l << "," << j;
      EXPECT_EQ(std::isfinite(column_value(o.comp, q.n, j, 2 * (l - 5))), !spoiled(l)) << l;
    }
  }
  for (int a = 1; a <= 9; ++a)
    for (int b = 1; b <= 9; ++b)
      EXPECT_EQ(std::isfinite(o.cross[(a - 1) + (b - 1) * 9]), !spoiled(a) && !spoiled(b)) << a << "," << b;

  // Identity-like merges: every node weight below the root is zero, 0/0
  // spreads NaN into every latent variable and contrast.
  const Problem w = problem(t, weightless_hierarchy());
  ASSERT_EQ(w.weight[w.r() + 4], 0.0);
  const Outputs ow = call(w);
  for (int j = 1; j <= w.n; ++j)
    for (int l = 5; l <= 7; ++l) EXPECT_TRUE(std::isnan(column_value(ow.latent, w.n, j, l)));
  for (double c : ow.comp) EXPECT_TRUE(std::isnan(c));
}

TEST(Varrep, CancellingContrastGivesNaNRowAndColumnOfCorrelations) {
  // Leaves 1 and 2 are the same variable merged with equal weights: the
  // contrast of node 4 (component 2) is exactly zero.
  Table t = wine();
  for (int j = 0; j < t.n; ++j) t.z[j + t.n] = t.z[j];
  const double half = std::sqrt(0.5);
  const Hierarchy h{3, {{1, 2}, {4, 3}}, {{half, half}, {0.8, 0.6}}};
  const Problem q = problem(t, h);
  ASSERT_EQ(q.weight[5 + 0], q.weight[5 + 1]);
  const Outputs o = call(q);
  expect_same(o, reference(q));
  const int s = q.s();
  for (int j = 1; j <= q.n; ++j) EXPECT_EQ(column_value(o.comp, q.n, j, 2), 0.0);
  EXPECT_EQ(o.ccov[1 + 1 * s], 0.0);
  for (int a = 1; a <= s; ++a)
    for (int b = 1; b <= s; ++b) {
      const double v = o.ccor[(a - 1) + (b - 1) * s];
      if (a == 2 || b == 2) {
        EXPECT_TRUE(std::isnan(v)) << a << "," << b;
      } else {
        EXPECT_TRUE(std::isfinite(v)) << a << "," << b;
        if (a == b) {
          EXPECT_EQ(v, 1.0);
        }
      }
    }
}

TEST(Varrep, EigenvaluesOnlyScaleTheLoadings) {
  // A zero eigenvalue makes its loading column infinite (or NaN where the
  // covariance is zero), a negative one NaN; vcov itself is unaffected.
  const Table t = wine();
  Problem q = problem(t, from_angles(3, {{1, 2}, {4, 3}}, {0.4, -0.7}));
  const Outputs before = call(q);
  q.nodeval[1] = 0.0;   // node 5, column 1: component 3
  q.nodeval[2] = -0.5;  // node 4, column 2: component 2
  const Outputs o = call(q);
  expect_same(o, reference(q));
  EXPECT_TRUE(bits_equal(o.vcov, before.vcov));
  for (int k = 1; k <= 3; ++k) {
    EXPECT_TRUE(std::isinf(o.vload[(k - 1) + 2 * 3])) << k;
    EXPECT_TRUE(std::isnan(o.vload[(k - 1) + 1 * 3])) << k;
    EXPECT_TRUE(std::isfinite(o.vload[(k - 1) + 0 * 3])) << k;
  }
}

TEST(Varrep, RefusedCallsWriteNothing) {
  const Table t = wine();
  const Problem good = problem(t, from_angles(3, {{1, 2}, {4, 3}}, {0.4, -0.7}));
  const Outputs nothing = untouched(good);
  struct Case {
    const char* name;
    Shape shape;
    std::vector<std::int32_t> merge;
  };
  const Shape ok{good.n, 3, 5, 4};
  const std::vector<std::int32_t> m = good.merge;  // {1, 4, 2, 3}
  const std::vector<Case> cases = {
      {"no observations", {0, 3, 5, 4}, m},
      {"negative observations", {-4, 3, 5, 4}, m},
      {"no variables", {good.n, 0, -1, -2}, m},
      {"negative variables", {good.n, -2, -5, -6}, m},
      {"r one short", {good.n, 3, 4, 4}, m},
      {"r one over", {good.n, 3, 6, 4}, m},
      {"s one short", {good.n, 3, 5, 3}, m},
      {"s one over", {good.n, 3, 5, 5}, m},
      {"child zero", ok, {0, 4, 2, 3}},
      {"negative child", ok, {1, 4, -2, 3}},
      {"node as its own child", ok, {1, 4, 2, 5}},
      {"child made later", ok, {1, 4, 5, 3}},
      {"child beyond the root", ok, {1, 4, 2, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Problem q = good;
    q.merge = c.merge;
    expect_same(call(q, c.shape), nothing);
  }
  // The unchanged problem is accepted, so every case above differs by one fault.
  const Outputs accepted = call(good, ok);
  EXPECT_FALSE(bits_equal(accepted.cross, nothing.cross));
}

}  // namespace
