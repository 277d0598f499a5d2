#include "replicates.hpp"

#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "mirvoldane.h"
#include "philox.hpp"
#include "settings.hpp"

namespace mvb {

namespace {

// A replicate table and its standardised copy are n' x p doubles, written
// once per replicate: on 2 MiB pages where the system allows, since the
// first touch of 4 KiB pages would cost a large part of a small replicate.
struct Free {
  void operator()(void* q) const noexcept { std::free(q); }
};
template <class T>
using Block = std::unique_ptr<T[], Free>;

template <class T>
Block<T> allocate(std::int64_t count) noexcept {
  const std::size_t bytes = static_cast<std::size_t>(count < 1 ? 1 : count) * sizeof(T);
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  void* q = nullptr;
  if (bytes >= (std::size_t{1} << 20)) {
    const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    if (posix_memalign(&q, kHuge, rounded) != 0) return Block<T>(nullptr);
    madvise(q, rounded, MADV_HUGEPAGE);
  } else {
    // Whole cache lines: no two threads ever write one line.
    if (posix_memalign(&q, 64, (bytes + 63) / 64 * 64) != 0) return Block<T>(nullptr);
  }
  return Block<T>(static_cast<T*>(q));
}

// The drawn rows of x (n x p) into the m x p table, four columns at a time
// so that each row number is read once for four copies.
void gather(const double* x, std::int64_t n, std::int64_t p, const std::int64_t* rows,
            std::int64_t m, double* table) noexcept {
  std::int64_t j = 0;
  for (; j + 4 <= p; j += 4) {
    const double *f0 = x + j * n, *f1 = f0 + n, *f2 = f1 + n, *f3 = f2 + n;
    double *t0 = table + j * m, *t1 = t0 + m, *t2 = t1 + m, *t3 = t2 + m;
    for (std::int64_t i = 0; i < m; ++i) {
      const std::int64_t row = rows[i];
      t0[i] = f0[row];
      t1[i] = f1[row];
      t2[i] = f2[row];
      t3[i] = f3[row];
    }
  }
  for (; j < p; ++j) {
    const double* from = x + j * n;
    double* to = table + j * m;
    for (std::int64_t i = 0; i < m; ++i) to[i] = from[rows[i]];
  }
}

std::uint64_t bits_of(double r) noexcept {
  std::uint64_t b;
  std::memcpy(&b, &r, sizeof b);
  return b;
}

// What one thread needs for its replicates, sized for the largest scale.
struct Worker {
  Block<std::int64_t> rows, hits, valid;
  Block<std::int32_t> counts;  // empty when a comparison sort serves
  Block<double> table, mean, var, cov, cor, z, nodes, coef, weight, tot;
  Block<std::int32_t> merge;
  RunScratch runs;
  std::int64_t n_, most_rows_;

  Worker(std::int64_t n, std::int64_t most_rows, std::int64_t p, std::int64_t nscales)
      : rows(allocate<std::int64_t>(most_rows)),
        hits(allocate<std::int64_t>((p - 1) * nscales)),
        valid(allocate<std::int64_t>(nscales)),
        counts(counting_sort_pays(n, most_rows) ? allocate<std::int32_t>(n) : nullptr),
        table(allocate<double>(most_rows * p)),
        mean(allocate<double>(p)),
        var(allocate<double>(p)),
        cov(allocate<double>(p * p)),
        cor(allocate<double>(p * p)),
        z(allocate<double>(most_rows * p)),
        nodes(allocate<double>((p - 1) * 7)),
        coef(allocate<double>((p - 1) * 2)),
        weight(allocate<double>((2 * p - 1) * 2)),
        tot(allocate<double>(3)),
        merge(allocate<std::int32_t>((p - 1) * 3)),
        runs(p),
        n_(n),
        most_rows_(most_rows) {
    if (ready()) {
      std::memset(hits.get(), 0,
                  static_cast<std::size_t>((p - 1) * nscales) * sizeof(std::int64_t));
      std::memset(valid.get(), 0, static_cast<std::size_t>(nscales) * sizeof(std::int64_t));
    }
  }
  bool ready() const noexcept {
    return runs.ready() && rows && (counts || !counting_sort_pays(n_, most_rows_)) && hits &&
           valid && table && mean && var && cov && cor && z && nodes && coef && weight && tot &&
           merge;
  }

  // Replicate `replicate` at scale s drawing m rows.
  void run(const BlockArgs& a, std::int64_t s, std::int64_t m, std::int64_t replicate) noexcept {
    const std::int64_t n = a.n, p = a.p;
    draw_rows(a.seed, bits_of(a.scales[s]), static_cast<std::uint32_t>(replicate), n, m,
              rows.get());
    sort_rows(n, m, rows.get(), counts.get());
    gather(a.x, n, p, rows.get(), m, table.get());
    const std::int32_t n32 = static_cast<std::int32_t>(m), p32 = static_cast<std::int32_t>(p),
                       r32 = static_cast<std::int32_t>(2 * p - 1);
    std::int32_t ierr = 0;
    varcov_(&n32, &p32, table.get(), mean.get(), var.get(), cov.get(), cor.get(), z.get(), &ierr);
    if (ierr != 0) return;  // a column of one value: no hierarchy
    agrega5_(cor.get(), &p32, &r32, merge.get(), nodes.get(), coef.get(), weight.get(), tot.get());
    count_shared_nodes(*a.tree, merge.get(), runs, hits.get() + s * (p - 1));
    ++valid[s];
  }
};

}  // namespace

bool run_block(const BlockArgs& a, std::int64_t* support, std::int64_t* valid) noexcept {
  const std::int64_t q = a.p - 1, tasks = a.count * a.nscales;
  std::vector<std::int64_t> rows_of_scale;
  std::vector<std::unique_ptr<Worker>> workers;
  try {
    rows_of_scale.resize(a.nscales);
    std::int64_t most_rows = 0;
    for (std::int64_t s = 0; s < a.nscales; ++s) {
      rows_of_scale[s] = rows_at_scale(a.scales[s], a.n);
      if (rows_of_scale[s] > most_rows) most_rows = rows_of_scale[s];
    }
    int threads = a.threads > 0 ? a.threads : default_threads();
    if (threads > tasks) threads = static_cast<int>(tasks < 1 ? 1 : tasks);
    for (int t = 0; t < threads; ++t) {
      workers.push_back(std::make_unique<Worker>(a.n, most_rows, a.p, a.nscales));
      if (!workers.back()->ready()) {
        // Fewer threads, each with its own scratch, still give every count;
        // only with no scratch at all is there nothing to run on.
        workers.pop_back();
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    // Whatever workers were made run the block.
  }
  if (workers.empty()) return false;

  // Tasks go scale by scale, replicates in increasing order; which thread
  // runs a task changes nothing, since each adds whole counts of its own.
  std::atomic<std::int64_t> next{0};
  auto drain = [&](Worker& w) {
    for (std::int64_t t = next.fetch_add(1); t < tasks; t = next.fetch_add(1)) {
      const std::int64_t s = t / a.count;
      w.run(a, s, rows_of_scale[s], a.first + t % a.count);
    }
  };
  std::vector<std::thread> started;
  for (std::size_t t = 1; t < workers.size(); ++t) {
    try {
      started.emplace_back(drain, std::ref(*workers[t]));
    } catch (...) {
      break;  // the threads that did start, and this one, take the rest
    }
  }
  drain(*workers[0]);
  for (auto& th : started) th.join();

  for (std::int64_t i = 0; i < q * a.nscales; ++i) support[i] = 0;
  for (std::int64_t s = 0; s < a.nscales; ++s) valid[s] = 0;
  for (const auto& w : workers) {
    for (std::int64_t i = 0; i < q * a.nscales; ++i) support[i] += w->hits[i];
    for (std::int64_t s = 0; s < a.nscales; ++s) valid[s] += w->valid[s];
  }
  return true;
}

}  // namespace mvb
