#include "output_files.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "failure.hpp"
#include "text.hpp"

namespace mvcli {
namespace {

namespace fs = std::filesystem;

// ---- What a signal handler may remove ----
//
// A signal can end the run between any two instructions, so the paths to
// remove live where a handler can reach them without allocating or locking:
// fixed slots, changed only while the handled signals are blocked. This is
// the one piece of global state of the tool; a process has one set of
// signal dispositions, so it cannot be anywhere else.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};
constexpr int kSlots = 64;

struct Slot {
  char path[PATH_MAX];
  bool directory;
};
Slot g_slots[kSlots];
volatile sig_atomic_t g_used = 0;

// Blocks the handled signals for the life of the guard.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kSignals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalBlock() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t old_;
};

// Paths too long for a slot, or beyond the slots, are still removed when
// the run fails; only an interruption would leave them.
void remember(const std::string& path, bool directory) {
  SignalBlock block;
  if (g_used >= kSlots || path.size() >= PATH_MAX) return;
  Slot& slot = g_slots[g_used];
  std::memcpy(slot.path, path.c_str(), path.size() + 1);
  slot.directory = directory;
  g_used = g_used + 1;
}

void forget(const std::string& path) {
  SignalBlock block;
  for (int i = 0; i < g_used; ++i) {
    if (path != g_slots[i].path) continue;
    for (int j = i + 1; j < g_used; ++j) g_slots[j - 1] = g_slots[j];
    g_used = g_used - 1;
    return;
  }
}

// Only async-signal-safe calls: unlink, rmdir, signal, raise. Files were
// remembered after the directories that hold them, so going backwards
// empties each directory before it is removed.
extern "C" void remove_staged_and_reraise(int sig) {
  for (int i = g_used - 1; i >= 0; --i) {
    if (g_slots[i].directory) {
      (void)rmdir(g_slots[i].path);
    } else {
      (void)unlink(g_slots[i].path);
    }
  }
  // The signal stays blocked until the handler returns; then it ends the
  // process as it would have, with the status of the signal.
  signal(sig, SIG_DFL);
  raise(sig);
}

// One set of handlers while outputs are staged.
struct Handlers {
  struct sigaction old[std::size(kSignals)];
  bool installed[std::size(kSignals)] = {};
};
Handlers g_handlers;
int g_stagers = 0;  // StagedOutputs alive; handlers stay while any is

void install_handlers() {
  if (g_stagers++ > 0) return;
  struct sigaction act {};
  act.sa_handler = remove_staged_and_reraise;
  sigemptyset(&act.sa_mask);
  for (int sig : kSignals) sigaddset(&act.sa_mask, sig);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    g_handlers.installed[i] = false;
    if (sigaction(kSignals[i], nullptr, &g_handlers.old[i]) != 0) continue;
    // A signal the caller chose to ignore stays ignored (nohup, a shell
    // that ignores SIGPIPE, a test that ignores SIGXFSZ).
    if (g_handlers.old[i].sa_handler == SIG_IGN) continue;
    g_handlers.installed[i] = sigaction(kSignals[i], &act, nullptr) == 0;
  }
}

void restore_handlers() {
  if (--g_stagers > 0) return;
  for (std::size_t i = 0; i < std::size(kSignals); ++i)
    if (g_handlers.installed[i]) sigaction(kSignals[i], &g_handlers.old[i], nullptr);
}

std::string reason(int err) {
  return err != 0 ? std::string(": ") + std::strerror(err) : std::string();
}

// The file a path names: a symbolic link is followed, so that the file it
// points to is replaced and the link stays.
std::string resolve(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      std::string out = real;
      std::free(real);
      return out;
    }
  }
  return path;
}

// ---- Which file a path names ----

struct Identity {
  bool file = false;  // an existing regular file
  dev_t dev = 0;
  ino_t ino = 0;
  std::string canonical;  // absolute, links resolved as far as the path exists
};

std::optional<Identity> identify(const std::string& path) {
  Identity id;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    // Devices and pipes (/dev/null, a terminal) may be named by any number
    // of outputs: writing one does not destroy anything.
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    id.file = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
  }
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(fs::absolute(path, ec), ec);
  id.canonical = ec ? fs::absolute(path, ec).lexically_normal().string() : canonical.string();
  return id;
}

bool same_file(const Identity& a, const Identity& b) {
  if (a.file && b.file) return a.dev == b.dev && a.ino == b.ino;
  return a.canonical == b.canonical;
}

}  // namespace

void check_output_paths(const std::string& input, const std::vector<OutputPath>& outputs) {
  std::optional<Identity> in;
  if (input == "-") {
    struct stat st {};
    if (::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode))
      in = Identity{true, st.st_dev, st.st_ino, ""};
  } else if (!input.empty()) {
    in = identify(input);
    if (in && !in->file) in.reset();  // no such file: reading it fails later
  }
  std::vector<std::pair<const OutputPath*, Identity>> seen;
  for (const OutputPath& out : outputs) {
    if (out.path.empty() || out.path == "-") continue;
    const std::optional<Identity> id = identify(out.path);
    if (!id) continue;
    if (in && same_file(*in, *id)) {
      throw Failure(kUsage, out.shown + " would overwrite the input file; choose another path");
    }
    for (const auto& [earlier, earlier_id] : seen) {
      if (same_file(earlier_id, *id)) {
        throw Failure(kUsage, earlier->shown + " and " + out.shown +
                                  " name the same file; give each output a path of its own");
      }
    }
    seen.emplace_back(&out, *id);
  }
}

StagedOutputs::StagedOutputs() { install_handlers(); }

StagedOutputs::~StagedOutputs() {
  if (!committed_) {
    for (const Staged& s : staged_) {
      ::unlink(s.temp.c_str());
      forget(s.temp);
    }
    for (auto it = created_dirs_.rbegin(); it != created_dirs_.rend(); ++it) ::rmdir(it->c_str());
  }
  for (const std::string& dir : created_dirs_) forget(dir);
  restore_handlers();
}

void StagedOutputs::write(const std::string& path, const std::string& what,
                          const std::function<bool(std::FILE*)>& body) {
  const auto fail = [&](int err) {
    throw Failure(kUnwritable, "cannot write the " + what + " to " + printable(path) + reason(err));
  };
  const std::string target = resolve(path);
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) fail(EISDIR);
  if (exists && !S_ISREG(st.st_mode)) {
    std::FILE* f = std::fopen(target.c_str(), "wb");
    if (f == nullptr) fail(errno);
    bool ok = body(f);
    int err = ok ? 0 : errno;
    if (std::fclose(f) != 0 && ok) {
      ok = false;
      err = errno;
    }
    if (!ok) fail(err);
    return;
  }

  // The temporary file: hidden, beside the target (a rename never crosses
  // file systems), named after it and this process.
  const fs::path target_path(target);
  const fs::path dir = target_path.has_parent_path() ? target_path.parent_path() : fs::path(".");
  const std::string base = target_path.filename().string().substr(0, 200);
  int fd = -1;
  std::string temp;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = (dir / ("." + base + ".mirvoldane-" + std::to_string(::getpid()) + "-" +
                   std::to_string(staged_.size()) + "-" + std::to_string(attempt) + ".tmp"))
               .string();
    {
      // Remembered before it exists, so that no signal falls between its
      // creation and its record.
      remember(temp, false);
      fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) forget(temp);
    }
    if (fd < 0 && (errno != EEXIST || attempt >= 100)) fail(errno);
  }
  staged_.push_back(Staged{temp, target, what});
  if (exists) (void)::fchmod(fd, st.st_mode & 07777);  // the file keeps its permissions
  std::FILE* f = ::fdopen(fd, "wb");
  if (f == nullptr) {
    const int err = errno;
    ::close(fd);
    fail(err);
  }
  bool ok = body(f);
  int err = ok ? 0 : errno;
  // On disk before it replaces anything: a crash after the rename must not
  // leave an empty file where a good one was.
  if (ok && (std::fflush(f) != 0 || (::fsync(::fileno(f)) != 0 && errno != EINVAL))) {
    ok = false;
    err = errno;
  }
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) fail(err);
}

void StagedOutputs::write(const std::string& path, const std::string& what, std::string_view text) {
  write(path, what, [text](std::FILE* f) {
    return std::fwrite(text.data(), 1, text.size(), f) == text.size();
  });
}

void StagedOutputs::make_directory(const std::string& dir) {
  std::error_code ec;
  std::vector<std::string> missing;
  for (fs::path p = fs::path(dir).lexically_normal();
       !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
    missing.insert(missing.begin(), p.string());
    if (p == p.parent_path()) break;
  }
  for (const std::string& m : missing) remember(m, true);
  fs::create_directories(dir, ec);
  for (const std::string& m : missing) {
    if (fs::is_directory(m)) {
      created_dirs_.push_back(m);
    } else {
      forget(m);
    }
  }
  if (ec || !fs::is_directory(dir)) {
    throw Failure(kUnwritable, "cannot create the directory " + printable(dir) +
                                   (ec ? ": " + ec.message() : reason(ENOTDIR)));
  }
}

void StagedOutputs::commit() {
  for (const Staged& s : staged_) {
    if (::rename(s.temp.c_str(), s.target.c_str()) != 0) {
      throw Failure(kUnwritable,
                    "cannot write the " + s.what + " to " + printable(s.target) + reason(errno));
    }
    forget(s.temp);
  }
  staged_.clear();
  committed_ = true;
}

}  // namespace mvcli
