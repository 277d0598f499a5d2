// Bootstrap replicates against the library's own work on the same tables.
//
// A replicate draws its rows, copies them into a table, runs the library's
// statistics and agglomeration on it and matches the nodes. The yardstick,
// timed in the same benchmark loop, is the statistics and agglomeration
// alone on replicate tables drawn beforehand: the ratio `per_floor` is what
// everything else (drawing, copying, matching, threads) costs on top. Per
// replicate time with 1 and 2 threads gives the threads' speed-up. Beside
// them, `copy_us` times one copy of a drawn table into the replicate's
// buffer: the least a replicate must add to the library's work, since the
// exported statistics take the drawn table whole.
//
// The library's own calls run on one thread, as the tool runs them while the
// replicates take every thread (MIRVOLDANE_NUM_THREADS=1 unless it is set):
// the yardstick is then the library on one thread too.
//
// The tables: data/mtcars.csv (32 x 11) when the bench runs from the source
// tree, and generated tables of 1,000 x 50 and 10,000 x 200 driven by a few
// latent factors.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mirvoldane.h"
#include "mirvoldane_bootstrap.h"

namespace {

struct Table {
  std::int64_t n = 0, p = 0;
  std::vector<double> x;
  std::vector<std::int32_t> children;
};

// The bundled table, read plainly: a header row, then a label and numbers.
Table mtcars() {
  Table t;
  std::ifstream in(MV_SOURCE_DIR "/data/mtcars.csv");
  std::string line;
  std::getline(in, line);
  std::vector<std::vector<double>> rows;
  while (std::getline(in, line)) {
    std::stringstream cells(line);
    std::string cell;
    std::getline(cells, cell, ',');  // the row label (no commas in it)
    rows.emplace_back();
    while (std::getline(cells, cell, ',')) rows.back().push_back(std::stod(cell));
  }
  t.n = static_cast<std::int64_t>(rows.size());
  t.p = rows.empty() ? 0 : static_cast<std::int64_t>(rows[0].size());
  t.x.resize(t.n * t.p);
  for (std::int64_t i = 0; i < t.n; ++i)
    for (std::int64_t j = 0; j < t.p; ++j) t.x[i + j * t.n] = rows[i][j];
  return t;
}

Table generated(std::int64_t n, std::int64_t p) {
  Table t{n, p, std::vector<double>(n * p), {}};
  std::mt19937_64 gen(31 + n + p);
  std::normal_distribution<double> g(0.0, 1.0);
  const std::int64_t factors = 5;
  std::vector<double> f(n * factors);
  for (auto& e : f) e = g(gen);
  for (std::int64_t j = 0; j < p; ++j)
    for (std::int64_t i = 0; i < n; ++i)
      t.x[i + j * n] = (0.4 + 0.1 * (j % 5)) * f[i + (j % factors) * n] + g(gen);
  return t;
}

struct Library {
  std::vector<double> mean, var, cov, cor, z, nodes, coef, weight, tot;
  std::vector<std::int32_t> merge;
  Library(std::int64_t n, std::int64_t p)
      : mean(p),
        var(p),
        cov(p * p),
        cor(p * p),
        z(n * p),
        nodes(7 * (p - 1)),
        coef(2 * (p - 1)),
        weight(2 * (2 * p - 1)),
        tot(3),
        merge(3 * (p - 1)) {}
  void run(std::int64_t n, std::int64_t p, const double* x) {
    const std::int32_t n32 = static_cast<std::int32_t>(n), p32 = static_cast<std::int32_t>(p),
                       r32 = static_cast<std::int32_t>(2 * p - 1);
    std::int32_t ierr = 0;
    varcov_(&n32, &p32, x, mean.data(), var.data(), cov.data(), cor.data(), z.data(), &ierr);
    agrega5_(cor.data(), &p32, &r32, merge.data(), nodes.data(), coef.data(), weight.data(),
             tot.data());
  }
};

Table with_tree(Table t) {
  Library lib(t.n, t.p);
  lib.run(t.n, t.p, t.x.data());
  t.children.assign(lib.merge.begin(), lib.merge.begin() + 2 * (t.p - 1));
  return t;
}

const Table& table_for(std::int64_t which) {
  static const Table tables[] = {with_tree(mtcars()), with_tree(generated(1000, 50)),
                                 with_tree(generated(10000, 200))};
  return tables[which];
}

// Args: table (0: 32 x 11, 1: 1,000 x 50, 2: 10,000 x 200), replicates per
// iteration, threads.
void BM_bootstrap_vs_library(benchmark::State& state) {
  const Table& t = table_for(state.range(0));
  const std::int64_t replicates = state.range(1);
  const auto threads = static_cast<std::int32_t>(state.range(2));
  const double scale = 1.0;
  std::vector<std::int64_t> support(t.p - 1), valid(1);
  // The yardstick's tables, drawn as the replicates draw theirs.
  std::vector<std::vector<double>> drawn(replicates, std::vector<double>(t.n * t.p));
  std::vector<std::int64_t> rows(t.n);
  for (std::int64_t b = 0; b < replicates; ++b) {
    mvb_draw_rows(1, scale, b, t.n, t.n, rows.data());
    for (std::int64_t j = 0; j < t.p; ++j)
      for (std::int64_t i = 0; i < t.n; ++i) drawn[b][i + j * t.n] = t.x[rows[i] + j * t.n];
  }
  Library lib(t.n, t.p);
  std::vector<double> buffer(t.n * t.p);
  double boot_s = 0.0, floor_s = 0.0, copy_s = 0.0;
  using clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto t0 = clock::now();
    mvb_support(t.n, t.p, t.x.data(), t.children.data(), 1, &scale, 1, 0, replicates, threads,
                support.data(), valid.data());
    const auto t1 = clock::now();
    for (std::int64_t b = 0; b < replicates; ++b) lib.run(t.n, t.p, drawn[b].data());
    const auto t2 = clock::now();
    for (std::int64_t b = 0; b < replicates; ++b) {
      std::memcpy(buffer.data(), drawn[b].data(), buffer.size() * sizeof(double));
      benchmark::ClobberMemory();
    }
    const auto t3 = clock::now();
    copy_s += std::chrono::duration<double>(t3 - t2).count();
    boot_s += std::chrono::duration<double>(t1 - t0).count();
    floor_s += std::chrono::duration<double>(t2 - t1).count();
    benchmark::DoNotOptimize(support.data());
  }
  const double reps = static_cast<double>(replicates) * static_cast<double>(state.iterations());
  state.counters["replicate_us"] = 1e6 * boot_s / reps;
  state.counters["library_us"] = 1e6 * floor_s / reps;
  state.counters["copy_us"] = 1e6 * copy_s / reps;
  state.counters["per_floor"] = boot_s / floor_s;
  state.SetLabel(std::to_string(t.n) + " x " + std::to_string(t.p));
}
BENCHMARK(BM_bootstrap_vs_library)
    ->ArgNames({"table", "replicates", "threads"})
    ->Args({0, 20000, 1})
    ->Args({0, 20000, 2})
    ->Args({1, 1000, 1})
    ->Args({1, 1000, 2})
    ->Args({2, 20, 1})
    ->Args({2, 20, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  setenv("MIRVOLDANE_NUM_THREADS", "1", 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
