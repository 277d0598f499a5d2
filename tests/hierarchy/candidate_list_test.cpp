// The candidate list's selection against a plain model: the live position of
// smallest loss, the lowest on a tie, a NaN winning exactly when it is the
// first live position. Blocks go stale on removal and are brought up to
// date when they reach the top of the tournament, or all together after a
// batch of removals (refresh, run never, always and at random, the list of
// stale blocks then also overflowing and holding repeats), so long random runs
// of removals and insertions over few distinct losses (ties within and
// across blocks, insertions at a stale block's bound) are where a wrong
// lower bound or an early stop of a replay would show.
#include "hierarchy/candidate_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "support/support.hpp"

namespace {

using mv::idx;
using mv::hierarchy::CandidateList;
using mv::hierarchy::PairValues;
using mvtest::same_bits;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Model {
  std::vector<double> loss;  // position q at q - 1
  std::vector<bool> live;

  idx select() const {
    idx best = 0;
    for (idx q = 1; q <= static_cast<idx>(loss.size()); ++q) {
      if (!live[q - 1]) continue;
      if (best == 0) {
        best = q;
        if (std::isnan(loss[q - 1])) return q;
        continue;
      }
      if (loss[q - 1] < loss[best - 1]) best = q;
    }
    return best;
  }
  idx first_free() const {
    for (idx q = 1; q <= static_cast<idx>(loss.size()); ++q)
      if (!live[q - 1]) return q;
    return 0;
  }
};

// How often the stale blocks a batch of removals leaves are rescanned
// before the next selection rather than by it.
enum class Refresh { never, always, sometimes };

// Runs removals (the selected position and random others) and insertions
// against the model, checking every selection and every insertion's
// position (0 once every position is live).
template <class P>
void run(std::uint32_t seed, idx k, const std::vector<double>& pool, Refresh refresh) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
  // Selection and removal read no handles, so every position holds the
  // same two handles.
  CandidateList<P, true> list(k);
  Model model{std::vector<double>(k), std::vector<bool>(k, true)};
  for (idx q = 1; q <= k; ++q) {
    model.loss[q - 1] = pool[pick(gen)];
    list.put_pair(q, model.loss[q - 1], 1, 2);
  }
  list.reset(k);
  std::uniform_int_distribution<idx> position(1, k);
  for (idx step = 0; step < 6 * k && step < 4000; ++step) {
    if (list.live() == 0) break;
    const idx want = model.select();
    ASSERT_EQ(list.select(), want) << "seed " << seed << " step " << step;
    // A merge: the selected position and a few random live ones leave.
    std::vector<idx> gone{want};
    for (int extra = static_cast<int>(gen() % 4); extra > 0; --extra) gone.push_back(position(gen));
    for (const idx q : gone) {
      if (!model.live[q - 1]) continue;
      model.live[q - 1] = false;
      list.remove(q);
    }
    if (refresh == Refresh::always || (refresh == Refresh::sometimes && gen() % 2 == 0)) {
      list.refresh();
    }
    ASSERT_EQ(list.live(), std::count(model.live.begin(), model.live.end(), true)) << step;
    // Then up to as many insertions, each at the first free position.
    for (int added = static_cast<int>(gen() % 5); added > 0; --added) {
      const idx q = model.first_free();
      const double l2 = pool[pick(gen)];
      ASSERT_EQ(list.insert(PairValues{0.0, l2, 0.0, 0.0}, 1, 2), q) << step;
      if (q == 0) break;
      model.live[q - 1] = true;
      model.loss[q - 1] = l2;
    }
  }
}

// Losses 0, 1/n, ..., (n-1)/n: a block's best is then rarely tied within
// the block, so a removed best leaves the block with a larger one.
std::vector<double> distinct(int n) {
  std::vector<double> pool;
  for (int i = 0; i < n; ++i) pool.push_back(static_cast<double>(i) / n);
  return pool;
}

TEST(CandidateList, SelectsAsThePlainRuleThroughRemovalsAndInsertions) {
  struct Case {
    const char* what;
    idx k;
    std::vector<double> pool;
  };
  const Case cases[] = {
      {"three losses, many ties", 700, {0.25, 0.5, 0.75}},
      {"distinct losses", 3000, distinct(100000)},
      {"two losses across many blocks", 5000, {1.0, 2.0}},
      {"spread losses", 3000, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.1, -1.0, 0.0, -0.0}},
      {"infinities and NaN", 900, {-INFINITY, INFINITY, kNaN, 0.5, 0.5, 1e301, 1e308}},
      {"one position", 1, {0.5}},
      {"less than one block", 40, {0.5, 0.25}},
      {"two blocks, mostly one loss", 128, {0.5, 0.5, 0.5, 1.0}},
      {"three blocks, two losses", 150, {0.5, 1.0}},
      {"three blocks, the last one full", 191, {0.5, 1.0}},
  };
  std::uint32_t seed = 11;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Refresh refresh : {Refresh::never, Refresh::always, Refresh::sometimes}) {
      SCOPED_TRACE(static_cast<int>(refresh));
      run<std::int32_t>(seed++, c.k, c.pool, refresh);
      run<std::int64_t>(seed++, c.k, c.pool, refresh);
    }
  }
}

// The loss alone must be the loss of the full evaluation to the bit: the
// list compares and orders pairs by it, and the merge recomputes the
// other values of the pair it takes from the same entries. Every branch:
// zero covariances of both signs beside every order of the variances,
// NaN and infinite entries anywhere, subnormals, huge values whose squares
// overflow, and random entries.
TEST(CandidateList, LossAloneIsTheFullEvaluationsLoss) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double special[] = {0.0,   -0.0,   1.0,   -1.0,   0.5,  2.0,   1e-310, -1e-310,
                            1e200, -1e200, 1e308, -1e308, kInf, -kInf, kNaN,   0.3};
  std::vector<double> values(std::begin(special), std::end(special));
  std::mt19937_64 gen(31);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  for (int k = 0; k < 24; ++k) values.push_back(u(gen));
  for (const double s11 : values) {
    for (const double s22 : values) {
      for (const double s12 : values) {
        const double want = mv::hierarchy::pair_values(s11, s22, s12).l2;
        const double got = mv::hierarchy::pair_loss(s11, s22, s12);
        ASSERT_TRUE(same_bits(got, want))
            << "s11 " << s11 << " s22 " << s22 << " s12 " << s12 << ": " << got << " vs " << want;
      }
    }
  }
}

}  // namespace
