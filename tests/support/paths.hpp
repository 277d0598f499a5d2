// The SIMD paths and thread counts a test runs a routine under, so that a
// test states what it compares and not how it walks the configurations.
#pragma once

#include <vector>

#include "frame/kernel.hpp"
#include "support/scoped_env.hpp"
#include "support/thread_count.hpp"

namespace mvtest {

// A kernel variant this CPU runs, for the kernels that take their path as
// an argument.
struct IsaPath {
  const char* name;
  mv::Isa isa;
};

inline std::vector<IsaPath> isa_paths() {
  std::vector<IsaPath> out = {{"baseline", mv::Isa::baseline}};
  if (mv::cpu_has_avx2()) out.push_back({"avx2", mv::Isa::avx2});
  if (mv::cpu_has_avx512f()) out.push_back({"avx512f", mv::Isa::avx512f});
  return out;
}

// Calls f(isa, threads) for every MIRVOLDANE_ISA value that names a path of
// this machine and every thread count of kThreadCounts, with both variables
// set for the call: a whole routine run under every configuration.
template <class F>
void on_every_path_and_thread_count(F&& f) {
  for (const char* isa : mv::isa_names) {
    ScopedEnv isa_env("MIRVOLDANE_ISA", isa);
    for (const int threads : kThreadCounts) {
      ScopedThreadCount scoped(threads);
      f(isa, threads);
    }
  }
}

}  // namespace mvtest
