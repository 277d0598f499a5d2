// Runs a block under a given MIRVOLDANE_NUM_THREADS and puts the caller's
// setting back afterwards.
#pragma once

#include <cstdlib>
#include <string>

namespace mvtest {

class ScopedThreadCount {
 public:
  explicit ScopedThreadCount(int threads) {
    if (const char* old = std::getenv("MIRVOLDANE_NUM_THREADS")) {
      had_ = true;
      old_ = old;
    }
    setenv("MIRVOLDANE_NUM_THREADS", std::to_string(threads).c_str(), 1);
  }
  ~ScopedThreadCount() {
    if (had_) {
      setenv("MIRVOLDANE_NUM_THREADS", old_.c_str(), 1);
    } else {
      unsetenv("MIRVOLDANE_NUM_THREADS");
    }
  }
  ScopedThreadCount(const ScopedThreadCount&) = delete;
  ScopedThreadCount& operator=(const ScopedThreadCount&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

// The thread counts every parallel stage is checked under.
inline constexpr int kThreadCounts[] = {1, 2, 3, 8};

}  // namespace mvtest
