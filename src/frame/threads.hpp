// Threads of one call: how many a call may use, and a loop that hands
// independent tasks to them.
//
// Threads split independent outputs only (tiles of a product, pair
// evaluations, clusters), never one sum, so every result has the same bits
// whatever the thread count. Nothing survives the call: the workers are
// started by parallel_for and joined before it returns, or started by a
// call's Team at its first job and joined when the Team goes.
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

// The helper threads of one call, kept from its first split to its end.
//
// Starting and joining a thread costs some 40 us here, more than a whole
// stage of a small table takes, and one analysis splits a dozen stages. A
// Team starts its helpers once, at the first job that wants them, and
// between jobs they wait: first spinning for a short while, since the next
// stage's split usually comes within microseconds, then asleep. The
// destructor wakes and joins them, so nothing outlives the Team's owner.
// One thread owns a Team and hands it jobs; jobs run one at a time.
class Team {
 public:
  // Room for `threads` threads in all, the owner among them.
  explicit Team(int threads) noexcept;
  ~Team();
  Team(const Team&) = delete;
  Team& operator=(const Team&) = delete;

  int threads() const noexcept { return threads_; }

  // Starts the helpers now rather than at the first job, so that their
  // start overlaps the owner's serial work before it.
  void start() noexcept { (void)ready(); }

  // task(i) for every i in 0 .. count-1 on up to `threads` threads, the
  // owner among them, as parallel_for does.
  template <class Task>
  void run(idx count, int threads, const Task& task) noexcept {
    if (count <= 0) return;
    idx workers = threads < threads_ ? threads : threads_;
    if (workers > count) workers = count;
    if (workers > 1 && ready()) {
      publish(&call<Task>, &task, count, static_cast<int>(workers) - 1);
      drain();
      finish();
      return;
    }
    for (idx i = 0; i < count; ++i) task(i);
  }

 private:
  template <class Task>
  static void call(const void* task, idx i) noexcept {
    (*static_cast<const Task*>(task))(i);
  }
  struct Seat {
    Team* team;
    int id;
  };
  static void* helper_main(void* seat) noexcept;
  // Starts the helpers at the first call; false when none is running.
  bool ready() noexcept;
  // The job for the owner and helpers 0 .. helpers-1.
  void publish(void (*fn)(const void*, idx), const void* task, idx count, int helpers) noexcept;
  void drain() noexcept;
  void finish() noexcept;
  void serve(int id) noexcept;

  int threads_;
  int helpers_ = 0;
  bool tried_ = false;
  std::atomic<bool> stopping_{false};
  // The current job, written by the owner before it advances generation_.
  void (*fn_)(const void*, idx) = nullptr;
  const void* task_ = nullptr;
  idx count_ = 0;
  int joining_ = 0;  // helpers taking part in the job
  std::uint32_t fp_control_ = 0;
  alignas(64) std::atomic<idx> next_{0};
  alignas(64) std::atomic<std::uint32_t> generation_{0};
  // The job's door: kOpen while the owner takes tasks, plus the helpers
  // inside it.
  static constexpr int kOpen = 1 << 30;
  alignas(64) std::atomic<int> door_{0};
  Seat seats_[max_threads];
  pthread_t ids_[max_threads];
};

// Runs task(i) for every i in 0 .. count-1 on up to `threads` threads, the
// calling thread among them; tasks are taken in increasing order as threads
// come free. Returns when every task is done. task must not throw and must
// write only outputs that no other task writes. With a team, its helpers
// take the tasks; without one, workers are started and joined here.
template <class Task>
void parallel_for(idx count, int threads, const Task& task) noexcept;

template <class Task>
void parallel_for(Team* team, idx count, int threads, const Task& task) noexcept {
  if (team != nullptr) {
    team->run(count, threads, task);
    return;
  }
  parallel_for(count, threads, task);
}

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
void parallel_ranges(Team* team, idx count, idx grain, int threads, const Fn& fn) noexcept {
  if (count <= 0) return;
  if (grain < 1) grain = 1;
  idx pieces = count / grain;
  if (pieces > 4 * static_cast<idx>(threads)) pieces = 4 * static_cast<idx>(threads);
  if (threads <= 1 || pieces < 2) {
    fn(idx{0}, count);
    return;
  }
  parallel_for(team, pieces, threads,
               [&](idx k) { fn(count * k / pieces, count * (k + 1) / pieces); });
}

// Writes one zero into every 4 KiB page of the count doubles at p, on the
// calling thread, before threads split a pass that writes all of them in
// pieces that do not follow the pages (rows of every column). Threads that
// fault small pages side by side within one page table wait on each other
// longer than one thread faulting them alone takes. A block of a MiB or
// more is left alone: it lies on huge pages, whose faults the threads of
// the pass overlap with each other's arithmetic (a first touch here, by
// one thread or by several, took as long as the whole pass). Every entry
// is written again by the pass, so the zeros never show.
inline void touch_pages(int threads, double* p, idx count) noexcept {
  constexpr idx per_page = 4096 / sizeof(double);
  constexpr idx small_block = (idx{1} << 20) / static_cast<idx>(sizeof(double));
  if (threads <= 1 || count >= small_block) return;
  volatile double* const v = p;
  for (idx e = 0; e < count; e += per_page) v[e] = 0.0;
}

template <class Fn>
void parallel_ranges(idx count, idx grain, int threads, const Fn& fn) noexcept {
  parallel_ranges(nullptr, count, grain, threads, fn);
}

}  // namespace mv
