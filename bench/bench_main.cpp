// Timings of every stage and of the whole analysis on generated tables.
//
// Each stage is timed through its exported entry point on inputs produced by
// the earlier stages of the same table, so the numbers describe the work a
// real analysis does. Throughput counters: "cells" is n*p of the data table,
// "pairs" the number of variable pairs, "products" the multiply-adds of the
// dominant cross-product sums.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "analysis.hpp"
#include "mirvoldane.h"

namespace {

struct Table {
  int32_t n, p, r, s;
  std::vector<double> x;
};

// Columns driven by a handful of latent factors, so that the hierarchy has
// real structure.
Table make_table(int32_t n, int32_t p) {
  Table t{n, p, 2 * p - 1, 2 * p - 2, std::vector<double>(static_cast<std::size_t>(n) * p)};
  std::mt19937_64 gen(12345u + static_cast<unsigned>(n) * 31u + static_cast<unsigned>(p));
  std::normal_distribution<double> g(0.0, 1.0);
  const int32_t factors = 8;
  std::vector<double> f(static_cast<std::size_t>(n) * factors);
  for (double& e : f) e = g(gen);
  for (int32_t j = 0; j < p; ++j) {
    const int32_t h = j % factors;
    const double load = 0.4 + 0.05 * (j % 11);
    for (int32_t i = 0; i < n; ++i)
      t.x[static_cast<std::size_t>(j) * n + i] = load * f[static_cast<std::size_t>(h) * n + i] + g(gen);
  }
  return t;
}

// Every output of the whole analysis, sized for one table (shared with the
// tests).
struct Analysis : mvtest::Analysis {
  explicit Analysis(const Table& t) : mvtest::Analysis(t.n, t.p) {}
  void run(const Table& t, double eps, int32_t maxiter) { mvtest::Analysis::run(t.x.data(), eps, maxiter); }
};

// A full analysis of the table, then the latent matrix and the node
// cross-products that the whole call keeps to itself, for timing the stages
// that read them.
struct Prepared {
  Analysis a;
  std::vector<double> latent, cross;
  Prepared(const Table& t, double eps, int32_t maxiter)
      : a(t), latent(static_cast<std::size_t>(t.n) * t.r), cross(static_cast<std::size_t>(t.r) * t.r) {
    a.run(t, eps, maxiter);
    std::copy(a.z.begin(), a.z.end(), latent.begin());
    varrep_(&t.n, &t.p, &t.r, &t.s, a.merge.data(), a.nodes.data(), a.weight.data(),
            latent.data(), cross.data(), a.comp.data(), a.vcov.data(), a.vload.data(),
            a.ccov.data(), a.ccor.data());
  }
};

constexpr double kEps = 1e-12;
constexpr int32_t kMaxIter = 1000;

void set_counters(benchmark::State& state, double cells, double pairs, double products) {
  const auto rate = benchmark::Counter::kIsIterationInvariantRate;
  if (cells > 0) state.counters["cells/s"] = benchmark::Counter(cells, rate);
  if (pairs > 0) state.counters["pairs/s"] = benchmark::Counter(pairs, rate);
  if (products > 0) state.counters["products/s"] = benchmark::Counter(products, rate);
}

void BM_whole_analysis(benchmark::State& state) {
  const Table t = make_table(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
  Analysis a(t);
  for (auto _ : state) {
    a.run(t, kEps, kMaxIter);
    benchmark::DoNotOptimize(a.nodes.data());
  }
  const double n = t.n, p = t.p, r = t.r, s = t.s;
  set_counters(state, n * p, p * (p - 1) / 2, n * (p * p / 2 + r * r + p * s + s * s / 2));
}

void BM_varcov(benchmark::State& state) {
  const Table t = make_table(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
  Analysis a(t);
  for (auto _ : state) {
    varcov_(&t.n, &t.p, t.x.data(), a.mean.data(), a.var.data(), a.cov.data(), a.cor.data(),
            a.z.data(), &a.ierr);
    benchmark::DoNotOptimize(a.cor.data());
  }
  const double n = t.n, p = t.p;
  set_counters(state, n * p, p * (p - 1) / 2, n * p * (p - 1) / 2);
}

void BM_agrega5(benchmark::State& state) {
  const Table t = make_table(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
  Analysis a(t);
  a.run(t, kEps, kMaxIter);
  for (auto _ : state) {
    agrega5_(a.cor.data(), &t.p, &t.r, a.merge.data(), a.nodes.data(), a.coef.data(),
             a.weight.data(), a.tot.data());
    benchmark::DoNotOptimize(a.tot.data());
  }
  const double p = t.p;
  set_counters(state, 0, p * (p - 1) / 2, 0);
}

void BM_varrep(benchmark::State& state) {
  const Table t = make_table(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
  Prepared w(t, kEps, kMaxIter);
  Analysis& a = w.a;
  for (auto _ : state) {
    varrep_(&t.n, &t.p, &t.r, &t.s, a.merge.data(), a.nodes.data(), a.weight.data(),
            w.latent.data(), w.cross.data(), a.comp.data(), a.vcov.data(), a.vload.data(),
            a.ccov.data(), a.ccor.data());
    benchmark::DoNotOptimize(w.cross.data());
  }
  const double n = t.n, p = t.p, r = t.r, s = t.s;
  set_counters(state, n * p, p * (p - 1) / 2, n * (r * r + p * s + s * s / 2));
}

// Child lists as the whole analysis builds them, with the spare slot.
std::vector<int32_t> child_list(const Analysis& a, int column) {
  std::vector<int32_t> c(static_cast<std::size_t>(a.r) + 1);
  for (int32_t i = 1; i <= a.p; ++i) c[i - 1] = i;
  for (int32_t i = a.p + 1; i <= a.r; ++i) c[i - 1] = a.merge[(i - a.p - 1) + (column - 1) * (a.r - a.p)];
  return c;
}

void BM_tablo_init(benchmark::State& state) {
  const Table t = make_table(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
  Prepared w(t, kEps, kMaxIter);
  Analysis& a = w.a;
  std::vector<double>& cross = w.cross;
  std::vector<int32_t> fg = child_list(a, 1), fd = child_list(a, 2);
  std::vector<int32_t> cuts(static_cast<std::size_t>(t.p) * t.p), trail(cuts.size());
  for (auto _ : state) {
    tablo_init_(&t.n, &t.p, &t.r, a.cor.data(), fg.data(), fd.data(), cross.data(),
                a.weight.data(), a.leaforder.data(), a.nodeorder.data(), a.leaflist.data(),
                a.part.data(), a.partord.data(), a.clusord.data(), cuts.data(), trail.data(),
                a.member.data());
    benchmark::DoNotOptimize(a.member.data());
  }
  const double p = t.p;
  set_counters(state, 0, p * (p - 1) / 2, 0);
}

void BM_qualvar(benchmark::State& state) {
  const Table t = make_table(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
  Analysis a(t);
  a.run(t, kEps, kMaxIter);
  std::vector<double> qual(static_cast<std::size_t>(t.p) - 1);
  const double eps = kEps;
  const int32_t maxiter = kMaxIter;
  for (auto _ : state) {
    qualvar_(&t.p, &t.r, a.cor.data(), a.member.data(), &eps, &maxiter, qual.data());
    benchmark::DoNotOptimize(qual.data());
  }
  const double p = t.p;
  set_counters(state, 0, p * (p - 1) / 2, (p - 1) * p * p);
}

void BM_nipals(benchmark::State& state) {
  const Table t = make_table(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
  Analysis a(t);
  varcov_(&t.n, &t.p, t.x.data(), a.mean.data(), a.var.data(), a.cov.data(), a.cor.data(),
          a.z.data(), &a.ierr);
  std::vector<double> u(t.p), v(t.p);
  double lambda = 0;
  const double eps = kEps;
  const int32_t maxiter = kMaxIter;
  for (auto _ : state) {
    nipals_(a.cor.data(), u.data(), v.data(), &t.p, &t.p, &lambda, &eps, &maxiter);
    benchmark::DoNotOptimize(lambda);
  }
  const double p = t.p;
  set_counters(state, 0, p * (p - 1) / 2, p * p);
}

// Grid: n from 1,000 to 100,000 observations, p from 20 to 1,000 variables,
// keeping every case to seconds rather than minutes.
void data_grid(benchmark::internal::Benchmark* b) {
  for (int64_t n : {1000, 10000, 100000})
    for (int64_t p : {20, 100}) b->Args({n, p});
  // The two smaller tables the peers comparison (bench/peers.py) uses.
  b->Args({1000, 50});
  b->Args({10000, 200});
  b->Args({1000, 500});
  b->Args({1000, 1000});
}

void matrix_grid(benchmark::internal::Benchmark* b) {
  for (int64_t p : {20, 50, 100, 200, 500, 1000}) b->Args({1000, p});
}

BENCHMARK(BM_varcov)->Apply(data_grid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_agrega5)->Apply(matrix_grid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_varrep)->Apply(data_grid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tablo_init)->Apply(matrix_grid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_qualvar)->Apply(matrix_grid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nipals)->Apply(matrix_grid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_whole_analysis)->Apply(data_grid)->Unit(benchmark::kMillisecond);

}  // namespace

namespace mvbench {
void openblas_defaults(char** argv);
}

int main(int argc, char** argv) {
  mvbench::openblas_defaults(argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
