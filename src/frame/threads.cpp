/*
 * Supplies parallel_for with its thread count, the caller's floating-point control word for its
 * workers, and their start and join.
 */
#include "frame/threads.hpp"

#include <sched.h>

#include <cerrno>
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

namespace detail {

bool start_thread(pthread_t* id, void* (*fn)(void*), void* arg) noexcept {
  return pthread_create(id, nullptr, fn, arg) == 0;
}

// Workers use the Loop on parallel_for's stack, so that frame must outlive them.
void join_thread(pthread_t id) noexcept { pthread_join(id, nullptr); }

}  // namespace detail
}  // namespace mv
