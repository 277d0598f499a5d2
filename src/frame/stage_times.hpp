// Where one whole analysis spends its time, stage by stage, for the
// benchmarks: the entry points pass no clock and time nothing.
//
// A caller that wants the breakdown hands the driver a StageTimes of its
// own; each stage adds the wall time since the previous mark to its slot.
// Nothing here touches the arithmetic: a mark only reads the clock.
#pragma once

#include <chrono>

namespace mv {

enum class Stage : int {
  column_sums,      // the statistics' column sums (element-wise, on threads)
  raw_product,      // x'x
  correlations,     // covariances and correlations from x'x (serial)
  standardize,      // z from x (element-wise, on threads)
  agglomeration,    // the hierarchy
  combine,          // latent variables and contrasts (element-wise, on threads)
  node_products,    // the representatives' joined product
  node_finish,      // the representatives' scaling and correlations (serial)
  partitions,       // the partition tables
  quality,          // the clusters' quality
  driver_rest,      // what the driver does between the stages
  count
};

inline constexpr int stage_count = static_cast<int>(Stage::count);

inline constexpr const char* stage_names[stage_count] = {
    "column_sums",   "raw_product", "correlations", "standardize", "agglomeration", "combine",
    "node_products", "node_finish", "partitions",   "quality",     "driver_rest"};

struct StageTimes {
  using clock = std::chrono::steady_clock;
  double seconds[stage_count] = {};
  clock::time_point last = clock::now();

  void start() noexcept { last = clock::now(); }
  void mark(Stage stage) noexcept {
    const clock::time_point now = clock::now();
    seconds[static_cast<int>(stage)] += std::chrono::duration<double>(now - last).count();
    last = now;
  }
};

// Marks the end of `stage` when the caller asked for times.
inline void mark(StageTimes* times, Stage stage) noexcept {
  if (times != nullptr) times->mark(stage);
}

}  // namespace mv
