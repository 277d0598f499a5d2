/*
 * Validates a bootstrap's settings, words the refusal, and picks a thread count from the
 * environment or the process's CPU mask. check_settings stops at the first fault and gets each
 * scale's row count from rows_at_scale, the same function run_block uses, so the count that was
 * checked is the count that is drawn.
 */
#include "settings.hpp"

#include <sched.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "mirvoldane_bootstrap.h"

namespace mvb {

namespace {

// The shortest of %.15g, %.16g, %.17g that reads back as the same number, so
// a scale the user typed as 0.01 is quoted as 0.01.
std::string number_text(double x) {
  char text[40];
  for (int digits = 15; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, x);
    // 0.1 stops at 15 digits, while 0.1 + 0.2 needs 17. NaN equals nothing, itself included, so it
    // needs its own test.
    if (std::strtod(text, nullptr) == x || std::isnan(x)) break;
  }
  return text;
}

// NaN fails the comparisons and gives false.
bool whole_in(double x, double lo, double hi) noexcept {
  return x >= lo && x <= hi && std::floor(x) == x;
}

}  // namespace

std::int64_t rows_at_scale(double r, std::int64_t n) noexcept {
  // Halves round up: r = 0.5 with n = 5 gives floor(3.0) = 3.
  const double rows = std::floor(r * static_cast<double>(n) + 0.5);
  // The negated test catches NaN as well as negatives; converting NaN to an integer is undefined.
  if (!(rows >= 0.0)) return 0;
  // Capped below 2^63, since an out-of-range conversion is undefined too.
  return rows > 9.0e18 ? INT64_MAX : static_cast<std::int64_t>(rows);
}

std::int32_t check_settings(std::int64_t n, double replicates, std::int64_t nscales,
                            const double* scales, double seed, std::string& message) {
  message.clear();
  if (!whole_in(replicates, 1.0, MVB_MAX_REPLICATES)) {
    message = "the number of replicates must be a whole number from 1 to " +
              std::to_string(MVB_MAX_REPLICATES);
    return MVB_BAD_REPLICATES;
  }
  if (nscales < 1 || nscales > MVB_MAX_SCALES) {
    message = "give from 1 to " + std::to_string(MVB_MAX_SCALES) + " scales";
    return MVB_BAD_SCALE_COUNT;
  }
  for (std::int64_t s = 0; s < nscales; ++s) {
    const double r = scales[s];
    if (!(std::isfinite(r) && r > 0.0)) {
      message = "scale " + number_text(r) + " is not a positive number: every scale must be one";
      return MVB_BAD_SCALE;
    }
    const std::int64_t rows = rows_at_scale(r, n);
    // With 3 rows, scale 0.4 gives floor(1.7) = 1 and is refused, while 0.5 gives 2 and passes.
    if (rows < 2) {
      message = "scale " + number_text(r) + " draws " + std::to_string(rows) + " of the " +
                std::to_string(n) +
                " rows: every scale must draw at least 2 (the scale times the rows, rounded)";
      return MVB_SCALE_ROWS;
    }
    // Worker::run passes the row count on as a 32-bit integer.
    if (rows > INT32_MAX) {
      message = "scale " + number_text(r) + " draws " + std::to_string(rows) +
                " rows: every scale must draw at most " + std::to_string(INT32_MAX);
      return MVB_SCALE_ROWS;
    }
  }
  if (!whole_in(seed, 0.0, MVB_MAX_SEED)) {
    message = "the seed must be a whole number from 0 to 9007199254740991";
    return MVB_BAD_SEED;
  }
  return MVB_OK;
}

int default_threads() noexcept {
  if (const char* text = std::getenv("MIRVOLDANE_NUM_THREADS"); text != nullptr && *text != '\0') {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // The whole text must be a number: "8 cores" and "0" fall through to the CPU count, and "1000"
    // is cut to 256. errno is cleared first because strtol sets it only on failure.
    if (errno == 0 && end != text && *end == '\0' && value >= 1) {
      return value > 256 ? 256 : static_cast<int>(value);
    }
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int cpus = CPU_COUNT(&set);
  return cpus < 1 ? 1 : (cpus > 256 ? 256 : cpus);
}

}  // namespace mvb
