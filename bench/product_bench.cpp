// The cross-product kernel beside the optimised BLAS (OpenBLAS dsyrk) on the
// same shape in the same run, and the whole analysis on freshly allocated
// outputs beside reused ones.
//
// Compare ratios within one run only: the machine is shared. "products/s"
// counts the multiply-adds of the upper triangle of A'A (n p (p + 1) / 2) for
// both the kernel and syrk.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analysis_outputs.hpp"
#include "driver/mirvoldane.hpp"
#include "frame/crossprod.hpp"
#include "frame/fpenv.hpp"
#include "frame/kernel.hpp"
#include "frame/scratch.hpp"
#include "frame/stage_times.hpp"
#include "mirvoldane.h"
#include "support/thread_count.hpp"

extern "C" {
// From OpenBLAS (CBLAS, column-major = 102, upper = 121, transposed = 112).
void cblas_dsyrk(int order, int uplo, int trans, int n, int k, double alpha, const double* a,
                 int lda, double beta, double* c, int ldc);
void openblas_set_num_threads(int threads);
char* openblas_get_corename(void);
char* openblas_get_config(void);
}

namespace {

// Cheap deterministic values in [-1, 1): large tables are filled in moments.
std::vector<double> table(std::int64_t n, std::int64_t p) {
  std::vector<double> x(static_cast<std::size_t>(n * p));
  std::uint64_t state = 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(n * 131 + p);
  for (double& e : x) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    e = static_cast<double>(static_cast<std::int64_t>(state >> 11) - (std::int64_t{1} << 52)) *
        0x1p-52;
  }
  return x;
}

// Columns driven by eight latent factors, as bench/peers.py builds its
// tables: column k is factor k mod 8 times 0.4 + 0.05 (k mod 11), plus
// noise, so that the hierarchy has structure and the clusters' leading
// components stand out (on independent columns every cluster's iterations
// run long).
std::vector<double> factor_table(std::int64_t n, std::int64_t p) {
  const std::vector<double> factors = table(n, 8);
  std::vector<double> x = table(n + 1, p);
  x.resize(static_cast<std::size_t>(n * p));
  for (std::int64_t k = 0; k < p; ++k) {
    const double load = 0.4 + 0.05 * static_cast<double>(k % 11);
    for (std::int64_t j = 0; j < n; ++j) {
      x[static_cast<std::size_t>(j + k * n)] += load * factors[static_cast<std::size_t>(j + (k % 8) * n)];
    }
  }
  return x;
}

void set_products(benchmark::State& state, double n, double p) {
  state.counters["products/s"] =
      benchmark::Counter(n * p * (p + 1) / 2, benchmark::Counter::kIsIterationInvariantRate);
}

// args: n, p, threads
void BM_kernel(benchmark::State& state) {
  const std::int64_t n = state.range(0), p = state.range(1);
  const int threads = static_cast<int>(state.range(2));
  const std::vector<double> a = table(n, p);
  std::vector<double> c(static_cast<std::size_t>(p * p));
  const mv::CrossprodArgs args{n, a.data(), n, p, a.data(),          n,
                               p, c.data(), 1, p, mv::Entries::upper};
  const mv::Isa isa = mv::best_isa();
  for (auto _ : state) {
    mv::crossprod(isa, args, threads);
    benchmark::DoNotOptimize(c.data());
  }
  set_products(state, static_cast<double>(n), static_cast<double>(p));
}

// args: n, p
void BM_openblas_syrk(benchmark::State& state) {
  const std::int64_t n = state.range(0), p = state.range(1);
  const std::vector<double> a = table(n, p);
  std::vector<double> c(static_cast<std::size_t>(p * p));
  openblas_set_num_threads(1);
  for (auto _ : state) {
    cblas_dsyrk(102, 121, 112, static_cast<int>(p), static_cast<int>(n), 1.0, a.data(),
                static_cast<int>(n), 0.0, c.data(), static_cast<int>(p));
    benchmark::DoNotOptimize(c.data());
  }
  set_products(state, static_cast<double>(n), static_cast<double>(p));
}

// Times `first` and `second` (each returns its seconds) in alternation,
// which goes first swapping every pair, and reports the median of the
// paired ratios second / first with the lowest and highest, and each
// side's median time: the one comparison a machine whose speed moves
// during the run cannot tilt.
template <class First, class Second>
void alternate(benchmark::State& state, First first, Second second, const char* ratio_name,
               const char* first_ms, const char* second_ms) {
  std::vector<double> ratios, first_s, second_s;
  bool first_leads = true;
  for (auto _ : state) {
    double tf = 0, ts = 0;
    if (first_leads) {
      tf = first();
      ts = second();
    } else {
      ts = second();
      tf = first();
    }
    first_leads = !first_leads;
    state.SetIterationTime(tf + ts);
    ratios.push_back(ts / tf);
    first_s.push_back(tf);
    second_s.push_back(ts);
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size();
    return m == 0 ? 0.0 : m % 2 == 1 ? v[m / 2] : (v[m / 2 - 1] + v[m / 2]) / 2;
  };
  state.counters[ratio_name] = median(ratios);
  state.counters["lowest"] = ratios.empty() ? 0.0 : *std::min_element(ratios.begin(), ratios.end());
  state.counters["highest"] =
      ratios.empty() ? 0.0 : *std::max_element(ratios.begin(), ratios.end());
  state.counters[first_ms] = median(first_s) * 1e3;
  state.counters[second_ms] = median(second_s) * 1e3;
}

// The kernel and syrk called in alternation on one shape, one pair per
// iteration, the order of the two swapped from one pair to the next. On a
// machine whose speed moves within minutes, timing each side in its own run
// compares different machines; here both calls of a pair see the same one.
// Counters: "syrk/kernel" is the median over the pairs of syrk's time over
// the kernel's (above 1: the kernel is faster), with the lowest and highest
// pair beside it, and each side's median time in ms.
// args: n, p
void BM_kernel_vs_syrk(benchmark::State& state) {
  const std::int64_t n = state.range(0), p = state.range(1);
  const std::vector<double> a = table(n, p);
  std::vector<double> c(static_cast<std::size_t>(p * p)), s(static_cast<std::size_t>(p * p));
  const mv::CrossprodArgs args{n, a.data(), n, p, a.data(),          n,
                               p, c.data(), 1, p, mv::Entries::upper};
  const mv::Isa isa = mv::best_isa();
  openblas_set_num_threads(1);
  using clock = std::chrono::steady_clock;
  const auto kernel = [&] {
    const auto t0 = clock::now();
    mv::crossprod(isa, args, 1);
    benchmark::DoNotOptimize(c.data());
    return std::chrono::duration<double>(clock::now() - t0).count();
  };
  const auto syrk = [&] {
    const auto t0 = clock::now();
    cblas_dsyrk(102, 121, 112, static_cast<int>(p), static_cast<int>(n), 1.0, a.data(),
                static_cast<int>(n), 0.0, s.data(), static_cast<int>(p));
    benchmark::DoNotOptimize(s.data());
    return std::chrono::duration<double>(clock::now() - t0).count();
  };
  // One untimed pair first: the first touches of C, of syrk's own buffers
  // and of the kernel's packing space are not what either side costs.
  kernel();
  syrk();
  alternate(state, kernel, syrk, "syrk/kernel", "kernel_ms", "syrk_ms");
}

// n in 1e3..1e6 by decades, p in {20, 100, 500, 2000}, leaving out tables
// above 4 GB. Each shape's kernel runs (1 thread, then 2 where threads are
// timed) come right before its syrk run, so that a change in the machine's
// load during the run falls on both sides of a ratio rather than on one.
const bool product_grid_registered = [] {
  for (std::int64_t n : {1000, 10000, 100000, 1000000}) {
    for (std::int64_t p : {20, 100, 500, 2000}) {
      if (n * p * 8 > (std::int64_t{4} << 30)) continue;
      auto* k = benchmark::RegisterBenchmark("BM_kernel", BM_kernel);
      k->ArgNames({"n", "p", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
      k->Args({n, p, 1});
      if (n >= 10000 && p >= 100) k->Args({n, p, 2});
      benchmark::RegisterBenchmark("BM_openblas_syrk", BM_openblas_syrk)
          ->ArgNames({"n", "p"})
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Args({n, p});
    }
  }
  // The same grid in alternation: enough pairs for a median, about two
  // seconds of both sides at 40 G multiply-adds a second, and never fewer
  // than five.
  for (std::int64_t n : {1000, 10000, 100000, 1000000}) {
    for (std::int64_t p : {20, 100, 500, 2000}) {
      if (n * p * 8 > (std::int64_t{4} << 30)) continue;
      const double pair_s =
          2 * static_cast<double>(n) * static_cast<double>(p * (p + 1) / 2) / 4e10;
      const auto pairs =
          static_cast<benchmark::IterationCount>(std::max(5.0, std::ceil(2.0 / pair_s)));
      benchmark::RegisterBenchmark("BM_kernel_vs_syrk", BM_kernel_vs_syrk)
          ->ArgNames({"n", "p"})
          ->Args({n, p})
          ->Iterations(pairs)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

struct Outputs : mvbench::AnalysisOutputs {
  using AnalysisOutputs::AnalysisOutputs;
  using AnalysisOutputs::run;
  // The same analysis through the driver itself, each stage's time added to
  // `times`.
  void run(const double* x, mv::StageTimes& times) {
    const mv::FpEnvironment fp_environment;
    std::int32_t ierr = 0;
    mv::driver::mirvoldane(n, p, r, s, x, nullptr, z, mean, var, cov, cor, merge, nodes, coef,
                           weight, tot, leaforder, nodeorder, leaflist, part, partord, clusord,
                           member, comp, vcov, vload, ccov, ccor, 1e-12, 1000, &ierr, &times);
    if (ierr != 0) std::abort();
  }
};

// Multiply-adds of the whole analysis's products: x'x (upper), the node
// cross-products (upper of r x r), the contrasts against the leaves and the
// latent variables, and the contrast block (upper).
double analysis_products(double n, double p) {
  const double r = 2 * p - 1, m = p - 1;
  return n * (p * (p + 1) / 2 + r * (r + 1) / 2 + p * m + m * m + m * (m + 1) / 2);
}

// args: n, p, fresh (1: new outputs every iteration, 0: one set reused)
void BM_analysis_outputs(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const auto p = static_cast<std::int32_t>(state.range(1));
  const bool fresh = state.range(2) != 0;
  const std::vector<double> x = table(n, p);
  std::unique_ptr<Outputs> kept;
  if (!fresh) {
    kept = std::make_unique<Outputs>(n, p);
    kept->run(x.data());
  }
  for (auto _ : state) {
    if (fresh) {
      Outputs o(n, p);
      o.run(x.data());
      benchmark::DoNotOptimize(o.nodes);
    } else {
      kept->run(x.data());
      benchmark::DoNotOptimize(kept->nodes);
    }
  }
  state.counters["products/s"] =
      benchmark::Counter(analysis_products(n, p), benchmark::Counter::kIsIterationInvariantRate);
}

// The whole analysis beside its own cross-products alone, one thread, in
// alternation (which goes first swapping every pair): the four products of
// the table's shape that the analysis runs (the raw table with itself, the
// standardized table with itself, with the components, and the components
// with themselves), on the analysis's own outputs. The median of the paired
// ratios says how far the whole analysis is from its multiply-adds at the
// kernel's own rate on those shapes; the rest is everything else it does
// (the hierarchy, the partitions, the cluster quality, the element-wise
// passes), which depends on the table: on independent columns the
// clusters' iterations run long, on columns driven by a few factors they
// end early.
// args: n, p, factors (1: columns driven by latent factors, 0: independent)
void BM_analysis_vs_products(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const auto p = static_cast<std::int32_t>(state.range(1));
  const bool factors = state.range(2) != 0;
  const char* threads_before = std::getenv("MIRVOLDANE_NUM_THREADS");
  const std::string kept_threads = threads_before != nullptr ? threads_before : "";
  setenv("MIRVOLDANE_NUM_THREADS", "1", 1);
  const std::vector<double> x = factors ? factor_table(n, p) : table(n, p);
  Outputs o(n, p);
  const std::int64_t N = n, P = p, S = o.s;
  std::vector<double> c0(static_cast<std::size_t>(P * P)), c1(static_cast<std::size_t>(P * P)),
      c2(static_cast<std::size_t>(P * S)), c3(static_cast<std::size_t>(S * S));
  const mv::Isa isa = mv::best_isa();
  mv::ProductSpace space;
  using clock = std::chrono::steady_clock;
  const auto analysis = [&] {
    const auto t0 = clock::now();
    o.run(x.data());
    benchmark::DoNotOptimize(o.nodes);
    return std::chrono::duration<double>(clock::now() - t0).count();
  };
  const auto products = [&] {
    const auto t0 = clock::now();
    mv::crossprod(isa, {N, x.data(), N, P, x.data(), N, P, c0.data(), 1, P, mv::Entries::upper}, 1,
                  space);
    mv::crossprod(isa, {N, o.z, N, P, o.z, N, P, c1.data(), 1, P, mv::Entries::upper}, 1, space);
    mv::crossprod(isa, {N, o.z, N, P, o.comp, N, S, c2.data(), 1, P, mv::Entries::all}, 1, space);
    mv::crossprod(isa, {N, o.comp, N, S, o.comp, N, S, c3.data(), 1, S, mv::Entries::upper}, 1,
                  space);
    benchmark::DoNotOptimize(c3.data());
    return std::chrono::duration<double>(clock::now() - t0).count();
  };
  // One untimed pair first: the outputs' and the scratch's first touches.
  analysis();
  products();
  alternate(state, products, analysis, "analysis/products", "products_ms", "analysis_ms");
  if (threads_before != nullptr) {
    setenv("MIRVOLDANE_NUM_THREADS", kept_threads.c_str(), 1);
  } else {
    unsetenv("MIRVOLDANE_NUM_THREADS");
  }
  const double madds = static_cast<double>(N) *
                       (static_cast<double>(P * (P + 1)) + static_cast<double>(P * S) +
                        static_cast<double>(S * (S + 1)) / 2);
  state.counters["products_Gmadd/s"] = madds / (state.counters["products_ms"] / 1e3) / 1e9;
}

void analysis_vs_products_grid(benchmark::internal::Benchmark* b) {
  for (std::int64_t factors : {1, 0}) {
    b->Args({1000, 50, factors});
    b->Args({10000, 200, factors});
    b->Args({10000, 500, factors});
    b->Args({100000, 100, factors});
    b->Args({100000, 500, factors});
  }
}

BENCHMARK(BM_analysis_vs_products)
    ->ArgNames({"n", "p", "factors"})
    ->Apply(analysis_vs_products_grid)
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Pairs for a median: about a second and a half of both sides at the
// one-thread rate measured before the change (51 ms at 10,000 x 200,
// 2.2 s at 100,000 x 500), never fewer than three.
benchmark::IterationCount thread_pairs(std::int64_t n, std::int64_t p) {
  const double one_thread_s = 1.2e-10 * static_cast<double>(n) * static_cast<double>(p * p) +
                              4e-4 * static_cast<double>(p * p) / 2500.0;
  return static_cast<benchmark::IterationCount>(std::max(3.0, std::ceil(1.5 / one_thread_s)));
}

// The whole analysis at one thread and at two in alternation (which goes
// first swapping every pair), as a host calls it: fresh outputs from malloc
// every call, the thread count read from the environment. "1t/2t" is the
// median of the paired ratios, the speed-up of the second thread.
// args: n, p
void BM_analysis_threads(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const auto p = static_cast<std::int32_t>(state.range(1));
  const std::vector<double> x = table(n, p);
  using clock = std::chrono::steady_clock;
  const auto on = [&](int threads) {
    const mvtest::ScopedThreadCount scoped(threads);
    Outputs o(n, p);
    mv::StageTimes times;
    const auto t0 = clock::now();
    o.run(x.data(), times);
    const double seconds = std::chrono::duration<double>(clock::now() - t0).count();
    benchmark::DoNotOptimize(o.nodes);
    return seconds;
  };
  on(2);  // the first touches of the allocator's pools
  alternate(state, [&] { return on(2); }, [&] { return on(1); }, "1t/2t", "2t_ms", "1t_ms");
}

// The same pairs, each call's time split into the driver's stages (see
// frame/stage_times.hpp): for every stage its median milliseconds at one
// thread and at two, its share of the one-thread and of the two-thread
// call, and its own speed-up; printed as a table before the benchmark's
// line. A stage that does not split keeps its one-thread time at two
// threads and its share grows.
// args: n, p
void BM_analysis_stages(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const auto p = static_cast<std::int32_t>(state.range(1));
  const std::vector<double> x = table(n, p);
  std::vector<double> per_stage[2][mv::stage_count], totals[2], walls[2];
  const auto on = [&](int threads) {
    const mvtest::ScopedThreadCount scoped(threads);
    Outputs o(n, p);
    mv::StageTimes times;
    const auto t0 = std::chrono::steady_clock::now();
    o.run(x.data(), times);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(o.nodes);
    double total = 0;
    for (int k = 0; k < mv::stage_count; ++k) {
      per_stage[threads - 1][k].push_back(times.seconds[k]);
      total += times.seconds[k];
    }
    totals[threads - 1].push_back(total);
    walls[threads - 1].push_back(wall);
    return total;
  };
  on(2);
  for (auto& side : per_stage)
    for (auto& v : side) v.clear();
  for (auto& v : totals) v.clear();
  alternate(state, [&] { return on(2); }, [&] { return on(1); }, "1t/2t", "2t_ms", "1t_ms");
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size();
    return m == 0 ? 0.0 : m % 2 == 1 ? v[m / 2] : (v[m / 2 - 1] + v[m / 2]) / 2;
  };
  const double total1 = median(totals[0]), total2 = median(totals[1]);
  std::printf("stages at n=%d p=%d (median ms of %zu calls each)\n", n, p, totals[0].size());
  std::printf("  %-14s %10s %10s %8s %8s %8s\n", "stage", "1t_ms", "2t_ms", "1t_share", "2t_share",
              "1t/2t");
  for (int k = 0; k < mv::stage_count; ++k) {
    const double a = median(per_stage[0][k]), b = median(per_stage[1][k]);
    std::printf("  %-14s %10.3f %10.3f %7.1f%% %7.1f%% %8.2f\n", mv::stage_names[k], a * 1e3,
                b * 1e3, 100 * a / total1, 100 * b / total2, b > 0 ? a / b : 0.0);
  }
  std::printf("  %-14s %10.3f %10.3f %8s %8s %8.2f\n", "total", total1 * 1e3, total2 * 1e3, "", "",
              total1 / total2);
  std::printf("  %-14s %10.3f %10.3f\n", "wall", median(walls[0]) * 1e3, median(walls[1]) * 1e3);
  std::fflush(stdout);
}

// Each shape registered on its own, as the pair count is a family's.
const bool threads_grid_registered = [] {
  const std::pair<const char*, void (*)(benchmark::State&)> families[] = {
      {"BM_analysis_threads", BM_analysis_threads}, {"BM_analysis_stages", BM_analysis_stages}};
  for (const auto& [name, fn] : families) {
    for (const auto& [n, p] : {std::pair<std::int64_t, std::int64_t>{1000, 50},
                               {10000, 200},
                               {100000, 500},
                               {20000, 2000}}) {
      benchmark::RegisterBenchmark(name, fn)
          ->ArgNames({"n", "p"})
          ->Args({n, p})
          ->Iterations(thread_pairs(n, p))
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

// The first write of fresh memory alone, on the machine as it is: the same
// output blocks as one whole analysis, taken from malloc, the two large ones
// (z and comp) given the same page advice the library gives them, then every
// byte of every block written once. This is what the operating system charges for memory a
// host hands over untouched; the difference between fresh and reused
// outputs above should not exceed it.
// args: n, p
void BM_first_write(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const auto p = static_cast<std::int32_t>(state.range(1));
  for (auto _ : state) {
    Outputs o(n, p);
    const std::int64_t N = n, P = p, S = o.s;
    mv::advise_huge_pages(o.z, static_cast<std::size_t>(N * P) * sizeof(double));
    mv::advise_huge_pages(o.comp, static_cast<std::size_t>(N * S) * sizeof(double));
    for (std::size_t b = 0; b < o.blocks.size(); ++b) {
      std::memset(o.blocks[b], 0, o.bytes[b]);
      benchmark::DoNotOptimize(o.blocks[b]);
    }
  }
}

// The fresh/reused pairs and their first-write yardstick side by side, then
// the shapes the whole analysis is profiled at (reused outputs only).
void analysis_grid(benchmark::internal::Benchmark* b) {
  for (std::int64_t fresh : {0, 1}) b->Args({10000, 200, fresh});
  for (std::int64_t fresh : {0, 1}) b->Args({100000, 100, fresh});
  for (std::int64_t fresh : {0, 1}) b->Args({100000, 500, fresh});
  b->Args({10000, 500, 0});
  b->Args({20000, 2000, 0});
}

BENCHMARK(BM_analysis_outputs)
    ->ArgNames({"n", "p", "fresh"})
    ->Apply(analysis_grid)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_first_write)
    ->ArgNames({"n", "p"})
    ->Args({10000, 200})
    ->Args({100000, 100})
    ->Args({100000, 500})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

// OpenBLAS reads its tuning variables when it loads, before main: when any is
// set, run again without them so that OpenBLAS picks its kernel by itself.
namespace mvbench {
void openblas_defaults(char** argv) {
  if (std::getenv("OPENBLAS_CORETYPE") != nullptr || std::getenv("OPENBLAS_L2_SIZE") != nullptr) {
    unsetenv("OPENBLAS_CORETYPE");
    unsetenv("OPENBLAS_L2_SIZE");
    execv("/proc/self/exe", argv);
  }
  std::printf("OpenBLAS kernel: %s (%s)\n", openblas_get_corename(), openblas_get_config());
}
}  // namespace mvbench
