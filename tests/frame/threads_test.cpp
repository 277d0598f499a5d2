#include "frame/threads.hpp"
#include "support/labels.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>

#include <atomic>
#include <vector>

namespace {

// Every task runs exactly once, whatever the split between threads.
MV_LABELLED_TEST(ParallelFor, RunsEveryTaskOnce, "threads") {
  for (int threads : {0, 1, 2, 3, 8}) {
    for (mv::idx count : {0, 1, 2, 5, 1000}) {
      std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
      mv::parallel_for(count, threads, [&](mv::idx i) { runs[static_cast<std::size_t>(i)] += 1; });
      for (mv::idx i = 0; i < count; ++i) {
        EXPECT_EQ(runs[static_cast<std::size_t>(i)].load(), 1) << threads << " threads, task " << i;
      }
    }
  }
}

// A team serves job after job, with fewer threads than it holds or as many,
// and every task of every job runs exactly once.
MV_LABELLED_TEST(Team, RunsEveryTaskOfEveryJobOnce, "threads") {
  for (int team_threads : {1, 2, 3, 8}) {
    mv::Team team(team_threads);
    for (int threads : {1, 2, 8}) {
      for (mv::idx count : {0, 1, 2, 5, 1000}) {
        std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
        mv::parallel_for(&team, count, threads,
                         [&](mv::idx i) { runs[static_cast<std::size_t>(i)] += 1; });
        for (mv::idx i = 0; i < count; ++i) {
          EXPECT_EQ(runs[static_cast<std::size_t>(i)].load(), 1)
              << team_threads << " in the team, " << threads << " threads, task " << i;
        }
      }
    }
  }
}

// The control bits the workers' test sets (upward rounding, flush-to-zero)
// and those it compares (all but the sticky flags).
#if defined(__aarch64__)
constexpr std::uint32_t kRounding = 3u << 22, kUpward = 1u << 22, kFlush = 1u << 24;  // FPCR
constexpr std::uint32_t kCompared = ~0u;
#else
constexpr std::uint32_t kRounding = 0x6000u, kUpward = 0x4000u, kFlush = 0x8040u;  // MXCSR
constexpr std::uint32_t kCompared = 0xFFC0u;
#endif

// Runs 64 tasks through run(count, task) under the control word `wanted`
// and expects every task to see it, and some task to run on a thread other
// than the caller's.
template <class Run>
void expect_tasks_take_control(std::uint32_t wanted, const Run& run) {
  const std::uint32_t saved = mv::read_fp_control();
  mv::write_fp_control(wanted);
  ASSERT_EQ(mv::read_fp_control() & kCompared, wanted & kCompared) << "control not set";
  std::vector<std::uint32_t> seen(64);
  std::vector<pthread_t> who(64);
  run(mv::idx{64}, [&](mv::idx i) {
    seen[static_cast<std::size_t>(i)] = mv::read_fp_control() & kCompared;
    who[static_cast<std::size_t>(i)] = pthread_self();
    // Long enough that the other threads take tasks too.
    volatile double x = 0;
    for (int k = 0; k < 200000; ++k) x = x + 1.0;
  });
  mv::write_fp_control(saved);
  bool other_thread = false;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i], wanted & kCompared) << "task " << i;
    if (!pthread_equal(who[i], pthread_self())) other_thread = true;
  }
  EXPECT_TRUE(other_thread);
}

// More than one thread really works, and each takes the caller's rounding
// mode and flush-to-zero setting with it.
MV_LABELLED_TEST(ParallelFor, WorkersTakeTheCallersFloatingPointControl, "threads,no_valgrind") {
  const std::uint32_t wanted = (mv::read_fp_control() & ~kRounding) | kUpward | kFlush;
  expect_tasks_take_control(wanted, [](mv::idx count, const auto& task) {
    mv::parallel_for(count, 4, task);
  });
}

// A team's helpers take the control word of the job at hand: changed
// between two jobs of one team, the second job's tasks see the new word.
MV_LABELLED_TEST(Team, HelpersTakeEachJobsFloatingPointControl, "threads,no_valgrind") {
  mv::Team team(4);
  for (const std::uint32_t extra : {std::uint32_t{0}, kUpward | kFlush}) {
    SCOPED_TRACE(extra);
    const std::uint32_t wanted = (mv::read_fp_control() & ~kRounding) | extra;
    expect_tasks_take_control(wanted, [&](mv::idx count, const auto& task) {
      team.run(count, 4, task);
    });
  }
}

MV_LABELLED_TEST(ThreadCount, ReadsTheEnvironmentAtTheCall, "threads") {
  const char* old = getenv("MIRVOLDANE_NUM_THREADS");
  const std::string saved = old ? old : "";
  struct Case { const char* text; int expected; };  // 0: the CPU count
  for (const Case c : {Case{"3", 3}, Case{"1", 1}, Case{"100000", mv::max_threads}, Case{"0", 0},
                       Case{"-2", 0}, Case{"two", 0}, Case{"4x", 0}, Case{"", 0}}) {
    setenv("MIRVOLDANE_NUM_THREADS", c.text, 1);
    const int got = mv::thread_count();
    if (c.expected > 0) {
      EXPECT_EQ(got, c.expected) << c.text;
    } else {
      unsetenv("MIRVOLDANE_NUM_THREADS");
      EXPECT_EQ(got, mv::thread_count()) << c.text;
    }
  }
  if (old) setenv("MIRVOLDANE_NUM_THREADS", saved.c_str(), 1); else unsetenv("MIRVOLDANE_NUM_THREADS");
  EXPECT_GE(mv::thread_count(), 1);
}

}  // namespace
