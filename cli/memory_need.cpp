/*
 * Estimates the bytes an analysis of n rows by p variables takes and throws before it starts when
 * they exceed what the process can have. check_memory_need gathers the limits from getrlimit and
 * /proc and hands them to memory_shortage, which compares them with the figures of memory_need and
 * words the refusal. A limit that is absent or cannot be read stays an empty optional and refuses
 * nothing.
 */
#include "memory_need.hpp"

#include <sched.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "failure.hpp"

namespace mvcli {
namespace {

using Wide = unsigned __int128;  // p x p x threads outgrows 64 bits only past any machine

constexpr Wide kMiB = Wide{1} << 20;
constexpr int kMaxThreads = 256;  // the library's own cap

// Clamps instead of truncating: a need past 64 bits would otherwise wrap to a small number and
// seem to fit.
std::uint64_t saturate(Wide v) {
  const Wide top = std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v > top ? top : v);
}

// A "Key: <value> kB" line of a /proc file, in bytes.
std::optional<std::uint64_t> proc_value(const char* path, const std::string& key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // The colon is part of the match, so a longer key that merely starts with this one is passed
    // over. "SwapFree: 2048 kB" yields 2097152.
    if (line.compare(0, key.size() + 1, key + ":") != 0) continue;
    std::istringstream fields(line.substr(key.size() + 1));
    std::uint64_t kib = 0;
    if (fields >> kib) return kib * 1024;
  }
  return std::nullopt;
}

// Tenths of GB from 1 GB, else MB; rounded up for a need, down for what can be had.
std::string size_text(std::uint64_t b, bool up) {
  // For example, 1234567890 bytes counts in units of 100000000: 13 when rounded up, "1.3 GB", and
  // 12 when rounded down, "1.2 GB".
  const std::uint64_t unit = b >= 1000000000 ? 100000000 : 1000000;
  const std::uint64_t count = b / unit + (up && b % unit != 0 ? 1 : 0);
  if (unit == 1000000) return std::to_string(count) + " MB";
  return std::to_string(count / 10) + "." + std::to_string(count % 10) + " GB";
}

}  // namespace

MemoryNeed memory_need(std::int64_t n_in, std::int64_t p_in, int threads) {
  const Wide n = static_cast<Wide>(n_in), p = static_cast<Wide>(p_in),
             t = static_cast<Wide>(threads);
  // The arithmetic is unsigned, so p must be at least 1; at p = 0 these subtractions would wrap.
  const Wide r = 2 * p - 1, s = 2 * p - 2, q = p - 1;
  const Wide doubles =
      n * p + n * s + 2 * p + 2 * p * p + 11 * q + 2 * r + 3 + 2 * p * s + 2 * s * s;
  const Wide ints = 3 * q + 2 * p + 2 * p * r + 3 * p * p;
  const Wide outputs = 8 * doubles + 4 * ints;
  // Of the scratch, only the p x p doubles are multiplied by the threads: p = 1000 with 8 threads
  // adds 64000000 bytes here.
  const Wide memory = outputs + 8 * r * r + 8 * p * p + 8 * p * p * t + 64 * kMiB;
  // Each thread adds 72 MiB of address space, 576 MiB for 8 threads. Sums stay in 128 bits and are
  // clamped last.
  return MemoryNeed{saturate(outputs), saturate(memory), saturate(memory + t * 72 * kMiB)};
}

int library_thread_count() {
  long value = 0;
  if (const char* text = std::getenv("MIRVOLDANE_NUM_THREADS"); text != nullptr && *text != '\0') {
    char* end = nullptr;
    // strtol reports overflow through errno but does not clear it on success, so a stale value
    // would reject a good number.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // The whole text must be a number of at least 1: "8" counts, while "8x" or "0" leaves value at
    // 0 and the affinity mask decides.
    if (errno == 0 && end != text && *end == '\0' && v >= 1) value = v;
  }
  if (value < 1) {
    cpu_set_t set;
    CPU_ZERO(&set);
    value = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  }
  return static_cast<int>(value < 1 ? 1 : value > kMaxThreads ? kMaxThreads : value);
}

std::optional<std::string> memory_shortage(std::int64_t n, std::int64_t p, int threads,
                                           std::optional<std::uint64_t> room,
                                           std::optional<std::uint64_t> available) {
  const MemoryNeed need = memory_need(n, p, threads);
  std::uint64_t wanted = 0, have = 0;
  const char* why = nullptr;
  // The address-space limit is tested first, so it is the one named when both fall short. A need
  // equal to the limit still fits.
  if (room && need.address_space > *room) {
    wanted = need.address_space;
    have = *room;
    why = "its address-space limit less what it uses";
  } else if (available && need.memory > *available) {
    wanted = need.memory;
    have = *available;
    why = "the memory available, free swap included";
  } else {
    return std::nullopt;
  }
  return "the analysis of " + std::to_string(n) + " rows x " + std::to_string(p) +
         " variables needs about " + size_text(wanted, true) +
         " of memory and this process can have " + size_text(have, false) + " (" + why +
         "); use fewer variables or rows, or a machine with more memory";
}

void check_memory_need(std::int64_t n, std::int64_t p) {
  std::optional<std::uint64_t> room;
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const std::uint64_t used = proc_value("/proc/self/status", "VmSize").value_or(0);
    // The comparison keeps the unsigned subtraction from wrapping when usage already exceeds the
    // limit.
    room = limit.rlim_cur > used ? limit.rlim_cur - used : 0;
  }
  std::optional<std::uint64_t> available = proc_value("/proc/meminfo", "MemAvailable");
  // Swap only extends a known figure; alone it would understate what can be had.
  if (available) *available += proc_value("/proc/meminfo", "SwapFree").value_or(0);
  if (auto message = memory_shortage(n, p, library_thread_count(), room, available)) {
    throw Failure(kOutOfMemory, *message);
  }
}

}  // namespace mvcli
