// A progress line for long runs: once a run has taken longer than a delay,
// a timer thread shows the current stage and the time so far on one line of
// standard error, rewritten in place, and clears it when the run ends. The
// library's analysis is one call that reports nothing, so the stages are
// the tool's own: reading, analysing, writing. Nothing is shown unless the
// stream is a terminal: pipes and files stay clean.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace mvcli {

class Progress {
 public:
  using Clock = std::chrono::steady_clock;

  // enabled: whether to show anything at all (the stream is a terminal);
  // first_stage: the stage running from now on.
  Progress(std::ostream& out, bool enabled, const std::string& first_stage,
           std::chrono::milliseconds delay = std::chrono::seconds(1),
           std::chrono::milliseconds interval = std::chrono::milliseconds(250));
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // The stage now running ("reading", "analysing", "writing").
  void stage(const std::string& name);

  // A line of text for the same stream, written without tearing the
  // progress line (which the next tick draws again below it).
  void message(const std::string& line);

  // Stops the timer and clears the line; nothing is shown afterwards. Call
  // before writing to a terminal that standard error shares.
  void stop();

  // Whether a progress line is on screen now.
  bool shown() const;

 private:
  void run();
  void clear_locked();

  std::ostream& out_;
  const std::chrono::milliseconds delay_, interval_;
  const Clock::time_point start_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::string stage_;
  std::size_t width_ = 0;  // characters of the line on screen, 0 when none
  bool stopping_ = false;
  std::thread thread_;
};

// Whether standard error is a terminal.
bool stderr_is_terminal();

}  // namespace mvcli
