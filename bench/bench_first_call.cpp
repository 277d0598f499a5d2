// A host's first call in a fresh process beside its later calls.
//
// A process pays for the memory it touches for the first time; a later call
// in the same process may be served memory the process already holds. A
// host such as R or numpy loads the library, makes one call and often
// exits, so the first call is the one it sees. Each case here runs in a
// fresh child process (this program run again with --child), which times
// calls 1..k of the same work, every call on outputs freshly taken from
// malloc and untouched, as a host hands them over, and freed afterwards.
// The children of the cases are alternated, round after round, so that the
// machine's changing load falls on all of them alike.
//
// Cases:
// - driver_5000, driver_100000x500: the whole analysis, mirvoldane_, at
//   n = 200, p = 5,000 and at n = 100,000, p = 500, on the threads
//   MIRVOLDANE_NUM_THREADS gives;
// - stages_5000: agrega5_, tablo_init_ and qualvar_ at p = 5,000 (n = 200),
//   on one thread; the node cross-products are a fixed sign pattern (the
//   tables read only the signs), as bench_hierarchy.cpp fills them;
// - stages_kept_5000: the same on one set of outputs that the child writes
//   once before the first call and every call reuses, so that only the
//   stages' own scratch is new to the process;
// - write_5000, write_100000x500: the yardstick, the first write of the
//   driver's output arrays alone (every byte of every block once, z and
//   comp advised as the library advises them), which no call can avoid.
//
// For each case: the median over the rounds of call 1's seconds and of the
// median of calls 2..k, with the page faults and system seconds of each,
// and the median of the rounds' ratios first / later.
//
// mv_bench_first_call [rounds] [calls] [case...]   (default 5 3, every case)
// MV_FIRST_CALL_PAUSE=S sleeps S seconds before each child. On a virtual
// machine the memory a process has just freed is still backed by the host
// for a moment, and a child started right away is served it; after a pause
// the guest hands out memory the host must back afresh, which is what a
// host's first call after a quiet spell meets. The write_ cases show what
// that costs memory no call can avoid.
// With MV_STAGE_TIMES set, each stages call also writes the seconds, faults
// and system seconds of its three stages to stderr.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frame/scratch.hpp"
#include "analysis_outputs.hpp"
#include "mirvoldane.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct Use {
  double wall = 0.0, system = 0.0;
  long faults = 0;
};

Use use_now() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  Use s;
  s.wall = std::chrono::duration<double>(clock_type::now().time_since_epoch()).count();
  s.system =
      static_cast<double>(u.ru_stime.tv_sec) + 1e-6 * static_cast<double>(u.ru_stime.tv_usec);
  s.faults = u.ru_minflt + u.ru_majflt;
  return s;
}

Use since(const Use& before) {
  const Use after = use_now();
  return {after.wall - before.wall, after.system - before.system, after.faults - before.faults};
}

// Cheap deterministic values in [-1, 1) plus a share of eight latent
// factors, so that the hierarchy has structure (as bench/peers.py builds
// its tables).
std::vector<double> factor_table(std::int64_t n, std::int64_t p) {
  std::uint64_t state = 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(n * 131 + p);
  const auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(static_cast<std::int64_t>(state >> 11) - (std::int64_t{1} << 52)) *
           0x1p-52;
  };
  std::vector<double> factors(static_cast<std::size_t>(n * 8));
  for (double& f : factors) f = next();
  std::vector<double> x(static_cast<std::size_t>(n * p));
  for (std::int64_t k = 0; k < p; ++k) {
    const double load = 0.4 + 0.05 * static_cast<double>(k % 11);
    for (std::int64_t j = 0; j < n; ++j)
      x[static_cast<std::size_t>(j + k * n)] =
          next() + load * factors[static_cast<std::size_t>(j + (k % 8) * n)];
  }
  return x;
}

using mvbench::Fresh;

// Every output array of one whole analysis, and their first write alone.
struct DriverOutputs : mvbench::AnalysisOutputs {
  using AnalysisOutputs::AnalysisOutputs;
  void write_once() {
    const std::int64_t N = n, P = p, S = s;
    mv::advise_huge_pages(z, static_cast<std::size_t>(N * P) * sizeof(double));
    mv::advise_huge_pages(comp, static_cast<std::size_t>(N * S) * sizeof(double));
    for (std::size_t b = 0; b < blocks.size(); ++b) std::memset(blocks[b], 0, bytes[b]);
  }
};

// The outputs of agrega5_, tablo_init_ and qualvar_, and tablo_init_'s two
// work matrices, which its caller provides.
struct StageOutputs : Fresh {
  std::int32_t *merge, *leaforder, *nodeorder, *leaflist, *part, *partord, *clusord, *cuts, *trail,
      *member;
  double *nodes, *coef, *weight, *tot, *qual;
  explicit StageOutputs(std::int32_t p) {
    const std::int64_t P = p, R = 2 * P - 1;
    merge = take<std::int32_t>((P - 1) * 3), nodes = take<double>((P - 1) * 7);
    coef = take<double>((P - 1) * 2), weight = take<double>(R * 2), tot = take<double>(3);
    leaforder = take<std::int32_t>(P), nodeorder = take<std::int32_t>(P);
    leaflist = take<std::int32_t>(R * P), part = take<std::int32_t>(P * P);
    partord = take<std::int32_t>(P * P), clusord = take<std::int32_t>(P * P);
    cuts = take<std::int32_t>(P * P), trail = take<std::int32_t>(P * P);
    member = take<std::int32_t>(P * R), qual = take<double>(P - 1);
  }
};

// The stages' inputs, built before the first timed call and kept to the
// end (freeing them would change how malloc serves the calls).
struct StageInputs {
  std::int32_t n = 200, p = 5000, r = 2 * 5000 - 1;
  std::vector<double> x, mean, var, cov, cor, z, cross;
  std::vector<std::int32_t> fg, fd;
  StageInputs() {
    x = factor_table(n, p);
    const auto P = static_cast<std::size_t>(p);
    mean.resize(P), var.resize(P), cov.resize(P * P), cor.resize(P * P);
    z.resize(static_cast<std::size_t>(n) * P);
    std::int32_t ierr = 0;
    varcov_(&n, &p, x.data(), mean.data(), var.data(), cov.data(), cor.data(), z.data(), &ierr);
    if (ierr != 0) std::abort();
    cross.resize(static_cast<std::size_t>(r) * static_cast<std::size_t>(r));
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    for (double& c : cross) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      c = (state >> 63) != 0 ? -1.0 : 1.0;
    }
    fg.resize(static_cast<std::size_t>(r) + 1);
    fd.resize(static_cast<std::size_t>(r) + 1);
  }
  void run(StageOutputs& o) {
    const Use t0 = use_now();
    agrega5_(cor.data(), &p, &r, o.merge, o.nodes, o.coef, o.weight, o.tot);
    const Use a = since(t0);
    const std::int64_t rows = p - 1;
    for (std::int32_t i = 1; i <= p; ++i) fg[i - 1] = fd[i - 1] = i;
    for (std::int32_t i = p + 1; i <= r; ++i) {
      fg[i - 1] = o.merge[i - p - 1];
      fd[i - 1] = o.merge[rows + (i - p - 1)];
    }
    tablo_init_(&n, &p, &r, cor.data(), fg.data(), fd.data(), cross.data(), o.weight, o.leaforder,
                o.nodeorder, o.leaflist, o.part, o.partord, o.clusord, o.cuts, o.trail, o.member);
    const Use b = since(t0);
    const double eps = 1e-12;
    const std::int32_t maxiter = 1000;
    qualvar_(&p, &r, cor.data(), o.member, &eps, &maxiter, o.qual);
    const Use c = since(t0);
    if (std::getenv("MV_STAGE_TIMES") != nullptr)
      std::fprintf(
          stderr,
          "agg %.3f s %ld f %.3f sys | tab %.3f s %ld f %.3f sys | qual %.3f s %ld f %.3f sys\n",
          a.wall, a.faults, a.system, b.wall - a.wall, b.faults - a.faults, b.system - a.system,
          c.wall - b.wall, c.faults - b.faults, c.system - b.system);
  }
};

// One child: `calls` calls of the case, one line per call.
int child(const std::string& name, int calls) {
  const auto report = [](int call, const Use& u) {
    std::printf("%d %.6f %ld %.6f\n", call, u.wall, u.faults, u.system);
    std::fflush(stdout);
  };
  const auto driver = [&](std::int32_t n, std::int32_t p, bool write_only) {
    const std::vector<double> x = factor_table(n, p);
    for (int call = 1; call <= calls; ++call) {
      const Use before = use_now();
      {
        DriverOutputs o(n, p);
        if (write_only) {
          o.write_once();
        } else {
          o.run(x.data());
        }
      }
      report(call, since(before));
    }
  };
  if (name == "driver_5000") {
    driver(200, 5000, false);
  } else if (name == "driver_100000x500") {
    driver(100000, 500, false);
  } else if (name == "write_5000") {
    driver(200, 5000, true);
  } else if (name == "write_100000x500") {
    driver(100000, 500, true);
  } else if (name == "stages_5000" || name == "stages_kept_5000") {
    setenv("MIRVOLDANE_NUM_THREADS", "1", 1);
    StageInputs in;
    // Kept: one set of outputs, written once before the first call, so that
    // only the stages' own memory is new to the process.
    const bool kept = name == "stages_kept_5000";
    std::unique_ptr<StageOutputs> outputs;
    if (kept) {
      outputs = std::make_unique<StageOutputs>(in.p);
      for (std::size_t b = 0; b < outputs->blocks.size(); ++b)
        std::memset(outputs->blocks[b], 0, outputs->bytes[b]);
    }
    for (int call = 1; call <= calls; ++call) {
      const Use before = use_now();
      if (kept) {
        in.run(*outputs);
      } else {
        StageOutputs o(in.p);
        in.run(o);
      }
      report(call, since(before));
    }
  } else {
    std::fprintf(stderr, "unknown case %s\n", name.c_str());
    return 1;
  }
  return 0;
}

// Runs one child and reads its lines; empty on failure.
std::vector<Use> run_child(const std::string& name, int calls) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    const std::string count = std::to_string(calls);
    execl("/proc/self/exe", "mv_bench_first_call", "--child", name.c_str(), count.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  FILE* in = fdopen(fds[0], "r");
  std::vector<Use> out;
  int call = 0;
  Use u;
  while (in != nullptr &&
         std::fscanf(in, "%d %lf %ld %lf", &call, &u.wall, &u.faults, &u.system) == 4)
    out.push_back(u);
  if (in != nullptr) std::fclose(in);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || static_cast<int>(out.size()) != calls)
    return {};
  return out;
}

template <class T>
T median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Rounds {
  std::vector<double> first_s, later_s, ratio, first_sys, later_sys;
  std::vector<long> first_faults, later_faults;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--child") == 0) return child(argv[2], std::atoi(argv[3]));
  const int rounds = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 5;
  const int calls = argc >= 3 ? std::max(2, std::atoi(argv[2])) : 3;
  std::vector<std::string> cases;
  for (int i = 3; i < argc; ++i) cases.emplace_back(argv[i]);
  if (cases.empty())
    cases = {"stages_5000", "stages_kept_5000",  "driver_5000",
             "write_5000",  "driver_100000x500", "write_100000x500"};
  std::vector<Rounds> seen(cases.size());
  const char* pause_text = std::getenv("MV_FIRST_CALL_PAUSE");
  const unsigned pause = pause_text != nullptr ? static_cast<unsigned>(std::atoi(pause_text)) : 0;
  for (int round = 0; round < rounds; ++round) {
    // Each round starts one case later, so no case always follows another.
    for (std::size_t k = 0; k < cases.size(); ++k) {
      const std::size_t c = (k + static_cast<std::size_t>(round)) % cases.size();
      if (pause > 0) sleep(pause);
      const std::vector<Use> u = run_child(cases[c], calls);
      if (u.empty()) {
        std::fprintf(stderr, "case %s failed\n", cases[c].c_str());
        return 1;
      }
      std::vector<double> later_s, later_sys;
      std::vector<long> later_faults;
      for (int i = 1; i < calls; ++i) {
        later_s.push_back(u[static_cast<std::size_t>(i)].wall);
        later_sys.push_back(u[static_cast<std::size_t>(i)].system);
        later_faults.push_back(u[static_cast<std::size_t>(i)].faults);
      }
      Rounds& s = seen[c];
      s.first_s.push_back(u[0].wall);
      s.first_sys.push_back(u[0].system);
      s.first_faults.push_back(u[0].faults);
      s.later_s.push_back(median(later_s));
      s.later_sys.push_back(median(later_sys));
      s.later_faults.push_back(median(later_faults));
      s.ratio.push_back(u[0].wall / median(later_s));
    }
  }
  std::printf("%-18s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n", "case", "first_s", "later_s", "ratio",
              "min", "max", "faults_1", "faults_k", "sys_1", "sys_k");
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const Rounds& s = seen[c];
    std::printf("%-18s %9.3f %9.3f %9.3f %9.3f %9.3f %9ld %9ld %9.3f %9.3f\n", cases[c].c_str(),
                median(s.first_s), median(s.later_s), median(s.ratio),
                *std::min_element(s.ratio.begin(), s.ratio.end()),
                *std::max_element(s.ratio.begin(), s.ratio.end()), median(s.first_faults),
                median(s.later_faults), median(s.first_sys), median(s.later_sys));
  }
  std::printf(
      "(%d rounds of %d calls per case; ratio = median over rounds of call 1 / median of "
      "calls 2..%d)\n",
      rounds, calls, calls);
  return 0;
}
