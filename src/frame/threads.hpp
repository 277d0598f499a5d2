// Threads of one call: how many a call may use, and a loop that hands
// independent tasks to them.
//
// Threads split independent outputs only (tiles of a product, pair
// evaluations, clusters), never one sum, so every result has the same bits
// whatever the thread count. Nothing survives the call: the workers are
// started by parallel_for and joined before it returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

#include "frame/frame.hpp"

namespace mv {

// The thread count a call may use: MIRVOLDANE_NUM_THREADS when it holds a
// positive integer, otherwise the CPUs this process may run on; at least 1,
// at most max_threads. Read at every call, never cached.
int thread_count() noexcept;

inline constexpr int max_threads = 256;

// The caller's floating-point control word (MXCSR or FPCR: rounding mode,
// flush-to-zero, exception masks): workers take it over, so they compute
// under the caller's environment.
std::uint32_t read_fp_control() noexcept;
void write_fp_control(std::uint32_t word) noexcept;

namespace detail {

// Starts a worker running fn(arg); false when the system refuses a thread,
// in which case the caller does the work itself.
bool start_thread(pthread_t* id, void* (*fn)(void*), void* arg) noexcept;
void join_thread(pthread_t id) noexcept;

template <class Task>
struct Loop {
  const Task* task;
  idx count;
  std::uint32_t fp_control;
  std::atomic<idx> next{0};

  void drain() noexcept {
    for (idx i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      (*task)(i);
    }
  }
  static void* run(void* self) noexcept {
    auto* loop = static_cast<Loop*>(self);
    write_fp_control(loop->fp_control);
    loop->drain();
    return nullptr;
  }
};

}  // namespace detail

// Runs task(i) for every i in 0 .. count-1 on up to `threads` threads, the
// calling thread among them; tasks are taken in increasing order as threads
// come free. Returns when every task is done. task must not throw and must
// write only outputs that no other task writes.
template <class Task>
void parallel_for(idx count, int threads, const Task& task) noexcept {
  if (count <= 0) return;
  idx workers = threads < 1 ? 1 : threads;
  if (workers > count) workers = count;
  if (workers > max_threads) workers = max_threads;
  if (workers == 1) {
    for (idx i = 0; i < count; ++i) task(i);
    return;
  }
  detail::Loop<Task> loop{&task, count, read_fp_control()};
  pthread_t ids[max_threads];
  idx started = 0;
  while (started < workers - 1 &&
         detail::start_thread(&ids[started], &detail::Loop<Task>::run, &loop)) {
    ++started;
  }
  loop.drain();
  for (idx t = 0; t < started; ++t) detail::join_thread(ids[t]);
}

// Runs fn(lo, hi) over consecutive pieces [lo, hi) that cover 0 .. count-1,
// each at least `grain` long (one piece, on the calling thread, when count is
// below two grains), on up to `threads` threads. For element-wise passes whose
// elements are independent: the pieces change who computes an element, never
// how.
template <class Fn>
void parallel_ranges(idx count, idx grain, int threads, const Fn& fn) noexcept {
  if (count <= 0) return;
  if (grain < 1) grain = 1;
  idx pieces = count / grain;
  if (pieces > 4 * static_cast<idx>(threads)) pieces = 4 * static_cast<idx>(threads);
  if (threads <= 1 || pieces < 2) {
    fn(idx{0}, count);
    return;
  }
  parallel_for(pieces, threads, [&](idx k) { fn(count * k / pieces, count * (k + 1) / pieces); });
}

}  // namespace mv
