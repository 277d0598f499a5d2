/*
 * Shows a status line from a timer thread while the caller's thread changes the stage or prints
 * messages. Both sides write to the stream and touch the shared state under one mutex, and stop(),
 * also run by the destructor, ends the thread before erasing the line.
 */
#include "progress.hpp"

#include <unistd.h>

#include <cstdio>

namespace mvcli {

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

Progress::Progress(std::ostream& out, bool enabled, const std::string& first_stage,
                   std::chrono::milliseconds delay, std::chrono::milliseconds interval)
    : out_(out), delay_(delay), interval_(interval), start_(Clock::now()), stage_(first_stage) {
  if (enabled) thread_ = std::thread([this] { run(); });
}

Progress::~Progress() { stop(); }

void Progress::stage(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  stage_ = name;
}

void Progress::message(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  clear_locked();
  out_ << line << "\n";
  out_.flush();
}

void Progress::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second call, such as the destructor's after an explicit stop(), ends here.
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  // Joined with the mutex released, because run() must take it again to leave its wait. Clearing
  // comes after the join, so no later tick can redraw the line.
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  clear_locked();
}

bool Progress::shown() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return width_ > 0;
}

// The caller must hold mutex_, which is not recursive.
void Progress::clear_locked() {
  if (width_ == 0) return;
  out_ << '\r' << std::string(width_, ' ') << '\r';
  out_.flush();
  width_ = 0;
}

void Progress::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Waiting releases the mutex, so stage() and message() can proceed. A run stopped within the
  // delay draws nothing.
  if (wake_.wait_for(lock, delay_, [this] { return stopping_; })) return;
  while (!stopping_) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", seconds);
    const std::string line = "mirvoldane: " + stage_ + " … " + time;
    const std::size_t width = line.size() - 2;  // the ellipsis is 3 bytes, 1 column
    out_ << '\r' << line;
    // A shorter line would leave the old tail visible: going from 30 columns to 27, three spaces
    // cover it, and the second write puts the cursor back at the text's end.
    if (width < width_) out_ << std::string(width_ - width, ' ') << '\r' << line;
    out_.flush();
    width_ = width;
    wake_.wait_for(lock, interval_, [this] { return stopping_; });
  }
}

}  // namespace mvcli
