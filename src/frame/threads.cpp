#include "frame/threads.hpp"

#include <sched.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "frame/fpenv.hpp"

namespace mv {

int thread_count() noexcept {
  if (const char* text = std::getenv("MIRVOLDANE_NUM_THREADS"); text != nullptr && *text != '\0') {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // strtol reports overflow through errno, hence the reset above; "0", "-2" or "8x" falls
    // through to the CPU count.
    if (errno == 0 && end != text && *end == '\0' && value >= 1) {
      return value > max_threads ? max_threads : static_cast<int>(value);
    }
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  // Fails, for one, when the kernel's CPU mask is larger than cpu_set_t.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int cpus = CPU_COUNT(&set);
  if (cpus < 1) return 1;
  return cpus > max_threads ? max_threads : cpus;
}

// The control register's upper half is reserved (zero) on AArch64, so 32
// bits carry it on either machine.
std::uint32_t read_fp_control() noexcept { return static_cast<std::uint32_t>(fp_control()); }

void write_fp_control(std::uint32_t word) noexcept { set_fp_control(word); }

namespace {

// How long a waiting thread spins before it sleeps. Waking a sleeping
// thread costs some 25 us here, as much as a small table's whole stage, and
// the serial stretches between two splits of one call run up to a few
// hundred microseconds on such tables; past this the stretch is long
// enough that a wake-up is a small part of it.
constexpr auto kSpinTime = std::chrono::microseconds(1500);
// Past this the spinning thread also yields at every look: the system may
// have put the thread it waits for on its own CPU (it moves threads
// between CPUs as it likes), and a spin that never yields would keep that
// thread from running until the spin ends.
constexpr auto kBusyTime = std::chrono::microseconds(20);
constexpr int kRelaxesPerLook = 64;

inline void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Waits until word no longer holds seen: spinning for kSpinTime, then
// asleep. Returns the new value.
template <class T>
T wait_change(const std::atomic<T>& word, T seen) noexcept {
  const auto from = std::chrono::steady_clock::now();
  for (;;) {
    for (int k = 0; k < kRelaxesPerLook; ++k) {
      const T now = word.load(std::memory_order_acquire);
      if (now != seen) return now;
      relax();
    }
    const auto spent = std::chrono::steady_clock::now() - from;
    if (spent >= kSpinTime) break;
    if (spent >= kBusyTime) sched_yield();
  }
  for (T now = word.load(std::memory_order_acquire); ; now = word.load(std::memory_order_acquire)) {
    if (now != seen) return now;
    word.wait(seen, std::memory_order_acquire);
  }
}

}  // namespace

Team::Team(int threads) noexcept
    : threads_(threads < 1 ? 1 : threads > max_threads ? max_threads : threads) {}

Team::~Team() {
  if (helpers_ == 0) return;
  stopping_.store(true, std::memory_order_release);
  generation_.fetch_add(1, std::memory_order_release);
  generation_.notify_all();
  for (int t = 0; t < helpers_; ++t) detail::join_thread(ids_[t]);
}

bool Team::ready() noexcept {
  if (!tried_) {
    // Every helper the team has room for, at once: later jobs mostly want
    // as many as the first, and a second round of starts would cost again.
    tried_ = true;
    while (helpers_ < threads_ - 1) {
      seats_[helpers_] = Seat{this, helpers_};
      if (!detail::start_thread(&ids_[helpers_], &helper_main, &seats_[helpers_])) break;
      ++helpers_;
    }
  }
  return helpers_ > 0;
}

void Team::publish(void (*fn)(const void*, idx), const void* task, idx count,
                   int helpers) noexcept {
  fn_ = fn;
  task_ = task;
  count_ = count;
  joining_ = helpers;
  fp_control_ = read_fp_control();
  next_.store(0, std::memory_order_relaxed);
  door_.fetch_or(kOpen, std::memory_order_release);
  generation_.fetch_add(1, std::memory_order_release);
  generation_.notify_all();
}

void Team::drain() noexcept {
  for (idx i = next_.fetch_add(1, std::memory_order_relaxed); i < count_;
       i = next_.fetch_add(1, std::memory_order_relaxed)) {
    fn_(task_, i);
  }
}

void Team::finish() noexcept {
  // Closed, the door lets no helper in; the owner waits only for those
  // inside, so that none still reads this job when the next one is written.
  // A helper that has not come by now (one still starting, or waking)
  // would find no task left, and is not waited for.
  int inside = door_.fetch_and(~kOpen, std::memory_order_acq_rel) & ~kOpen;
  while (inside != 0) inside = wait_change(door_, inside);
}

void Team::serve(int id) noexcept {
  std::uint32_t seen = 0;
  for (;;) {
    seen = wait_change(generation_, seen);
    if (stopping_.load(std::memory_order_acquire)) return;
    // In through the door only while it is open: the job's fields are then
    // the current job's, and stay so until this helper is out again. A
    // helper that comes late may so take part in the job after the one it
    // was woken for, which does no harm: it takes what tasks are left.
    if ((door_.fetch_add(1, std::memory_order_acquire) & kOpen) != 0 && id < joining_) {
      write_fp_control(fp_control_);
      drain();
    }
    if (door_.fetch_sub(1, std::memory_order_release) == 1) door_.notify_all();
  }
}

void* Team::helper_main(void* seat) noexcept {
  const Seat* s = static_cast<const Seat*>(seat);
  s->team->serve(s->id);
  return nullptr;
}

namespace detail {

bool start_thread(pthread_t* id, void* (*fn)(void*), void* arg) noexcept {
  // A new thread is often placed on its creator's CPU, where it waits,
  // while other CPUs of the process sit idle, until the creator sleeps or
  // the system rebalances: measured here at 4 to 6 ms, against some 50 us
  // for a start elsewhere. So a worker may run on any CPU of the process but
  // the caller's, as long as that leaves one.
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return pthread_create(id, nullptr, fn, arg) == 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  const int here = sched_getcpu();
  if (here >= 0 && here < CPU_SETSIZE && sched_getaffinity(0, sizeof set, &set) == 0 &&
      CPU_ISSET(here, &set) && CPU_COUNT(&set) > 1) {
    CPU_CLR(here, &set);
    (void)pthread_attr_setaffinity_np(&attr, sizeof set, &set);
  }
  const bool started = pthread_create(id, &attr, fn, arg) == 0;
  pthread_attr_destroy(&attr);
  return started;
}

// Workers use the Loop on parallel_for's stack, so that frame must outlive them.
void join_thread(pthread_t id) noexcept { pthread_join(id, nullptr); }

}  // namespace detail
}  // namespace mv
