// The settings of a bootstrap, checked once for every host: the tool and the
// Python and R packages print the words written here.
#pragma once

#include <cstdint>
#include <string>

namespace mvb {

// n' for a scale: floor(r n + 0.5), as doubles.
std::int64_t rows_at_scale(double r, std::int64_t n) noexcept;

// 0 or the status of the first fault (replicates, then scales, then seed),
// with the refusal in `message`.
std::int32_t check_settings(std::int64_t n, double replicates, std::int64_t nscales,
                            const double* scales, double seed, std::string& message);

// The thread count a call takes when asked for 0: MIRVOLDANE_NUM_THREADS
// when it holds a positive integer, else the CPUs this process may run on.
int default_threads() noexcept;

}  // namespace mvb
