#include "pca/qualvar.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <random>
#include <vector>

#include "frame/views.hpp"
#include "mirvoldane.h"
#include "pca/nipals_literal.hpp"
#include "pca/quality_plan.hpp"
#include "support/labels.hpp"
#include "support/paths.hpp"
#include "support/support.hpp"

namespace {

using mvtest::bits_equal;

constexpr double kEps = 1e-24;
constexpr int kMaxiter = 100000;

// Membership matrix (p x 2p-1) built by hand: leaf v holds itself, internal
// node p+i holds clusters[i-1], with sides 1 and 2 alternating.
std::vector<std::int32_t> membership(int p, const std::vector<std::vector<int>>& clusters) {
  std::vector<std::int32_t> m(static_cast<std::size_t>(p) * (2 * p - 1), 0);
  for (int v = 1; v <= p; ++v) m[(v - 1) + static_cast<std::size_t>(v - 1) * p] = 1;
  for (std::size_t i = 0; i < clusters.size(); ++i)
    for (std::size_t t = 0; t < clusters[i].size(); ++t)
      m[(clusters[i][t] - 1) + (p + i) * static_cast<std::size_t>(p)] = 1 + static_cast<int>(t % 2);
  return m;
}

// The membership matrix of clusters of consecutive variables, wrapping
// round past p: node p+i holds the size(i) variables from start(i) + 1 on.
template <class Start, class Size>
std::vector<std::int32_t> wrapped_runs(int p, Start start, Size size) {
  std::vector<std::vector<int>> clusters;
  for (int i = 1; i <= p - 1; ++i) {
    std::vector<int> c;
    for (int t = 0; t < size(i); ++t) c.push_back((start(i) + t) % p + 1);
    std::sort(c.begin(), c.end());
    clusters.push_back(c);
  }
  return membership(p, clusters);
}

// Calls qualvar_ and checks that cor and member come back untouched and
// that nothing is written past qual(p-1).
std::vector<double> quality(int p, const std::vector<double>& cor,
                            const std::vector<std::int32_t>& member, double eps = kEps,
                            int maxiter = kMaxiter) {
  std::vector<double> c = cor;
  std::vector<std::int32_t> m = member;
  std::vector<double> q(static_cast<std::size_t>(std::max(p - 1, 0)) + 1, -5.0);
  std::int32_t pp = p, r = 2 * p - 1, it = maxiter;
  qualvar_(&pp, &r, c.data(), m.data(), &eps, &it, q.data());
  EXPECT_TRUE(bits_equal(c, cor)) << "cor modified";
  EXPECT_EQ(m, member) << "member modified";
  EXPECT_EQ(q.back(), -5.0) << "written past qual(p-1)";
  q.pop_back();
  return q;
}

TEST(Qualvar, TwoVariablesGiveOnePlusTheirAbsoluteCorrelation) {
  for (double c : {0.0, 0.3, -0.7, 0.999, 1.0, -1.0}) {
    const std::vector<double> cor = {1, c, c, 1};
    const std::vector<double> q = quality(2, cor, membership(2, {{1, 2}}));
    ASSERT_EQ(q.size(), 1u);
    EXPECT_NEAR(q[0], 1.0 + std::fabs(c), 1e-12) << "c=" << c;
  }
}

TEST(Qualvar, UncorrelatedClustersGiveOnePerfectlyCorrelatedGiveTheirSize) {
  // Variables 1, 3, 5 are mutually uncorrelated; 2, 4, 6 are perfectly
  // correlated (4 with the opposite sign); every cross correlation is 0.3,
  // which the masks must remove.
  const int p = 6;
  mvtest::ColMajor cor(p, p, 0.3);
  const int sign[] = {0, 1, 1, 1, -1, 1, 1};
  for (int a = 1; a <= p; ++a) {
    cor(a, a) = 1.0;
    for (int b = 1; b <= p; ++b) {
      if (a != b && a % 2 == 1 && b % 2 == 1) cor(a, b) = 0.0;
      if (a % 2 == 0 && b % 2 == 0) cor(a, b) = sign[a] * sign[b];
    }
  }
  const std::vector<double> q =
      quality(p, cor.v, membership(p, {{1, 3}, {2, 4}, {1, 3, 5}, {2, 4, 6}, {4, 6}}));
  const double want[] = {1.0, 2.0, 1.0, 3.0, 2.0};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(q[i], want[i], 1e-12) << "node " << p + 1 + i;
}

TEST(Qualvar, TridiagonalClustersGiveTheirClosedFormAndTheRootTheWholeMatrix) {
  // cor(a, a) = 1, cor(a, a +- 1) = rho: a cluster of m consecutive variables
  // has largest eigenvalue 1 + 2 rho cos(pi / (m + 1)); {2, 4} is uncorrelated.
  const int p = 6;
  const double rho = 0.4, pi = std::acos(-1.0);
  mvtest::ColMajor cor(p, p);
  for (int a = 1; a <= p; ++a) {
    cor(a, a) = 1.0;
    if (a > 1) cor(a, a - 1) = cor(a - 1, a) = rho;
  }
  auto top = [&](int m) { return 1.0 + 2.0 * rho * std::cos(pi / (m + 1)); };
  const std::vector<double> q = quality(
      p, cor.v, membership(p, {{1, 2}, {2, 4}, {3, 4, 5, 6}, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 6}}));
  const double want[] = {top(2), 1.0, top(4), top(5), top(6)};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(q[i], want[i], 1e-12) << "node " << p + 1 + i;
}

TEST(Qualvar, MaskUsesTheWrappingProductOfTheEntries) {
  const double c = 0.6;
  const std::vector<double> cor = {1, c, c, 1};
  // 65536 * 65536 wraps to 0: entry (1,1) is masked, (1,2) and (2,1) stay,
  // leaving [0 c; c 1], whose largest eigenvalue is (1 + sqrt(1 + 4c^2)) / 2.
  std::vector<std::int32_t> m = membership(2, {{1, 2}});
  m[4] = 65536;
  EXPECT_NEAR(quality(2, cor, m)[0], (1.0 + std::sqrt(1.0 + 4.0 * c * c)) / 2.0, 1e-12);
  // Both entries 65536: everything masked, so NaN.
  m[5] = 65536;
  EXPECT_TRUE(std::isnan(quality(2, cor, m)[0]));
  // Sides other than 1 and 2 whose products do not wrap count as members.
  m[4] = -3;
  m[5] = 32768;
  EXPECT_NEAR(quality(2, cor, m)[0], 1.0 + c, 1e-12);
}

TEST(Qualvar, NodeWithoutMembersGivesNaN) {
  const std::vector<double> cor = {1, 0.5, 0.2, 0.5, 1, 0.1, 0.2, 0.1, 1};
  const std::vector<double> q = quality(3, cor, membership(3, {{}, {1, 3}}));
  EXPECT_TRUE(std::isnan(q[0]));
  EXPECT_NEAR(q[1], 1.2, 1e-12);
}

TEST(Qualvar, AtMostOneVariableWritesNothing) {
  for (int p : {1, 0, -3}) {
    std::vector<double> cor = {1.0}, qual = {-5.0, -5.0};
    std::vector<std::int32_t> member = {1};
    std::int32_t pp = p, r = 2 * p - 1, it = 10;
    double eps = 1e-6;
    qualvar_(&pp, &r, cor.data(), member.data(), &eps, &it, qual.data());
    EXPECT_EQ(qual, (std::vector<double>{-5.0, -5.0})) << "p=" << p;
  }
}

MV_LABELLED_TEST(Qualvar, ScratchSizeIsCheckedBeforeAnythingIsAllocated, "no_valgrind") {
  // p * p above 2^61 - 1 is the size-overflow error, whatever the arrays.
  double cor = 1.0, qual = 0.0, eps = 0.1;
  std::int32_t member = 1, it = 5, p = std::numeric_limits<std::int32_t>::max(), r = 1;
  EXPECT_EXIT(qualvar_(&p, &r, &cor, &member, &eps, &it, &qual), ::testing::ExitedWithCode(2),
              "Integer overflow when calculating the amount of memory to allocate");
#if !defined(MV_SANITIZED_BUILD)  // the sanitizer's allocator reports huge requests itself
  // p = 2^30 passes the check (2^60 elements) but 2^63 bytes cannot be had.
  p = 1 << 30;
  EXPECT_EXIT(qualvar_(&p, &r, &cor, &member, &eps, &it, &qual), ::testing::ExitedWithCode(1),
              "Allocation would exceed memory limit");
#endif
}

// The internal quality with `plan`, eps 1e-13, into a fresh result.
std::vector<double> run_plan(int p, const std::vector<double>& cor,
                             const std::vector<std::int32_t>& member, int maxiter,
                             const mv::pca::QualityPlan& plan) {
  std::vector<double> got(static_cast<std::size_t>(p - 1), -5.0);
  mv::pca::qualvar(p, 2 * p - 1, cor.data(), member.data(), 1e-13, maxiter, got.data(), plan);
  return got;
}

// Correlation matrix of a random table, computed here.
std::vector<double> correlation(int p, std::uint32_t seed) {
  const int n = 3 * p + 5;
  mvtest::ColMajor x = mvtest::correlated_table(n, p, seed);
  std::vector<double> cor(static_cast<std::size_t>(p) * p);
  std::vector<double> mean(p, 0.0), sd(p, 0.0);
  for (int j = 1; j <= p; ++j) {
    for (int i = 1; i <= n; ++i) mean[j - 1] += x(i, j) / n;
    for (int i = 1; i <= n; ++i) sd[j - 1] += (x(i, j) - mean[j - 1]) * (x(i, j) - mean[j - 1]);
    sd[j - 1] = std::sqrt(sd[j - 1]);
  }
  for (int a = 1; a <= p; ++a)
    for (int b = 1; b <= p; ++b) {
      double s = 0;
      for (int i = 1; i <= n; ++i) s += (x(i, a) - mean[a - 1]) * (x(i, b) - mean[b - 1]);
      cor[(a - 1) + static_cast<std::size_t>(b - 1) * p] =
          a == b ? 1.0 : s / (sd[a - 1] * sd[b - 1]);
    }
  mvtest::mirror_upper(cor, p);
  return cor;
}

// Entries of a moderate but wide range (no overflow in any product or sum of
// squares, plenty of underflow), with +-0.
std::vector<double> wide_finite(std::size_t count, std::uint32_t seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> mant(1.0, 2.0);
  std::uniform_int_distribution<int> expo(-520, 240), pick(0, 9);
  std::vector<double> out(count);
  for (auto& x : out) {
    const double sign = (gen() & 1u) ? -1.0 : 1.0;
    x = pick(gen) == 0 ? sign * 0.0 : sign * std::ldexp(mant(gen), expo(gen));
  }
  return out;
}

TEST(Qualvar, MatchesTheLiteralMaskAndIterationToTheBit) {
  // Random memberships (including empty clusters and entries whose products
  // wrap to zero) over correlation matrices and over awkward matrices with
  // zeros, subnormals, underflow, overflow, infinities and NaN, symmetric or
  // not. The result must be the square root of the lambda of the literal
  // iteration on the literal masked matrix, bit for bit.
  const std::int32_t odd_sides[] = {65536, 3 << 15, 1 << 17, -65536, 1 << 30, 7, -1};
  for (int p : {2, 3, 5, 9, 17}) {
    for (int flavour = 0; flavour < 5; ++flavour) {
      const std::uint32_t seed = 900u + static_cast<std::uint32_t>(p * 10 + flavour);
      std::mt19937_64 gen(seed);
      const std::size_t pp = static_cast<std::size_t>(p) * p;
      std::vector<double> cor;
      switch (flavour) {
        case 0:
          cor = correlation(p, seed);
          break;
        case 1:
          cor = wide_finite(pp, seed);
          break;
        case 2:
          cor = mvtest::awkward_values(pp, seed, false);
          break;
        default:
          cor = mvtest::awkward_values(pp, seed, true);
          break;
      }
      if (flavour != 4) mvtest::mirror_upper(cor, p);

      std::vector<std::int32_t> member(pp * 2 - p, 0);
      for (int i = 1; i <= p - 1; ++i) {
        const int kind = static_cast<int>(gen() % 8);
        for (int v = 0; v < p; ++v) {
          std::int32_t& e = member[v + static_cast<std::size_t>(p + i - 1) * p];
          if (kind == 0) continue;  // no member at all
          if (gen() % 3 == 0) continue;
          e = 1 + static_cast<std::int32_t>(gen() % 2);
          if (kind == 1 && gen() % 2 == 0) e = odd_sides[gen() % 7];
        }
      }
      for (int maxiter : {0, 1, 3, 60}) {
        for (double eps : {1e-10, -1.0}) {
          SCOPED_TRACE(::testing::Message() << "p=" << p << " flavour=" << flavour
                                            << " maxiter=" << maxiter << " eps=" << eps);
          EXPECT_TRUE(bits_equal(quality(p, cor, member, eps, maxiter),
                                 pcatest::qualvar_literal(p, cor, member, eps, maxiter)));
        }
      }
    }
  }
}

TEST(Qualvar, NestedHierarchyOfAWiderTableMatchesTheLiteralIteration) {
  // p = 40 with nested clusters of every size, run to convergence.
  const int p = 40;
  const std::vector<double> cor = correlation(p, 4242u);
  const std::vector<std::int32_t> member = wrapped_runs(
      p, [](int i) { return i * 7; }, [](int i) { return i + 1; });
  EXPECT_TRUE(bits_equal(quality(p, cor, member, 1e-14, 2000),
                         pcatest::qualvar_literal(p, cor, member, 1e-14, 2000)));
}

// Nodes run on several threads when allowed: the same bits as the literal
// iteration for every thread count, with clusters of every size and nodes
// that fall back to the full masked matrix (empty and wrapping masks).
MV_LABELLED_TEST(Qualvar, SameBitsForEveryThreadCount, "threads") {
  const int p = 60;
  const std::vector<double> cor = correlation(p, 777u);
  std::vector<std::int32_t> member = wrapped_runs(
      p, [](int i) { return i * 11 - 1; }, [](int i) { return i + 1; });
  std::fill(member.begin() + static_cast<std::size_t>(p) * (p + 2),
            member.begin() + static_cast<std::size_t>(p) * (p + 3), 0);  // node p+3: no member
  member[static_cast<std::size_t>(p) * (p + 6)] = 65536;                 // node p+7 wraps
  member[static_cast<std::size_t>(p) * (p + 6) + 1] = 65536;
  const std::vector<double> want = pcatest::qualvar_literal(p, cor, member, 1e-14, 3000);
  for (const int threads : mvtest::kThreadCounts) {
    mvtest::ScopedThreadCount scoped(threads);
    EXPECT_TRUE(bits_equal(quality(p, cor, member, 1e-14, 3000), want)) << threads << " threads";
  }
}

// r is documented as not read: a null address must do, with the same result.
TEST(Qualvar, DoesNotReadR) {
  const int p = 12;
  const std::vector<double> cor = correlation(p, 31u);
  const std::vector<std::int32_t> member = wrapped_runs(
      p, [](int) { return 0; }, [](int i) { return i + 1; });
  const std::vector<double> want = quality(p, cor, member);
  std::vector<double> got(p - 1, -5.0);
  std::int32_t pp = p, it = kMaxiter;
  double eps = kEps;
  qualvar_(&pp, nullptr, cor.data(), member.data(), &eps, &it, got.data());
  EXPECT_TRUE(bits_equal(got, want));
}

// Every cluster from a given size up runs on the packed lower triangle of its
// block when cor is its own transpose. With the size lowered so that small
// inputs reach that path (the root, cor itself, included), the result must
// still be the literal mask and iteration to the bit: on every SIMD path and
// thread count, for correlation matrices and awkward symmetric ones, and for
// a matrix that is not symmetric (which must not take the path).
MV_LABELLED_TEST(Qualvar, PackedTriangleMatchesTheLiteralOnEveryPathAndEveryThreadCount, "threads") {
  for (int p : {3, 17, 40}) {
    for (int flavour = 0; flavour < 3; ++flavour) {
      const std::uint32_t seed = 5150u + static_cast<std::uint32_t>(p * 10 + flavour);
      const std::size_t pp = static_cast<std::size_t>(p) * p;
      std::vector<double> cor = flavour == 0 ? correlation(p, seed) : wide_finite(pp, seed);
      if (flavour != 2) mvtest::mirror_upper(cor, p);
      // Nested clusters of every size, the root among them, and one node
      // whose mask wraps (full masked matrix).
      std::vector<std::int32_t> member = wrapped_runs(
          p, [](int i) { return i * 5; }, [](int i) { return i + 1; });
      if (p > 3) member[static_cast<std::size_t>(p) * (p + 1)] = 65536;
      const int maxiter = flavour == 0 ? 500 : 40;
      const std::vector<double> want = pcatest::qualvar_literal(p, cor, member, 1e-13, maxiter);
      mvtest::on_every_path_and_thread_count([&](const char* isa, int threads) {
        for (const mv::idx from : {mv::idx{1}, mv::idx{17}}) {
          const std::vector<double> got = run_plan(p, cor, member, maxiter, {.packed_from = from});
          EXPECT_TRUE(bits_equal(got, want))
              << "p=" << p << " flavour=" << flavour << " isa=" << isa << " threads=" << threads
              << " packed from " << from;
        }
      });
    }
  }
}

// At the size where the entry point itself packs: the same bits as the same
// routine with packing switched off.
TEST(Qualvar, EntryPointPacksLargeClustersWithoutChangingABit) {
  const int p = static_cast<int>(mv::pca::qualvar_packed_from) + 21;
  const std::vector<double> cor = correlation(p, 2024u);
  const std::vector<std::int32_t> member = wrapped_runs(
      p, [](int i) { return i * 13; },
      [p](int i) { return i < p - 8 ? 2 + i % 5 : p - (p - 1 - i) * 3; });  // a few large, the root
  std::vector<double> want(static_cast<std::size_t>(p - 1));
  mv::pca::qualvar(p, 2 * p - 1, cor.data(), member.data(), 1e-12, 200, want.data(),
                   {.packed_from = mv::idx{1} << 40});
  EXPECT_TRUE(bits_equal(quality(p, cor, member, 1e-12, 200), want));
}


// A random binary hierarchy of p variables (some merges chain onto the
// largest cluster, some join two random ones), as a Membership matrix:
// node p+i holds its first child's variables as side 1, its second's as 2.
// The Membership matrix of a random hierarchy; its child lists go to first
// and second (node c > p at c - 1) when they are given.
std::vector<std::int32_t> random_hierarchy(int p, std::uint32_t seed,
                                           std::vector<std::int32_t>* first = nullptr,
                                           std::vector<std::int32_t>* second = nullptr) {
  if (first != nullptr) first->assign(static_cast<std::size_t>(2 * p - 1), 0);
  if (second != nullptr) second->assign(static_cast<std::size_t>(2 * p - 1), 0);
  std::mt19937_64 gen(seed);
  std::vector<std::int32_t> m(static_cast<std::size_t>(p) * (2 * p - 1), 0);
  for (int v = 1; v <= p; ++v) m[(v - 1) + static_cast<std::size_t>(v - 1) * p] = 1;
  std::vector<int> roots(p), sizes(2 * p, 1);
  for (int v = 0; v < p; ++v) roots[v] = v + 1;
  for (int i = 1; i < p; ++i) {
    std::size_t a = gen() % roots.size(), b = gen() % (roots.size() - 1);
    if (b >= a) ++b;
    if (gen() % 2 == 0) {  // chain: the largest cluster takes another
      a = static_cast<std::size_t>(std::max_element(roots.begin(), roots.end(),
                                                    [&](int x, int y) { return sizes[x] < sizes[y]; }) -
                                   roots.begin());
      b = (a + 1 + gen() % (roots.size() - 1)) % roots.size();
    }
    const int node = p + i;
    for (int side = 0; side < 2; ++side) {
      const int child = roots[side == 0 ? a : b];
      for (int k = 0; k < p; ++k)
        if (m[k + static_cast<std::size_t>(child - 1) * p] != 0)
          m[k + static_cast<std::size_t>(node - 1) * p] = side + 1;
    }
    sizes[node] = sizes[roots[a]] + sizes[roots[b]];
    if (first != nullptr) (*first)[static_cast<std::size_t>(node - 1)] = roots[a];
    if (second != nullptr) (*second)[static_cast<std::size_t>(node - 1)] = roots[b];
    roots[a] = node;
    roots.erase(roots.begin() + static_cast<std::ptrdiff_t>(b));
  }
  return m;
}

// A p x p matrix equal to its transpose bit for bit: a correlation matrix
// (flavour 0), wide finite data with -0 and underflow (1), or data with
// infinities and NaN (2).
std::vector<double> symmetric_flavour(int p, std::uint32_t seed, int flavour) {
  const std::size_t pp = static_cast<std::size_t>(p) * p;
  std::vector<double> cor = flavour == 0   ? correlation(p, seed)
                            : flavour == 1 ? wide_finite(pp, seed)
                                           : mvtest::awkward_values(pp, seed, true);
  mvtest::mirror_upper(cor, p);
  return cor;
}

// Every flavour of symmetric_flavour at every p, each with a random
// hierarchy: f(p, flavour, cor, member, first, second), member its
// Membership matrix and first, second its child lists, every case from
// its own seed (base + 10 p + flavour).
template <class F>
void for_each_random_case(std::initializer_list<int> sizes, std::uint32_t base, F&& f) {
  for (const int p : sizes) {
    for (int flavour = 0; flavour < 3; ++flavour) {
      const std::uint32_t seed = base + static_cast<std::uint32_t>(p * 10 + flavour);
      const std::vector<double> cor = symmetric_flavour(p, seed, flavour);
      std::vector<std::int32_t> first, second;
      std::vector<std::int32_t> member = random_hierarchy(p, seed, &first, &second);
      f(p, flavour, cor, member, first, second);
    }
  }
}

// Large clusters run together with their children and grandchildren over one
// triangle. With the sizes lowered so that small hierarchies form such
// groups, every node must still get the literal mask and iteration's bits:
// every level count, with runs left going after the head stops passed on to
// their own blocks (detach share 2) or kept in the pass to the end (0), on
// every SIMD path and thread count; on correlation matrices, on wide data
// with -0 and underflow, and on data with infinities and NaN (runs that
// fail the finite checks, redone on the full masked matrix); with a node
// whose mask wraps in the head's family, so that its group must leave it out.
TEST(Qualvar, NodesRunTogetherOverTheirAncestorsTriangleWithTheLiteralBits) {
  const auto check = [](int p, int flavour, const auto& cor, auto& member, const auto&,
                        const auto&) {
    if (p > 9) {
      // Node 2p-3 (under the root, or nearly): one member's side wraps.
      std::int32_t* col = member.data() + static_cast<std::size_t>(2 * p - 4) * p;
      for (int k = 0; k < p; ++k)
        if (col[k] != 0) {
          col[k] = 65536;
          break;
        }
    }
    const int maxiter = flavour == 0 ? 400 : 30;
    const std::vector<double> want = pcatest::qualvar_literal(p, cor, member, 1e-13, maxiter);
    mvtest::on_every_path_and_thread_count([&](const char* isa, int threads) {
      for (const int levels : {2, 3, 4}) {
        for (const mv::idx from : {mv::idx{1}, mv::idx{6}}) {
          for (const double detach : {0.0, 0.5, 2.0}) {
            const std::vector<double> got = run_plan(p, cor, member, maxiter,
                                                     {.packed_from = from,
                                                      .levels = levels,
                                                      .detach_below = detach,
                                                      .group_from = from});
            EXPECT_TRUE(bits_equal(got, want))
                << "p=" << p << " flavour=" << flavour << " isa=" << isa << " threads=" << threads
                << " levels=" << levels << " from=" << from << " detach=" << detach;
          }
        }
      }
    });
  };
  for_each_random_case({9, 40, 75}, 6100u, check);
}

// Small clusters run several at a time, each step taken by every run in
// turn. Every node must still get the literal mask and iteration's bits:
// batches of several sizes, on every SIMD path and thread count, with no
// iteration, one (before any stop test) or enough to converge, on data
// whose runs leave the finite range (redone on the full masked matrix) and
// with a node whose mask wraps (never batched).
TEST(Qualvar, SmallClustersSteppingTogetherKeepTheLiteralBits) {
  const auto check = [](int p, int flavour, const auto& cor, auto& member, const auto&,
                        const auto&) {
    member[static_cast<std::size_t>(p) * (p + 1)] = 65536;  // node p+2 wraps
    for (const int maxiter : {0, 1, flavour == 0 ? 400 : 30}) {
      const std::vector<double> want = pcatest::qualvar_literal(p, cor, member, 1e-13, maxiter);
      mvtest::on_every_path_and_thread_count([&](const char* isa, int threads) {
        for (const mv::idx batch : {1, 3, 8, 16}) {
          const std::vector<double> got = run_plan(p, cor, member, maxiter,
                                                   {.packed_from = mv::idx{1} << 40,
                                                    .levels = 1,
                                                    .detach_below = 1.0,
                                                    .group_from = mv::idx{1} << 40,
                                                    .batch = batch});
          EXPECT_TRUE(bits_equal(got, want))
              << "p=" << p << " flavour=" << flavour << " maxiter=" << maxiter << " isa=" << isa
              << " threads=" << threads << " batch=" << batch;
        }
      });
    }
  };
  for_each_random_case({9, 40, 75}, 7300u, check);
}

// The whole analysis hands the quality the hierarchy's child lists, from
// which it takes the clusters' sizes and children instead of walking the
// Membership matrix. They must be what the walk finds (children in the
// order of their smallest member), and every plan must keep the literal
// bits with them: single nodes, batches and groups of every depth.
TEST(Qualvar, ChildListsGiveWhatTheMembershipWalkGives) {
  const auto check = [](int p, int flavour, const auto& cor, const auto& member, const auto& first,
                        const auto& second) {
    const mv::Mat<const std::int32_t> m(member.data(), p, 2 * p - 1);
    mv::pca::quality::Family walked(p), listed(p);
    std::vector<std::int32_t> scratch(static_cast<std::size_t>(p));
    mv::pca::quality::find_family(m, p, walked, scratch.data());
    mv::pca::quality::family_of_tree(first.data(), second.data(), p, listed, scratch.data());
    for (int i = 1; i < p; ++i) {
      EXPECT_EQ(listed.size[i - 1], walked.size[i - 1]) << "p=" << p << " node " << p + i;
      EXPECT_EQ(listed.kids[2 * (i - 1)], walked.kids[2 * (i - 1)]) << "p=" << p << " " << i;
      EXPECT_EQ(listed.kids[2 * (i - 1) + 1], walked.kids[2 * (i - 1) + 1]) << "p=" << p;
    }

    const int maxiter = flavour == 0 ? 400 : 30;
    const std::vector<double> want = pcatest::qualvar_literal(p, cor, member, 1e-13, maxiter);
    const mv::idx never = mv::idx{1} << 40;
    const mv::pca::QualityPlan plans[] = {
        {},
        {.packed_from = never, .levels = 1, .group_from = never, .batch = 1},
        {.packed_from = never, .levels = 1, .group_from = never, .batch = 8},
        {.packed_from = 1, .levels = 3, .detach_below = 0.5, .group_from = 1},
        {.packed_from = 6, .levels = 4, .detach_below = 2.0, .group_from = 6},
    };
    mvtest::on_every_path_and_thread_count([&](const char* isa, int threads) {
      for (const mv::pca::QualityPlan& plan : plans) {
        std::vector<double> got(static_cast<std::size_t>(p - 1), -5.0);
        mv::pca::qualvar(p, 2 * p - 1, cor.data(), member.data(), 1e-13, maxiter, got.data(), plan,
                         mv::pca::Children{first.data(), second.data()});
        EXPECT_TRUE(bits_equal(got, want))
            << "p=" << p << " flavour=" << flavour << " isa=" << isa << " threads=" << threads
            << " levels=" << plan.levels << " from=" << plan.packed_from << " batch=" << plan.batch;
      }
    });
  };
  for_each_random_case({3, 9, 40, 75}, 9100u, check);
}

}  // namespace
