// The cluster quality at large p, against the floor its own iteration sets.
//
// Every node runs NIPALS on its cluster's block until the stop test passes,
// and every iteration reads the block once per matrix-vector product. How
// many iterations each node takes is fixed by the data, eps and maxiter, not
// by the code, so the work is forced: entries read = sum over nodes of
// iterations x 2 products x entries read per product (size^2 for the full
// block, size(size+1)/2 for one triangle). A bench-only replica of the
// node loop, on the library's own kernels, counts the iterations and checks
// that it lands on the same bits as qualvar_ (so the count is the real one).
//
// The yardstick is the machine's streaming read rate, timed in the same run:
// a sum over an array with many independent accumulators, at every power of
// two from 32 KiB to the size of cor, so that each block is charged the rate
// of its own size (cache or memory). floor = sum over nodes of bytes read /
// rate at the block's size. Large clusters run with their children over
// one triangle (qualvar.hpp): group_floor counts those reads as they are
// made, one read of the head's triangle per pass whatever the number of
// runs it serves, the other nodes' as above; that is the floor of the
// stage as it runs now.
//
// Inputs: n = 200 observations of p variables driven by five latent
// factors; the hierarchy is built once outside the timed loop; eps 1e-12 and
// maxiter 1000, as the tool passes them. The thread count is the library's
// own (MIRVOLDANE_NUM_THREADS).
//
// p = 10,000 on its own: --benchmark_filter=/10000
#include <benchmark/benchmark.h>

#include <algorithm>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "frame/kernel.hpp"
#include "frame/symmetric.hpp"
#include "mirvoldane.h"
#include "pca/matvec.hpp"
#include "pca/qualvar.hpp"

namespace {

constexpr std::int32_t kObservations = 200;
constexpr std::int32_t kFactors = 5;
constexpr double kEps = 1e-12;
constexpr std::int32_t kMaxIter = 1000;

std::size_t sz(std::int64_t a, std::int64_t b) { return static_cast<std::size_t>(a * b); }

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct Inputs {
  std::int32_t p = 0, r = 0;
  std::vector<double> cor, qual;
  std::vector<std::int32_t> member, merge;
};

// Correlation matrix of the factor table, then the hierarchy, then the
// Membership matrix built straight from the merges (the quality reads only
// whether an entry is zero, so the partition tables' sides are not needed).
std::unique_ptr<Inputs> make_inputs(std::int32_t p) {
  auto in = std::make_unique<Inputs>();
  std::int32_t n = kObservations;
  in->p = p;
  in->r = 2 * p - 1;
  {
    std::mt19937_64 gen(4711u + static_cast<unsigned>(p));
    std::normal_distribution<double> g(0.0, 1.0);
    std::vector<double> f(sz(n, kFactors)), x(sz(n, p));
    for (double& e : f) e = g(gen);
    for (std::int32_t j = 0; j < p; ++j) {
      const double load = 0.3 + 0.07 * (j % 9);
      for (std::int32_t i = 0; i < n; ++i)
        x[sz(j, n) + i] = load * f[sz(j % kFactors, n) + i] + g(gen);
    }
    std::vector<double> mean(p), var(p), cov(sz(p, p)), z(sz(n, p));
    in->cor.resize(sz(p, p));
    std::int32_t ierr = 0;
    varcov_(&n, &p, x.data(), mean.data(), var.data(), cov.data(), in->cor.data(), z.data(), &ierr);
  }
  std::vector<std::int32_t> merge(sz(p - 1, 3));
  {
    std::vector<double> nodes(sz(p - 1, 7)), coef(sz(p - 1, 2)), weight(sz(in->r, 2)), tot(3);
    agrega5_(in->cor.data(), &in->p, &in->r, merge.data(), nodes.data(), coef.data(), weight.data(),
             tot.data());
  }
  in->member.assign(sz(p, in->r), 0);
  for (std::int32_t v = 1; v <= p; ++v) in->member[sz(v - 1, p) + (v - 1)] = 1;
  for (std::int32_t i = 1; i < p; ++i) {
    std::int32_t* col = in->member.data() + sz(p + i - 1, p);
    for (int side = 0; side < 2; ++side) {
      const std::int32_t child = merge[sz(side, p - 1) + (i - 1)];
      const std::int32_t* from = in->member.data() + sz(child - 1, p);
      for (std::int32_t k = 0; k < p; ++k)
        if (from[k] != 0) col[k] = side + 1;
    }
  }
  in->qual.resize(static_cast<std::size_t>(p) - 1);
  in->merge = merge;
  return in;
}

Inputs& inputs(std::int32_t p) {
  static std::map<std::int32_t, std::unique_ptr<Inputs>> cache;
  auto& slot = cache[p];
  if (!slot) slot = make_inputs(p);
  return *slot;
}

// ---- the yardstick: streaming reads ------------------------------------------

template <class V>
[[gnu::always_inline]] inline double stream_sum_body(const double* a, std::int64_t count) {
  constexpr int w = mv::width<V>;
  constexpr int acc_count = 8;
  V acc[acc_count];
  for (auto& x : acc) x = mv::splat<V>(0.0);
  std::int64_t i = 0;
  // Software prefetch 8 KiB ahead, as the packed product does: without it
  // the hardware's prefetch leaves this sum slower than the product, which
  // would make a floor the product beats.
  constexpr std::int64_t ahead = 1024;
  for (; i + acc_count * w <= count; i += acc_count * w) {
    if (i + ahead + acc_count * w <= count) {
      for (int k = 0; k < acc_count * w; k += 8) __builtin_prefetch(a + i + ahead + k);
    }
#pragma GCC unroll 8
    for (int k = 0; k < acc_count; ++k) acc[k] = acc[k] + mv::load<V>(a + i + k * w);
  }
  double s = 0.0;
  for (; i < count; ++i) s = s + a[i];
  for (auto& x : acc)
    for (int l = 0; l < w; ++l) s = s + x[l];
  return s;
}

double stream_sum_baseline(const double* a, std::int64_t count) {
  return stream_sum_body<mv::lanes<2>>(a, count);
}
[[gnu::target("avx2")]] double stream_sum_avx2(const double* a, std::int64_t count) {
  return stream_sum_body<mv::lanes<4>>(a, count);
}
[[gnu::target("avx512f")]] double stream_sum_avx512f(const double* a, std::int64_t count) {
  return stream_sum_body<mv::lanes<8>>(a, count);
}

double stream_sum(const double* a, std::int64_t count) {
  switch (mv::best_isa()) {
    case mv::Isa::avx512f:
      return stream_sum_avx512f(a, count);
    case mv::Isa::avx2:
      return stream_sum_avx2(a, count);
    case mv::Isa::baseline:
      break;
  }
  return stream_sum_baseline(a, count);
}

// Bytes per second reading the first `count` doubles of `a` again and again
// (at least 256 MiB per timing), best of three timings.
double stream_rate(const double* a, std::int64_t count) {
  const std::int64_t passes = std::max<std::int64_t>(1, (std::int64_t{32} << 20) / count);
  double best = 1e300, sink = 0.0;
  for (int run = 0; run < 3; ++run) {
    const double t0 = thread_seconds();
    for (std::int64_t k = 0; k < passes; ++k) sink = sink + stream_sum(a, count);
    best = std::min(best, thread_seconds() - t0);
  }
  benchmark::DoNotOptimize(sink);
  return static_cast<double>(passes * count) * 8.0 / best;
}

// ---- the replica: iterations per node -----------------------------------------

double sum_of_squares(const double* x, std::int64_t n) {
  double s = 0.0;
  for (std::int64_t i = 0; i < n; ++i) s = s + x[i] * x[i];
  return s;
}

// The node's NIPALS run as qualvar_ makes it, on the node's own block, with
// the same kernel; returns lambda and counts the iterations.
double replica_lambda(const double* block, std::int64_t s, std::int64_t* iterations) {
  std::vector<double> u(s, 0.0), v(s), prev(s);
  const mv::Isa isa = mv::best_isa();
  for (std::int64_t k = 0; k < s; ++k) {
    std::memcpy(v.data(), block + k * s, sizeof(double) * s);
    if (sum_of_squares(v.data(), s) != 0.0) break;
  }
  std::int64_t it = 1;
  for (; it <= kMaxIter; ++it) {
    prev = u;
    mv::pca::add_ax(isa, block, s, s, v.data(), u.data());
    const double ssv = sum_of_squares(v.data(), s);
    for (auto& e : u) e = e / ssv;
    const double norm = std::sqrt(sum_of_squares(u.data(), s));
    for (auto& e : u) e = e / norm;
    std::fill(v.begin(), v.end(), 0.0);
    mv::pca::add_ax(isa, block, s, s, u.data(), v.data());
    if (it == 1) continue;
    double num = 0.0, den = 0.0;
    for (std::int64_t k = 0; k < s; ++k) num = num + (prev[k] - u[k]) * (prev[k] - u[k]);
    for (std::int64_t k = 0; k < s; ++k) den = den + prev[k] * prev[k];
    if (kEps >= num / den) break;
  }
  *iterations = std::min<std::int64_t>(it, kMaxIter);
  return sum_of_squares(v.data(), s);
}

struct Work {
  double nodes = 0, iterations = 0, block_entries = 0;
  double full_entries = 0, triangle_entries = 0;  // read by the products, all iterations
  double full_floor_s = 0, triangle_floor_s = 0;
  double floor_s = 0;  // as qualvar_ reads: the triangle from the packing size up
  // As qualvar_ reads with its groups: a group's pass over the head's
  // triangle charged once for every run it serves.
  double group_entries = 0, group_floor_s = 0, group_passes = 0;
  double mismatches = 0;
  std::map<int, double> rate;  // bytes per second by log2 of the array size
};

// Rate for an array of `bytes`: that of the smallest measured power of two
// that holds it.
double rate_for(const Work& w, double bytes) {
  for (const auto& [log2, r] : w.rate)
    if (std::ldexp(1.0, log2) >= bytes) return r;
  return w.rate.rbegin()->second;
}

const Work& work(Inputs& in) {
  static std::map<std::int32_t, Work> cache;
  auto found = cache.find(in.p);
  if (found != cache.end()) return found->second;
  Work& w = cache[in.p];
  const std::int64_t p = in.p;

  // The yardstick first, over cor's own memory.
  const double top = static_cast<double>(p) * static_cast<double>(p) * 8.0;
  for (int log2 = 15; std::ldexp(1.0, log2 - 1) < top; ++log2) {
    const std::int64_t count =
        std::min<std::int64_t>(p * p, static_cast<std::int64_t>(std::ldexp(1.0, log2 - 3)));
    w.rate[log2] = stream_rate(in.cor.data(), count);
  }

  std::vector<std::int64_t> members, size_of(static_cast<std::size_t>(p), 0),
      iterations_of(static_cast<std::size_t>(p), 0);
  std::vector<double> block;
  for (std::int64_t i = 1; i < p; ++i) {
    const std::int32_t* col = in.member.data() + sz(p + i - 1, p);
    members.clear();
    for (std::int64_t k = 0; k < p; ++k)
      if (col[k] != 0) members.push_back(k);
    const std::int64_t s = static_cast<std::int64_t>(members.size());
    const double* a = in.cor.data();
    if (s < p) {
      block.resize(sz(s, s));
      for (std::int64_t b = 0; b < s; ++b)
        for (std::int64_t r = 0; r < s; ++r)
          block[sz(b, s) + r] = in.cor[sz(members[b], p) + members[r]];
      a = block.data();
    }
    std::int64_t it = 0;
    const double q = std::sqrt(replica_lambda(a, s, &it));
    if (std::memcmp(&q, &in.qual[i - 1], sizeof q) != 0) w.mismatches += 1;
    const double ds = static_cast<double>(s), full = ds * ds, tri = ds * (ds + 1) / 2;
    w.nodes += 1;
    w.iterations += static_cast<double>(it);
    w.block_entries += full;
    w.full_entries += 2.0 * static_cast<double>(it) * full;
    w.triangle_entries += 2.0 * static_cast<double>(it) * tri;
    w.full_floor_s += 2.0 * static_cast<double>(it) * full * 8.0 / rate_for(w, full * 8.0);
    w.triangle_floor_s += 2.0 * static_cast<double>(it) * tri * 8.0 / rate_for(w, tri * 8.0);
    w.floor_s += s >= mv::pca::qualvar_packed_from
                     ? 2.0 * static_cast<double>(it) * tri * 8.0 / rate_for(w, tri * 8.0)
                     : 2.0 * static_cast<double>(it) * full * 8.0 / rate_for(w, full * 8.0);
    size_of[i] = s;
    iterations_of[i] = it;
  }

  // The groups qualvar_ forms (a node of group_from variables or more with
  // its internal children, when one of them is packed), and their passes:
  // until the head stops, then while the runs still going would read at
  // least the detach share of the head's triangle on their own; the rest
  // read their own blocks from there on.
  const std::int64_t packed_from = mv::pca::qualvar_packed_from;
  auto own = [&](std::int64_t s, double iterations, double& entries, double& seconds) {
    const double ds = static_cast<double>(s);
    const double e = s >= packed_from ? ds * (ds + 1) / 2 : ds * ds;
    entries += 2.0 * iterations * e;
    seconds += 2.0 * iterations * e * 8.0 / rate_for(w, e * 8.0);
  };
  std::vector<char> grouped(static_cast<std::size_t>(p), 0);
  for (std::int64_t i = p - 1; i >= 1; --i) {
    if (grouped[i] != 0) continue;
    const std::int64_t s = size_of[i];
    std::vector<std::int64_t> kids;
    for (int side = 0; side < 2; ++side) {
      const std::int64_t c = in.merge[sz(side, p - 1) + (i - 1)];
      if (c > p) kids.push_back(c - p);
    }
    std::int64_t largest = 0;
    for (std::int64_t c : kids) largest = std::max(largest, size_of[c]);
    if (mv::pca::qualvar_levels < 2 || s < mv::pca::qualvar_group_from || s < packed_from ||
        largest < packed_from) {
      own(s, static_cast<double>(iterations_of[i]), w.group_entries, w.group_floor_s);
      continue;
    }
    std::int64_t pass = iterations_of[i];
    for (;; ++pass) {
      double going = 0;
      for (std::int64_t c : kids)
        if (iterations_of[c] > pass)
          going += static_cast<double>(size_of[c]) * static_cast<double>(size_of[c]);
      if (going == 0 ||
          going < mv::pca::qualvar_detach_below * static_cast<double>(s) * static_cast<double>(s))
        break;
    }
    own(s, static_cast<double>(pass), w.group_entries, w.group_floor_s);
    w.group_passes += static_cast<double>(pass);
    for (std::int64_t c : kids) {
      grouped[c] = 1;
      if (iterations_of[c] > pass)
        own(size_of[c], static_cast<double>(iterations_of[c] - pass), w.group_entries,
            w.group_floor_s);
    }
  }
  return w;
}

// A line of /proc/self/status, in KiB ("VmRSS", "VmHWM"); -1 when absent.
double status_kib(const char* key) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  double value = -1;
  const std::size_t len = std::strlen(key);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, key, len) == 0 && line[len] == ':') value = std::atof(line + len + 1);
  }
  std::fclose(f);
  return value;
}

// Resets the process's peak resident size to its current one (Linux 4.0 on).
void reset_peak() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

void BM_cluster_quality(benchmark::State& state) {
  Inputs& in = inputs(static_cast<std::int32_t>(state.range(0)));
  const double eps = kEps;
  const std::int32_t maxiter = kMaxIter;
  double rss_before = 0, peak = 0;
  for (auto _ : state) {
    reset_peak();
    rss_before = status_kib("VmRSS");
    qualvar_(&in.p, &in.r, in.cor.data(), in.member.data(), &eps, &maxiter, in.qual.data());
    peak = status_kib("VmHWM");
    benchmark::DoNotOptimize(in.qual.data());
  }
  // Resident memory: the peak during the call, and its rise above the
  // resident size on entry (the inputs, cor and member, already resident):
  // the stage's own scratch.
  state.counters["peak_MB"] = peak / 1024;
  state.counters["scratch_MB"] = (peak - rss_before) / 1024;
  const Work& w = work(in);
  state.counters["nodes"] = w.nodes;
  state.counters["iterations"] = w.iterations;
  state.counters["block_entries"] = w.block_entries;
  state.counters["full_entries"] = w.full_entries;
  state.counters["tri_entries"] = w.triangle_entries;
  state.counters["full_floor_s"] = w.full_floor_s;
  state.counters["tri_floor_s"] = w.triangle_floor_s;
  state.counters["floor_s"] = w.floor_s;
  state.counters["group_entries"] = w.group_entries;
  state.counters["group_floor_s"] = w.group_floor_s;
  state.counters["group_passes"] = w.group_passes;
  state.counters["replica_mismatch"] = w.mismatches;
  // The memory rate (at cor's size) and the fastest cache rate, in GB/s.
  state.counters["mem_GBps"] = w.rate.rbegin()->second * 1e-9;
  double fastest = 0;
  for (const auto& [log2, r] : w.rate) fastest = std::max(fastest, r);
  state.counters["cache_GBps"] = fastest * 1e-9;
}

BENCHMARK(BM_cluster_quality)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The same stage through the internal routine: levels a group runs together
// (1: every node alone, as the stage ran before groups), the size from which
// a node heads a group, and the detach share in tenths; alternated in one
// run so the ratios are taken under the same conditions.
void BM_cluster_quality_levels(benchmark::State& state) {
  Inputs& in = inputs(static_cast<std::int32_t>(state.range(0)));
  const int levels = static_cast<int>(state.range(1));
  const mv::idx group_from = state.range(2);
  const double detach = static_cast<double>(state.range(3)) / 10.0;
  for (auto _ : state) {
    mv::pca::qualvar(in.p, in.r, in.cor.data(), in.member.data(), kEps, kMaxIter, in.qual.data(),
                     {.levels = levels, .detach_below = detach, .group_from = group_from});
    benchmark::DoNotOptimize(in.qual.data());
  }
}
BENCHMARK(BM_cluster_quality_levels)
    ->ArgsProduct({{1000, 2000, 5000, 10000}, {1, 2, 3}, {256, 1024, 2048, 3072}, {5, 20}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Small clusters stepping together: how many at a time (1: each alone).
// At small p nearly every node is such a cluster and the stage is a few
// hundred microseconds, so this runs many iterations.
void BM_cluster_quality_batch(benchmark::State& state) {
  Inputs& in = inputs(static_cast<std::int32_t>(state.range(0)));
  const mv::idx batch = state.range(1);
  for (auto _ : state) {
    mv::pca::qualvar(in.p, in.r, in.cor.data(), in.member.data(), kEps, kMaxIter, in.qual.data(),
                     {.batch = batch});
    benchmark::DoNotOptimize(in.qual.data());
  }
}
BENCHMARK(BM_cluster_quality_batch)
    ->ArgsProduct({{50, 100, 200, 500, 1000}, {1, 2, 4, 8, 16}})
    ->Unit(benchmark::kMillisecond);

// The yardstick by itself, for the table of rates: one line per size.
void BM_stream_rate(benchmark::State& state) {
  const std::int64_t count = state.range(0) / 8;
  std::vector<double> a(static_cast<std::size_t>(count), 1.0);
  double sink = 0;
  for (auto _ : state) sink = sink + stream_sum(a.data(), count);
  benchmark::DoNotOptimize(sink);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_stream_rate)
    ->RangeMultiplier(4)
    ->Range(std::int64_t{32} << 10, std::int64_t{512} << 20);

// The symmetry check every call of the quality (and of the agglomeration)
// makes on cor: the one-entry-at-a-time reference (0) beside the variant
// this CPU dispatches to (1), on a symmetric matrix, so the whole triangle is
// compared.
void BM_symmetry_check(benchmark::State& state) {
  const std::int64_t s = state.range(0);
  std::vector<double> a(sz(s, s));
  for (std::int64_t k = 0; k < s; ++k)
    for (std::int64_t j = 0; j <= k; ++j) a[sz(k, s) + j] = a[sz(j, s) + k] = 0.001 * j - k;
  const bool dispatched = state.range(1) != 0;
  for (auto _ : state) {
    const bool same = dispatched ? mv::bitwise_symmetric(mv::best_isa(), a.data(), s)
                                 : mv::bitwise_symmetric_ref(a.data(), s);
    benchmark::DoNotOptimize(same);
  }
  state.SetBytesProcessed(state.iterations() * 8 * s * s);
}
BENCHMARK(BM_symmetry_check)
    ->ArgsProduct({{1000, 5000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// One product y += a x on a symmetric s x s block, full or through its packed
// lower triangle, to see where each pays (bytes per second of the entries
// each form reads).
void BM_product(benchmark::State& state) {
  const std::int64_t s = state.range(0);
  const bool packed = state.range(1) != 0;
  std::mt19937_64 gen(99u);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::vector<double> a(sz(s, s)), x(s), y(s, 0.0);
  for (std::int64_t k = 0; k < s; ++k)
    for (std::int64_t j = 0; j <= k; ++j) a[sz(k, s) + j] = a[sz(j, s) + k] = d(gen);
  for (double& e : x) e = d(gen);
  std::vector<double> tri(static_cast<std::size_t>(mv::pca::packed_size(s)));
  mv::pca::pack_lower(a.data(), s, nullptr, s, tri.data());
  const mv::Isa isa = mv::best_isa();
  for (auto _ : state) {
    if (packed) {
      mv::pca::add_sym_packed(isa, tri.data(), s, x.data(), y.data());
    } else {
      mv::pca::add_ax(isa, a.data(), s, s, x.data(), y.data());
    }
    benchmark::DoNotOptimize(y.data());
  }
  state.SetBytesProcessed(state.iterations() * 8 *
                          (packed ? static_cast<std::int64_t>(tri.size()) : s * s));
  state.counters["full_entries_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(s * s),
                         benchmark::Counter::kIsRate);
}
// The same product with masked products beside it in one pass: the unmasked
// one alone (0) and with 1 or 2 masked ones; their rows dealt at random to
// two sets (interleaved: 0), or all but one in 64 to one set (nested: 1, as
// a chain of clusters each a little larger than the last); bytes per second
// counts one pass.
void BM_product_many(benchmark::State& state) {
  const std::int64_t s = state.range(0);
  const int masked = static_cast<int>(state.range(1));
  const bool nested = state.range(2) != 0;
  std::mt19937_64 gen(99u);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::vector<double> a(sz(s, s));
  for (std::int64_t k = 0; k < s; ++k)
    for (std::int64_t j = 0; j <= k; ++j) a[sz(k, s) + j] = a[sz(j, s) + k] = d(gen);
  std::vector<double> tri(static_cast<std::size_t>(mv::pca::packed_size(s)));
  mv::pca::pack_lower(a.data(), s, nullptr, s, tri.data());
  std::vector<std::vector<double>> x(4, std::vector<double>(s)), y(4, std::vector<double>(s, 0.0)),
      label(4, std::vector<double>(s));
  mv::pca::PackedProduct pr[4];
  for (int t = 0; t < 4; ++t) {
    for (auto& e : x[t]) e = d(gen);
    for (auto& e : label[t]) e = nested ? (gen() % 64 == 0 ? -1.0 : 0.0) : static_cast<double>(gen() % 2);
    pr[t] = {x[t].data(), y[t].data(), t == 0 ? nullptr : label[t].data()};
  }
  const mv::Isa isa = mv::best_isa();
  for (auto _ : state) {
    mv::pca::add_sym_packed_many(isa, tri.data(), s, pr, 1 + masked);
    benchmark::DoNotOptimize(y[0].data());
  }
  state.SetBytesProcessed(state.iterations() * 8 * static_cast<std::int64_t>(tri.size()));
}
BENCHMARK(BM_product_many)->ArgsProduct({{512, 1024, 4096}, {0, 1, 2}, {0, 1}});

BENCHMARK(BM_product)->ArgsProduct({{8, 16, 32, 64, 128, 256, 384, 512, 1024, 2048, 4096}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
