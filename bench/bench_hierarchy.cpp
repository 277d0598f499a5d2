// The hierarchy stages at large p: agglomeration, partition tables and
// cluster quality, each against the floor its own rules set.
//
// The agglomeration's candidate list fixes how many pairs must be evaluated:
// every pair of the active clusters at each rebuild, and each flagged
// neighbour of a merge. Counting those (through the internal entry point)
// and timing one evaluation pass over all pairs of the same matrix, in the
// same run, gives the floor: the evaluations the rules force times the time
// of one. The partition tables' floor is the time to write their outputs
// once. Reported as counters next to the stage's own time.
//
// Inputs: a table of n = 200 observations driven by five latent factors.
// The partition tables read only the signs of the node cross-products, so
// the benchmark fills that matrix with a fixed sign pattern instead of
// running the node representatives (at p = 10,000 those alone would need
// several more gigabytes).
//
// Run p = 10,000 on its own: --benchmark_filter=/10000
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "hierarchy/agrega5.hpp"
#include "hierarchy/distance.hpp"
#include "mirvoldane.h"

namespace {

constexpr std::int32_t kObservations = 200;
constexpr std::int32_t kFactors = 5;
constexpr double kEps = 1e-12;
constexpr std::int32_t kMaxIter = 1000;

struct Inputs {
  std::int32_t n = kObservations, p = 0, r = 0;
  std::vector<double> cor;
  // Outputs of the agglomeration, then the child lists built from them.
  std::vector<std::int32_t> merge, fg, fd;
  std::vector<double> nodes, coef, weight, tot;
  mv::hierarchy::ListWork work;
  // Node cross-products (signs only) and the outputs of the partition tables.
  std::vector<double> cross;
  std::vector<std::int32_t> leaforder, nodeorder, leaflist, part, partord, clusord, cuts, trail,
      member;
  std::vector<double> qual;
  bool tables_done = false;
};

std::size_t sz(std::int64_t a, std::int64_t b) { return static_cast<std::size_t>(a * b); }

std::vector<double> correlation(std::int32_t n, std::int32_t p) {
  std::mt19937_64 gen(777u + static_cast<unsigned>(p));
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<double> f(sz(n, kFactors)), x(sz(n, p));
  for (double& e : f) e = g(gen);
  for (std::int32_t j = 0; j < p; ++j) {
    const std::int32_t h = j % kFactors;
    const double load = 0.3 + 0.07 * (j % 9);
    for (std::int32_t i = 0; i < n; ++i) x[sz(j, n) + i] = load * f[sz(h, n) + i] + g(gen);
  }
  std::vector<double> mean(p), var(p), cov(sz(p, p)), cor(sz(p, p)), z(sz(n, p));
  std::int32_t ierr = 0;
  varcov_(&n, &p, x.data(), mean.data(), var.data(), cov.data(), cor.data(), z.data(), &ierr);
  return cor;
}

// One set of inputs per p, built on first use and kept for the other stages.
Inputs& inputs(std::int32_t p) {
  static std::map<std::int32_t, std::unique_ptr<Inputs>> cache;
  auto& slot = cache[p];
  if (slot) return *slot;
  slot = std::make_unique<Inputs>();
  Inputs& in = *slot;
  in.p = p;
  in.r = 2 * p - 1;
  in.cor = correlation(in.n, p);
  in.merge.resize(sz(p - 1, 3));
  in.nodes.resize(sz(p - 1, 7));
  in.coef.resize(sz(p - 1, 2));
  in.weight.resize(sz(in.r, 2));
  in.tot.resize(3);
  mv::hierarchy::agrega5_counted(in.cor.data(), p, in.r, in.merge.data(), in.nodes.data(),
                                 in.coef.data(), in.weight.data(), in.tot.data(), in.work);
  in.fg.resize(static_cast<std::size_t>(in.r) + 1);
  in.fd.resize(static_cast<std::size_t>(in.r) + 1);
  for (std::int32_t i = 1; i <= p; ++i) in.fg[i - 1] = in.fd[i - 1] = i;
  for (std::int32_t i = p + 1; i <= in.r; ++i) {
    in.fg[i - 1] = in.merge[sz(0, 0) + (i - p - 1)];
    in.fd[i - 1] = in.merge[sz(1, p - 1) + (i - p - 1)];
  }
  return in;
}

void ensure_tables(Inputs& in) {
  if (in.tables_done) return;
  const std::int32_t p = in.p, r = in.r;
  in.cross.resize(sz(r, r));
  std::uint64_t state = 0x9e3779b97f4a7c15u;
  for (double& c : in.cross) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    c = (state >> 63) != 0 ? -1.0 : 1.0;
  }
  in.leaforder.resize(p);
  in.nodeorder.resize(p);
  in.leaflist.resize(sz(r, p));
  in.part.resize(sz(p, p));
  in.partord.resize(sz(p, p));
  in.clusord.resize(sz(p, p));
  in.cuts.resize(sz(p, p));
  in.trail.resize(sz(p, p));
  in.member.resize(sz(p, r));
  in.qual.resize(static_cast<std::size_t>(p) - 1);
  tablo_init_(&in.n, &in.p, &in.r, in.cor.data(), in.fg.data(), in.fd.data(), in.cross.data(),
              in.weight.data(), in.leaforder.data(), in.nodeorder.data(), in.leaflist.data(),
              in.part.data(), in.partord.data(), in.clusord.data(), in.cuts.data(), in.trail.data(),
              in.member.data());
  in.tables_done = true;
}

// Processor time of this thread: other work on a shared machine stretches
// the wall clock but not this.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

template <class F>
double best_seconds(int runs, F f) {
  double best = 1e300;
  for (int k = 0; k < runs; ++k) {
    const double t0 = thread_seconds();
    f();
    const double d = thread_seconds() - t0;
    if (d < best) best = d;
  }
  return best;
}

// Seconds per pair evaluation: one pass over all pairs of cor in slot order,
// as a rebuild makes it (variances from a contiguous copy of the diagonal,
// covariances down a column), keeping the smallest of a few runs.
double seconds_per_evaluation(const Inputs& in) {
  const std::int64_t p = in.p;
  const double* w = in.cor.data();
  std::vector<double> var(static_cast<std::size_t>(p));
  for (std::int64_t j = 0; j < p; ++j) var[j] = w[j + j * p];
  double sink = 0.0;
  const double s = best_seconds(3, [&] {
    double sum = 0.0;
    for (std::int64_t i = 0; i + 1 < p; ++i) {
      const double* col = w + i * p;
      for (std::int64_t j = i + 1; j < p; ++j) {
        double l1 = 0.0, l2 = 0.0, c1 = 0.0, c2 = 0.0;
        mv::hierarchy::distance(var[i], var[j], col[j], &l1, &l2, &c1, &c2);
        sum = sum + l2;
      }
    }
    sink = sink + sum;
  });
  benchmark::DoNotOptimize(sink);
  return s / static_cast<double>(p * (p - 1) / 2);
}

// Page faults and system time of the calls timed: at large p the kernel's
// clearing of the scratch's fresh pages is a visible part of a call.
struct SystemUse {
  long faults = 0;
  double system_s = 0.0;
  static SystemUse now() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return {u.ru_minflt + u.ru_majflt,
            static_cast<double>(u.ru_stime.tv_sec) + 1e-6 * static_cast<double>(u.ru_stime.tv_usec)};
  }
};

void report_system_use(benchmark::State& state, const SystemUse& before) {
  const SystemUse after = SystemUse::now();
  const double calls = static_cast<double>(state.iterations());
  state.counters["faults"] = static_cast<double>(after.faults - before.faults) / calls;
  state.counters["system_s"] = (after.system_s - before.system_s) / calls;
}

void BM_agglomeration(benchmark::State& state) {
  Inputs& in = inputs(static_cast<std::int32_t>(state.range(0)));
  const SystemUse before = SystemUse::now();
  for (auto _ : state) {
    agrega5_(in.cor.data(), &in.p, &in.r, in.merge.data(), in.nodes.data(), in.coef.data(),
             in.weight.data(), in.tot.data());
    benchmark::DoNotOptimize(in.tot.data());
  }
  report_system_use(state, before);
  const mv::hierarchy::ListWork& w = in.work;
  const double per = seconds_per_evaluation(in);
  // Each pair once per rebuild (the two passes see the same inputs), plus
  // the insertions; the literal rules evaluate every rebuild pair twice.
  const double distinct = static_cast<double>(w.rebuild_pairs + w.insertions);
  state.counters["rebuilds"] = static_cast<double>(w.rebuilds);
  state.counters["rebuild_pairs"] = static_cast<double>(w.rebuild_pairs);
  state.counters["retries"] = static_cast<double>(w.retries);
  state.counters["insertions"] = static_cast<double>(w.insertions);
  state.counters["literal_evals"] = static_cast<double>(2 * w.rebuild_pairs + w.insertions);
  state.counters["ns_per_eval"] = per * 1e9;
  state.counters["floor_s"] = distinct * per;
}

void BM_partition_tables(benchmark::State& state) {
  Inputs& in = inputs(static_cast<std::int32_t>(state.range(0)));
  ensure_tables(in);
  const SystemUse before = SystemUse::now();
  for (auto _ : state) {
    tablo_init_(&in.n, &in.p, &in.r, in.cor.data(), in.fg.data(), in.fd.data(), in.cross.data(),
                in.weight.data(), in.leaforder.data(), in.nodeorder.data(), in.leaflist.data(),
                in.part.data(), in.partord.data(), in.clusord.data(), in.cuts.data(),
                in.trail.data(), in.member.data());
    benchmark::DoNotOptimize(in.member.data());
  }
  report_system_use(state, before);
  // The floor: writing every output once (the four tables by column, the
  // two work matrices, the leaf lists and the Membership matrix).
  const double floor = best_seconds(3, [&] {
    for (auto* v :
         {&in.leaflist, &in.part, &in.partord, &in.clusord, &in.cuts, &in.trail, &in.member}) {
      std::vector<std::int32_t>& t = *v;
      std::memset(t.data(), 0, t.size() * sizeof(std::int32_t));
      benchmark::DoNotOptimize(t.data());
    }
  });
  // Restore the real outputs for the quality stage.
  in.tables_done = false;
  ensure_tables(in);
  state.counters["floor_s"] = floor;
}

void BM_cluster_quality(benchmark::State& state) {
  Inputs& in = inputs(static_cast<std::int32_t>(state.range(0)));
  ensure_tables(in);
  const double eps = kEps;
  const std::int32_t maxiter = kMaxIter;
  const SystemUse before = SystemUse::now();
  for (auto _ : state) {
    qualvar_(&in.p, &in.r, in.cor.data(), in.member.data(), &eps, &maxiter, in.qual.data());
    benchmark::DoNotOptimize(in.qual.data());
  }
  report_system_use(state, before);
  // Entries of the clusters' own blocks: the work of one pass per node.
  double block = 0.0;
  for (std::int32_t node = in.p + 1; node <= in.r; ++node) {
    const double size = in.merge[sz(2, in.p - 1) + (node - in.p - 1)];
    block += size * size;
  }
  state.counters["block_entries"] = block;
}

void sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t p : {500, 1000, 2000, 5000, 10000}) b->Arg(p);
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
}

BENCHMARK(BM_agglomeration)->Apply(sizes);
BENCHMARK(BM_partition_tables)->Apply(sizes);
BENCHMARK(BM_cluster_quality)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
