#include "bootstrap.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "failure.hpp"
#include "memory_need.hpp"
#include "mirvoldane_bootstrap.h"

namespace mvcli {

double Bootstrap::at(std::int32_t node, int column) const {
  if (node <= p) return std::nan("");
  return table[static_cast<std::size_t>(node - p - 1) +
               static_cast<std::size_t>(column - 1) * static_cast<std::size_t>(p - 1)];
}

std::int64_t Bootstrap::supported(std::int32_t node, std::size_t scale) const {
  return support[static_cast<std::size_t>(node - p - 1) + scale * static_cast<std::size_t>(p - 1)];
}

std::string Bootstrap::flag(std::int32_t node) const {
  const std::int32_t f = flags[static_cast<std::size_t>(node - p - 1)];
  return f == 0 ? "" : (f == 1 ? "poor" : "no fit");
}

double Bootstrap::share(std::int32_t node, std::size_t scale) const {
  const std::int64_t counted = valid[scale];
  if (counted == 0) return std::nan("");
  return static_cast<double>(supported(node, scale)) / static_cast<double>(counted);
}

std::vector<double> bootstrap_scales(const BootstrapSettings& settings) {
  if (!settings.scales.empty()) return settings.scales;
  std::vector<double> scales(MVB_DEFAULT_SCALE_COUNT);
  mvb_default_scales(scales.data());
  return scales;
}

std::string bootstrap_refusal(std::int64_t n, const BootstrapSettings& settings) {
  const std::vector<double> scales = bootstrap_scales(settings);
  char message[512];
  mvb_check(n, settings.replicates, static_cast<std::int64_t>(scales.size()), scales.data(),
            settings.seed, message, sizeof message);
  return message;
}

std::string bootstrap_refusal_before_reading(const BootstrapSettings& settings) {
  // Every scale that is a positive number stands in as 1, which draws the 2
  // rows of a 2-row table: what is left to refuse is what does not depend
  // on the rows.
  std::vector<double> scales = bootstrap_scales(settings);
  for (double& r : scales)
    if (std::isfinite(r) && r > 0.0) r = 1.0;
  char message[512];
  mvb_check(2, settings.replicates, static_cast<std::int64_t>(scales.size()), scales.data(),
            settings.seed, message, sizeof message);
  return message;
}

std::string scale_text(double r) {
  char text[40];
  for (int digits = 15; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, r);
    if (std::strtod(text, nullptr) == r || std::isnan(r)) break;
  }
  return text;
}

std::vector<std::string> share_names(const std::vector<double>& scales) {
  std::vector<std::string> bases, names;
  for (double r : scales) {
    bases.push_back("share_" + scale_text(r));
    const auto seen = std::count(bases.begin(), bases.end(), bases.back());
    names.push_back(seen == 1 ? bases.back() : bases.back() + " (" + std::to_string(seen) + ")");
  }
  return names;
}

namespace {

// While the replicates run side by side on every thread the run may use,
// each of the library's calls inside a replicate keeps to one: more would
// only queue behind the replicates. The tool runs nothing else meanwhile,
// so the setting can be changed for the bootstrap and put back.
class OneThreadPerCall {
 public:
  OneThreadPerCall() {
    if (const char* old = std::getenv("MIRVOLDANE_NUM_THREADS")) {
      had_ = true;
      old_ = old;
    }
    setenv("MIRVOLDANE_NUM_THREADS", "1", 1);
  }
  ~OneThreadPerCall() {
    if (had_) {
      setenv("MIRVOLDANE_NUM_THREADS", old_.c_str(), 1);
    } else {
      unsetenv("MIRVOLDANE_NUM_THREADS");
    }
  }
  OneThreadPerCall(const OneThreadPerCall&) = delete;
  OneThreadPerCall& operator=(const OneThreadPerCall&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

}  // namespace

Bootstrap run_bootstrap(const DataSet& data, const Results& res, const BootstrapSettings& settings,
                        const std::function<void(std::int64_t, std::int64_t)>& progress) {
  Bootstrap b;
  b.p = res.p;
  b.replicates = static_cast<std::int64_t>(settings.replicates);
  b.seed = static_cast<std::uint64_t>(settings.seed);
  b.scales = bootstrap_scales(settings);
  const std::int64_t n = data.n, p = data.p, q = p - 1;
  const auto nscales = static_cast<std::int64_t>(b.scales.size());

  // The table the analysis was given: each column minus its shift.
  std::vector<double> x = data.x;
  for (std::int64_t j = 0; j < p; ++j) {
    const double c = res.shift[static_cast<std::size_t>(j)];
    if (c == 0.0) continue;
    for (std::int64_t i = 0; i < n; ++i) x[static_cast<std::size_t>(i + j * n)] -= c;
  }
  std::vector<std::int32_t> children(res.merge.begin(), res.merge.begin() + 2 * q);

  // Blocks of replicates, each at every scale, about fifty of them, so the
  // progress line moves; the counts are whole numbers and add up exactly.
  const std::int64_t block = b.replicates < 50 ? 1 : (b.replicates + 49) / 50;
  b.support.assign(static_cast<std::size_t>(q * nscales), 0);
  b.valid.assign(static_cast<std::size_t>(nscales), 0);
  std::vector<std::int64_t> support(b.support.size()), valid(b.valid.size());
  // The count is settled before the library's calls are kept to one thread:
  // the library's rule reads the very setting that is changed meanwhile.
  const std::int32_t threads = settings.threads > 0 ? settings.threads : library_thread_count();
  {
    const OneThreadPerCall one;
    for (std::int64_t first = 0; first < b.replicates; first += block) {
      const std::int64_t count = std::min(block, b.replicates - first);
      const std::int32_t status =
          mvb_support(n, p, x.data(), children.data(), nscales, b.scales.data(), b.seed, first,
                      count, threads, support.data(), valid.data());
      if (status == MVB_NO_MEMORY) {
        throw Failure(kOutOfMemory, "not enough memory for the bootstrap's replicate tables");
      }
      if (status != MVB_OK) {
        throw Failure(kInternal, "the bootstrap refused its own arguments (status " +
                                     std::to_string(status) + ")");
      }
      for (std::size_t i = 0; i < support.size(); ++i) b.support[i] += support[i];
      for (std::size_t s = 0; s < valid.size(); ++s) b.valid[s] += valid[s];
      if (progress) progress(first + count, b.replicates);
    }
  }
  b.table.assign(static_cast<std::size_t>(q * MVB_FIT_COLUMNS), 0.0);
  b.flags.assign(static_cast<std::size_t>(q), 0);
  const std::int32_t status = mvb_fit(q, nscales, b.scales.data(), n, b.support.data(),
                                      b.valid.data(), b.table.data(), b.flags.data());
  if (status != MVB_OK) {
    throw Failure(kInternal,
                  "the bootstrap's fit refused its counts (status " + std::to_string(status) + ")");
  }
  return b;
}

std::string percent(double share) {
  if (std::isnan(share)) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%.0f", 100.0 * share);
  return text;
}

}  // namespace mvcli
