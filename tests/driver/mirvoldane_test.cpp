#include "mirvoldane.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/analysis.hpp"
#include "support/labels.hpp"
#include "support/support.hpp"
#include "support/thread_count.hpp"

namespace {

using mvtest::Analysis;
using mvtest::ColMajor;

// Columns 2.. of the 8 x 8 Sylvester-Hadamard matrix: entries +-1, each sums
// to zero and any two are orthogonal, so their correlation matrix is exactly
// the identity.
ColMajor hadamard_columns(int count) {
  // The count may be at most 7: column index 0, the constant one, is skipped, and index 8 would
  // share no bit with the rows 0 to 7 and come out constant too.
  ColMajor h(8, count);
  // The sign is the parity of the bits that row and column index share. In column 3, row 4 has 3 &
  // 3 = 3, two bits, so +1; row 3 has 2 & 3 = 2, one bit, so -1.
  for (int j = 1; j <= count; ++j)
    for (int i = 1; i <= 8; ++i) h(i, j) = (__builtin_popcount((i - 1) & j) % 2) ? -1.0 : 1.0;
  return h;
}

// A table of 8 observations whose correlation matrix is c up to rounding:
// orthonormal centred columns times the Cholesky factor of c.
ColMajor table_with_correlation(const std::vector<std::vector<double>>& c) {
  // The matrix must be symmetric with a unit diagonal and positive definite, since the square root
  // below needs a positive pivot. Eight rows leave room for at most 7 variables.
  const int p = static_cast<int>(c.size());
  std::vector<std::vector<double>> l(p, std::vector<double>(p, 0.0));
  // Cholesky factorisation row by row, reading only the lower triangle of c. Each entry needs
  // earlier rows and the earlier entries of its own row, so the loop order matters. For a
  // correlation of 0.6 the second row becomes 0.6 and sqrt(1 - 0.36) = 0.8.
  for (int i = 0; i < p; ++i)
    for (int j = 0; j <= i; ++j) {
      double sum = c[i][j];
      for (int k = 0; k < j; ++k) sum -= l[i][k] * l[j][k];
      l[i][j] = i == j ? std::sqrt(sum) : sum / l[j][j];
    }
  ColMajor h = hadamard_columns(p);
  ColMajor x(8, p);
  for (int j = 1; j <= p; ++j)
    for (int i = 1; i <= 8; ++i) {
      // Column j mixes the first j orthogonal columns with row j of the factor, so the products of
      // two columns reproduce c. With 0.6 the second column is 0.6 h1 + 0.8 h2, which has unit
      // variance and correlation 0.6 with h1.
      double v = 0.0;
      for (int k = 1; k <= j; ++k) v += h(i, k) * l[j - 1][k - 1];
      x(i, j) = v;
    }
  return x;
}

// The nodes of a well-formed hierarchy: children below their parent, every
// node but the root used exactly once, leaf counts adding up.
void expect_well_formed(Analysis& a) {
  // Both vectors are indexed by node number, so entry 0 is unused. The leaf counts start at 1,
  // which is already right for the variables; the loop overwrites those of the internal nodes.
  std::vector<int> used(a.r + 1, 0), leaves(a.r + 1, 1);
  for (int node = a.p + 1; node <= a.r; ++node) {
    const int c1 = a.merge_at(node, 1), c2 = a.merge_at(node, 2);
    // This check must come before the counters, because it keeps the two child numbers inside the
    // vectors. A failure leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(c1 >= 1 && c1 < node && c2 >= 1 && c2 < node && c1 != c2) << node;
    ++used[c1];
    ++used[c2];
    // Nodes are visited in rising order and children have smaller numbers, so both counts are
    // final here.
    leaves[node] = leaves[c1] + leaves[c2];
    EXPECT_EQ(a.merge_at(node, 3), leaves[node]);
  }
  for (int node = 1; node < a.r; ++node) EXPECT_EQ(used[node], 1) << node;
  EXPECT_EQ(used[a.r], 0);
}

TEST(WholeAnalysis, TwoVariables) {
  // Correlation 0.6 between the two columns (up to rounding).
  ColMajor x = table_with_correlation({{1.0, 0.6}, {0.6, 1.0}});
  Analysis a(8, 2);
  a.run(x.data());
  ASSERT_EQ(a.ierr, 0);
  EXPECT_EQ(a.merge_at(3, 1), 1);
  EXPECT_EQ(a.merge_at(3, 2), 2);
  EXPECT_EQ(a.merge_at(3, 3), 2);
  // The matrix with 1 on the diagonal and 0.6 beside it has eigenvalues 1 + 0.6 and 1 - 0.6.
  EXPECT_NEAR(a.node_at(3, 1), 1.6, 1e-12);
  EXPECT_NEAR(a.node_at(3, 2), 0.4, 1e-12);
  EXPECT_NEAR(a.node_at(3, 8), 1.6, 1e-9);  // quality: 1 + |c|
  // The ratio is compared exactly because it must be the plain quotient of the two stored numbers,
  // whatever rounding they carry.
  EXPECT_EQ(a.node_at(3, 9), a.node_at(3, 1) / a.node_at(3, 8));
  EXPECT_EQ(a.leaforder, (std::vector<std::int32_t>{1, 2}));
  // Two columns of two variables, one after the other: first each variable alone as 1 and 2, then
  // both in node 3.
  EXPECT_EQ(a.part, (std::vector<std::int32_t>{1, 2, 3, 3}));
}

TEST(WholeAnalysis, UncorrelatedVariablesMergeInListOrder) {
  // Exactly the identity: every pair loses 1, and the list rules decide.
  ColMajor x = hadamard_columns(4);
  Analysis a(8, 4);
  a.run(x.data());
  ASSERT_EQ(a.ierr, 0);
  // The ties below exist only if the matrix is exactly the identity. A rounding error in one entry
  // would let that pair win and hide the order rules, so the test stops here.
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) ASSERT_EQ(a.cor_at(i, j), i == j ? 1.0 : 0.0);
  // One row per node 5 to 7: first child, second child, number of leaves. Node 6 takes 3 with the
  // new node 5, not 3 with 4, although both pairs lose the same.
  const std::vector<std::array<int, 3>> want = {{1, 2, 2}, {3, 5, 3}, {6, 4, 4}};
  for (int node = 5; node <= 7; ++node) {
    SCOPED_TRACE(node);
    EXPECT_EQ(a.merge_at(node, 1), want[node - 5][0]);
    EXPECT_EQ(a.merge_at(node, 2), want[node - 5][1]);
    EXPECT_EQ(a.merge_at(node, 3), want[node - 5][2]);
    EXPECT_EQ(a.node_at(node, 2), 1.0);
  }
  // Three merges lose 1 each, the root keeps a first eigenvalue of 1, and together they make 4,
  // the number of variables.
  EXPECT_EQ(a.tot, (std::vector<double>{3.0, 1.0, 4.0}));
}

TEST(WholeAnalysis, FiveVariableExampleThroughATable) {
  const std::vector<std::vector<double>> c = {{1, -0.3, -0.3, -0.1, 0.1},
                                              {-0.3, 1, 0.2, 0.5, 0.6},
                                              {-0.3, 0.2, 1, -0.1, -0.2},
                                              {-0.1, 0.5, -0.1, 1, 0.2},
                                              {0.1, 0.6, -0.2, 0.2, 1}};
  ColMajor x = table_with_correlation(c);
  Analysis a(8, 5);
  a.run(x.data());
  ASSERT_EQ(a.ierr, 0);
  // Node 6 joins 2 and 5, the strongest correlation at 0.6, for a loss of 1 - 0.6 = 0.4. Node 7
  // joins 1 and 3 at -0.3 for a loss of 0.7: the size of a correlation counts and not its sign.
  const int want[4][3] = {{2, 5, 2}, {1, 3, 2}, {4, 6, 3}, {7, 8, 5}};
  // At each node the two eigenvalues add up to the first eigenvalues of its children, where a
  // single variable counts 1. Node 8 has 1.8788 + 0.7212 = 1.6 + 1, and node 9 has 1.8916 + 1.2872
  // = 1.3 + 1.8788. The values have four decimals, hence the tolerance of half a unit in the last
  // one.
  const double l1[4] = {1.6, 1.3, 1.8788, 1.8916}, l2[4] = {0.4, 0.7, 0.7212, 1.2872};
  for (int node = 6; node <= 9; ++node) {
    SCOPED_TRACE(node);
    for (int col = 1; col <= 3; ++col) EXPECT_EQ(a.merge_at(node, col), want[node - 6][col - 1]);
    EXPECT_NEAR(a.node_at(node, 1), l1[node - 6], 5e-5);
    EXPECT_NEAR(a.node_at(node, 2), l2[node - 6], 5e-5);
  }
  // The losses add up: 0.4 + 0.7 + 0.7212 + 1.2872 = 3.1084. With the root's 1.8916 that makes 5,
  // the number of variables.
  EXPECT_NEAR(a.tot[0], 3.1084, 5e-5);
  EXPECT_NEAR(a.tot[1], 1.8916, 5e-5);
  EXPECT_NEAR(a.tot[2], 5.0, 1e-12);
  // Leaf 1 keeps a positive weight, leaves 2 to 5 are reversed.
  EXPECT_GT(a.weight[0], 0.0);
  for (int leaf = 2; leaf <= 5; ++leaf) EXPECT_LT(a.weight[leaf - 1], 0.0) << leaf;
}

TEST(WholeAnalysis, ConstantVariableLeavesLaterOutputsUntouched) {
  for (bool single_row : {false, true}) {
    SCOPED_TRACE(single_row ? "one observation" : "constant column");
    const std::int32_t n = single_row ? 1 : 6;
    ColMajor x = mvtest::correlated_table(n, 4, 9);
    if (!single_row)
      for (int i = 1; i <= n; ++i) x(i, 3) = 2.0;
    Analysis a(n, 4, -5.0, -5);
    a.run(x.data());
    EXPECT_EQ(a.ierr, 1);
    EXPECT_TRUE(
        mvtest::same_outputs(a, Analysis(n, 4, -5.0, -5), mvtest::Outputs::past_statistics));
  }
}

TEST(WholeAnalysis, RefusesArgumentsItCannotAnalyse) {
  struct Case {
    const char* name;
    std::int32_t n, p, r, s;
  };
  const Case cases[] = {
      {"no observations", 0, 3, 5, 4},   {"negative n", -2, 3, 5, 4},
      {"one variable", 5, 1, 1, 0},      {"no variables", 5, 0, -1, -2},
      {"r not 2p - 1", 5, 3, 4, 4},      {"s not 2p - 2", 5, 3, 5, 3},
  };
  ColMajor x = mvtest::correlated_table(5, 3, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Analysis a(5, 3, -5.0, -5);
    a.run_as(c.n, c.p, c.r, c.s, x.data(), 1e-9, 100);
    EXPECT_EQ(a.ierr, 2);
    EXPECT_TRUE(mvtest::same_outputs(a, Analysis(5, 3, -5.0, -5)));
  }
}

TEST(WholeAnalysis, SixthArgumentIsNeverRead) {
  ColMajor x = mvtest::correlated_table(30, 6, 4);
  Analysis with_null(30, 6), with_junk(30, 6);
  with_null.run(x.data());
  // An address that must not be dereferenced.
  with_junk.run(x.data(), 1e-12, 1000, reinterpret_cast<const void*>(std::uintptr_t{1}));
  ASSERT_EQ(with_null.ierr, 0);
  EXPECT_TRUE(mvtest::same_outputs(with_junk, with_null));
}

// The whole call equals running the exported stages one after another on
// the same arrays, bit for bit: every argument is handed to the right stage
// with the right leading dimension.
TEST(WholeAnalysis, EqualsTheStagesCalledOneByOne) {
  const mvtest::CsvTable t = mvtest::load_test_table("attitude.csv", false);
  const std::int32_t n = static_cast<std::int32_t>(t.x.rows), p = static_cast<std::int32_t>(t.x.cols);
  ColMajor x = t.x;
  Analysis whole(n, p), staged(n, p);
  whole.run(x.data());
  ASSERT_EQ(whole.ierr, 0);

  Analysis& b = staged;
  std::int32_t ierr = -1;
  varcov_(&n, &p, x.data(), b.mean.data(), b.var.data(), b.cov.data(), b.cor.data(), b.z.data(), &ierr);
  ASSERT_EQ(ierr, 0);
  agrega5_(b.cor.data(), &p, &b.r, b.merge.data(), b.nodes.data(), b.coef.data(), b.weight.data(),
           b.tot.data());
  std::vector<double> latent(static_cast<std::size_t>(n) * b.r), cross(static_cast<std::size_t>(b.r) * b.r);
  std::copy(b.z.begin(), b.z.end(), latent.begin());
  varrep_(&n, &p, &b.r, &b.s, b.merge.data(), b.nodes.data(), b.weight.data(), latent.data(),
          cross.data(), b.comp.data(), b.vcov.data(), b.vload.data(), b.ccov.data(), b.ccor.data());
  std::vector<std::int32_t> fg(b.r + 1), fd(b.r + 1), cuts(p * p), trail(p * p);
  for (int i = 1; i <= p; ++i) fg[i - 1] = fd[i - 1] = i;
  for (int i = p + 1; i <= b.r; ++i) {
    fg[i - 1] = b.merge_at(i, 1);
    fd[i - 1] = b.merge_at(i, 2);
  }
  tablo_init_(&n, &p, &b.r, b.cor.data(), fg.data(), fd.data(), cross.data(), b.weight.data(),
              b.leaforder.data(), b.nodeorder.data(), b.leaflist.data(), b.part.data(),
              b.partord.data(), b.clusord.data(), cuts.data(), trail.data(), b.member.data());
  const double eps = 1e-12;
  const std::int32_t maxiter = 1000;
  qualvar_(&p, &b.r, b.cor.data(), b.member.data(), &eps, &maxiter, &b.node_at(p + 1, 8));
  for (int i = p + 1; i <= b.r; ++i) b.node_at(i, 9) = b.node_at(i, 1) / b.node_at(i, 8);

  EXPECT_TRUE(mvtest::same_outputs(staged, whole));
  // Entry p of nodeorder keeps what the caller stored there.
  EXPECT_EQ(whole.nodeorder[p - 1], -77);
}

TEST(WholeAnalysis, RealTableInvariants) {
  for (const char* file : {"swiss.csv", "attitude.csv"}) {
    SCOPED_TRACE(file);
    const bool labels = std::string(file) == "swiss.csv";
    mvtest::CsvTable t = mvtest::load_test_table(file, labels);
    const std::int32_t n = static_cast<std::int32_t>(t.x.rows), p = static_cast<std::int32_t>(t.x.cols);
    Analysis a(n, p);
    a.run(t.x.data());
    ASSERT_EQ(a.ierr, 0);
    expect_well_formed(a);

    // Partitions replay the Merge table: column c + 1 relabels the two
    // children of node p + c by that node.
    for (int v = 1; v <= p; ++v) EXPECT_EQ(a.part_at(v, 1), v);
    for (int c = 1; c < p; ++c) {
      const int node = p + c;
      for (int v = 1; v <= p; ++v) {
        // In a table of 6 variables the first merge is node 7: variables whose label is one of its
        // two children turn to 7 in column 2, and the others keep their label.
        const int before = a.part_at(v, c);
        const bool merged = before == a.merge_at(node, 1) || before == a.merge_at(node, 2);
        EXPECT_EQ(a.part_at(v, c + 1), merged ? node : before) << "v=" << v << " c=" << c;
      }
    }
    for (int node = p + 1; node <= a.r; ++node) {
      SCOPED_TRACE(node);
      // The quality lies between 1 and the number of variables in the node; the small margins
      // allow for rounding.
      const double size = a.merge_at(node, 3);
      EXPECT_GE(a.node_at(node, 8), 1.0 - 1e-9);
      EXPECT_LE(a.node_at(node, 8), size + 1e-9);
      EXPECT_TRUE(mvtest::same_bits(a.node_at(node, 9), a.node_at(node, 1) / a.node_at(node, 8)));
      // The side of every member is the sign of its covariance with the
      // node's latent variable, which the component columns carry.
      const int i = node - p;
      for (int v = 1; v <= p; ++v) {
        const int side = a.member_at(v, node);
        if (side == 0) continue;
        // Each internal node owns two columns, the latent variable first and the contrast second.
        // With p = 6, node 8 gives i = 2 and zero-based column 2, just after the pair of node 7.
        const double c = a.vcov[static_cast<std::size_t>((v - 1) + (2 * i - 2) * p)];
        EXPECT_EQ(side, c < 0 ? 1 : 2) << "v=" << v;
      }
    }
    for (int leaf = 1; leaf <= p; ++leaf) EXPECT_EQ(a.member_at(leaf, leaf), 2);
    // The index picks the root's row in the second column of an array with r rows.
    EXPECT_NEAR(a.weight[static_cast<std::size_t>(a.r - 1 + a.r)], 1.0, 1e-12);
    EXPECT_NEAR(a.tot[0] + a.tot[1], p, 1e-9);
    // Stepping by s + 1 through an s x s array walks its diagonal, where each component meets
    // itself.
    for (int c = 1; c <= a.s; ++c) EXPECT_NEAR(a.ccor[static_cast<std::size_t>((c - 1) * (a.s + 1))], 1.0, 1e-12);
  }
}

// Data the statistics cannot make sense of still give a complete, well-formed
// result: not-a-number, infinite and huge entries flow through every stage
// without a crash, a hang or a malformed hierarchy.
TEST(WholeAnalysis, HostileValuesGiveAWellFormedResult) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Besides not-a-number and the infinities, the list has values whose squares overflow, the
  // smallest positive double, and both zeros.
  const double specials[] = {nan, inf, -inf, 1e300, -1e308, 5e-324, 0.0, -0.0};
  std::mt19937 gen(77);
  for (int round = 0; round < 12; ++round) {
    // The sizes vary with the round: n runs through 3 to 7, and since 7 and 9 share no factor, p
    // takes each value from 2 to 10 within the first nine rounds.
    const std::int32_t n = 3 + round % 5, p = 2 + (round * 7) % 9;
    ColMajor x = mvtest::correlated_table(n, p, 500u + round);
    std::uniform_int_distribution<int> cell(0, n * p - 1), pick(0, 7);
    // One to four draws replace cells of the table. Two draws may hit the same cell, so fewer
    // cells can change.
    for (int k = 0; k < 1 + round % 4; ++k) x.v[cell(gen)] = specials[pick(gen)];
    SCOPED_TRACE(::testing::Message() << "round " << round << " n=" << n << " p=" << p);
    Analysis a(n, p);
    a.run(x.data(), 1e-10, 50);
    if (a.ierr == 1) continue;  // a column that came out exactly constant
    ASSERT_EQ(a.ierr, 0);
    expect_well_formed(a);
    for (std::int32_t v : a.leaforder) EXPECT_TRUE(v >= 1 && v <= p);
    // The last partition has a single cluster, so each variable must carry the root's number even
    // after damaged input.
    for (int v = 1; v <= p; ++v) EXPECT_EQ(a.part_at(v, p), a.r);
  }
}

MV_LABELLED_TEST(WholeAnalysis, ConcurrentAnalysesGiveTheSameBits, "threads") {
  ColMajor x1 = mvtest::correlated_table(400, 30, 21), x2 = mvtest::correlated_table(300, 25, 22);
  Analysis seq1(400, 30), seq2(300, 25), par1(400, 30), par2(300, 25);
  seq1.run(x1.data());
  seq2.run(x2.data());
  std::thread t1([&] { par1.run(x1.data()); });
  std::thread t2([&] { par2.run(x2.data()); });
  t1.join();
  t2.join();
  for (auto [s, q] : {std::pair{&seq1, &par1}, {&seq2, &par2}}) {
    ASSERT_EQ(q->ierr, 0);
    EXPECT_TRUE(mvtest::same_outputs(*q, *s));
  }
}

// MIRVOLDANE_NUM_THREADS is read at every call; whatever it says, every
// output keeps the bits of the one-thread analysis. 9001 x 61 is large enough
// for every product stage and the element-wise passes (column sums,
// standardisation, latent variables and contrasts) to split across threads,
// with remainders in rows and columns; 200 x 300 has enough components for
// the representatives' closing passes over their square tables (scaling,
// covariances, correlations and their mirrored triangles) to split too, and
// enough rows that the call takes helper threads at all.
MV_LABELLED_TEST(WholeAnalysis, EveryThreadCountGivesTheSameBits, "threads") {
  for (const auto& [n, p] : {std::pair{9001, 61}, std::pair{200, 300}}) {
    SCOPED_TRACE(testing::Message() << n << " x " << p);
    ColMajor x = mvtest::correlated_table(n, p, 31);
    Analysis one(n, p);
    {
      mvtest::ScopedThreadCount scoped(1);
      one.run(x.data());
    }
    ASSERT_EQ(one.ierr, 0);
    for (const int threads : mvtest::kThreadCounts) {
      mvtest::ScopedThreadCount scoped(threads);
      Analysis many(n, p);
      many.run(x.data());
      SCOPED_TRACE(threads);
      ASSERT_EQ(many.ierr, 0);
      EXPECT_TRUE(mvtest::same_outputs(many, one));
    }
  }
}

}  // namespace
