// Runs on blocks below the packed size.
//
// Such a run works on a copy of its block whose rows are padded to whole
// vectors (small_steps.hpp), so that each step of the iteration is one loop
// over the block's columns with the short sums that used to follow it (the
// sums of squares, the stop test's two) taken along inside it instead of
// waiting behind it. Same operations in the same order as nipals_run with
// finite_only on the block: the same bits.
//
// Small clusters still spend their iterations waiting on chains as long as
// the cluster, with little else to do beside them. Runs of different
// clusters share nothing, so a few of them step together (run_batch), each
// step taken by every run in turn; the processor then overlaps one run's
// chains with the next run's.
#pragma once

#include <cstdint>

#include "frame/frame.hpp"
#include "frame/scratch.hpp"
#include "frame/views.hpp"
#include "pca/nipals_step.hpp"
#include "pca/quality_work.hpp"

namespace mv::pca::quality {

struct SmallRun : RunState {
  const double* a = nullptr;  // the block, size columns, leading dimension ld
  idx size = 0, ld = 0;
  double *u = nullptr, *v = nullptr, *prev = nullptr;  // ld entries each
  double ssv = 0.0, ssu = 0.0, num = 0.0, den = 0.0;   // this iteration's sums
};

// Doubles a run on m variables takes: its block and its three vectors, and
// room to start them on a cache line.
idx small_run_size(idx m) noexcept;

// Sets g up on the block of cor whose rows and columns are members(0..m-1),
// 1-based, copied into values (small_run_size(m) doubles); every entry
// past m of its vectors is zero.
void prepare_run(SmallRun& g, Mat<const double> cor, const std::int32_t* members, idx m,
                 double* values) noexcept;

// Starting scores (start_scores); a block whose every column sums to zero
// fails the run.
void start_run(SmallRun& g) noexcept;

// Iterations from_it..maxiter of runs[0..count), each step taken by every
// run still going in turn.
void step_runs(SmallRun* runs, idx count, double eps, std::int32_t maxiter,
               std::int64_t from_it) noexcept;

// Scratch of one worker for its batches, grown to the largest batch it meets.
struct BatchSpace {
  Scratch<double> values;
  Scratch<std::int32_t> members;

  void ensure(idx value_count, idx member_count) noexcept {
    values.reserve(value_count);
    members.reserve(member_count);
  }
};

// Runs nodes[0..count) (sizes from `sizes`, each at least 1 and below the
// packed size) on their own blocks, stepping together; a run that leaves
// the finite range is redone on the full masked matrix, as in the loop of
// qualvar. cor must be its own transpose bit for bit.
void run_batch(Mat<const double> cor, Mat<const std::int32_t> member, const std::int32_t* nodes,
               const idx* sizes, idx count, double eps, std::int32_t maxiter, Workspace& ws,
               BatchSpace& bs, Vec<double> qual) noexcept;

}  // namespace mv::pca::quality
