// Bootstrap support of the tree's nodes for the tool (docs/bootstrap.md):
// the settings as the user gave them, the run in blocks so that a progress
// line can follow it, and the result every writer reads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data_table.hpp"
#include "results.hpp"

namespace mvcli {

struct BootstrapSettings {
  double replicates = 0;       // per scale; 0: no bootstrap
  std::vector<double> scales;  // empty: the companion's defaults
  double seed = 1;
  int threads = 0;  // 0: the library's rule
};

struct Bootstrap {
  std::int64_t replicates = 0;
  std::uint64_t seed = 1;
  std::vector<double> scales;
  std::vector<std::int64_t> valid;    // per scale: replicates that count
  std::vector<std::int64_t> support;  // (p-1) x scales
  std::vector<double> table;          // (p-1) x 11, the fit's columns
  std::vector<std::int32_t> flags;    // (p-1)
  std::int32_t p = 0;

  bool empty() const { return replicates == 0; }
  // Columns of the fit's table, 1-based as in mirvoldane_bootstrap.h; NaN
  // for a leaf (a cluster of one variable), which has no support number.
  double at(std::int32_t node, int column) const;
  double au(std::int32_t node) const { return at(node, 3); }
  double bp(std::int32_t node) const { return at(node, 1); }
  std::int64_t supported(std::int32_t node, std::size_t scale) const;
  // The share of the replicates that count at the scale that support the
  // node: one division, NaN when none counts.
  double share(std::int32_t node, std::size_t scale) const;
  // "", "poor" or "no fit".
  std::string flag(std::int32_t node) const;
};

// The refusal of the settings for a table of n rows, in the words every
// host prints; empty when they are sound.
std::string bootstrap_refusal(std::int64_t n, const BootstrapSettings& settings);

// The refusals that do not need the table, checked while the command line
// is read: the replicates, the scales, the seed, in the words and order of
// bootstrap_refusal. Whether every scale draws from 2 to 2^31 - 1 rows waits
// for the table's rows.
std::string bootstrap_refusal_before_reading(const BootstrapSettings& settings);

// The scales to run: the user's, or the defaults.
std::vector<double> bootstrap_scales(const BootstrapSettings& settings);

// Runs the replicates on the analysed table (data as read, shifted as the
// analysis shifted it: res.shift) and fits every node. progress(done, total)
// is called after every block of replicates.
Bootstrap run_bootstrap(const DataSet& data, const Results& res, const BootstrapSettings& settings,
                        const std::function<void(std::int64_t, std::int64_t)>& progress);

// A scale as the refusals quote it: the shortest of 15, 16 or 17 significant
// digits that reads back as the same number ("0.5", "1").
std::string scale_text(double r);

// The column of every scale's share in the tables: share_<r>, a scale given
// again numbered ("share_1", "share_1 (2)"), as the R package names them.
std::vector<std::string> share_names(const std::vector<double>& scales);

// A share or probability as a whole percentage ("95"), "-" when not defined.
std::string percent(double share);

}  // namespace mvcli
