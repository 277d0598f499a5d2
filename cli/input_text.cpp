#include "input_text.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "failure.hpp"

namespace mvcli {
namespace {

// Reads a stream to its end in blocks of a few megabytes, doubling the
// buffer as it fills so that a large input costs few copies.
bool read_all(int fd, std::string& out) {
  std::size_t used = 0;
  out.resize(std::size_t{1} << 22);
  for (;;) {
    if (used == out.size()) out.resize(2 * out.size());
    const ssize_t got = ::read(fd, out.data() + used, out.size() - used);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    used += static_cast<std::size_t>(got);
  }
  out.resize(used);
  out.shrink_to_fit();
  return true;
}

// The mapping a SIGBUS may come from. A process has one SIGBUS handler, so
// this is global; one InputText maps at a time.
const char* volatile g_map = nullptr;
volatile std::size_t g_map_size = 0;
volatile std::size_t g_page = 4096;
volatile sig_atomic_t g_cut = 0;  // a page of the mapping was past the file's end
struct sigaction g_old_bus {};

// Async-signal-safe: a fault inside the mapping gets zero pages from there
// to its end and the read goes on over them; any other SIGBUS goes back to
// the disposition before ours and happens again as it would have.
extern "C" void on_bus(int, siginfo_t* info, void*) {
  const char* at = static_cast<const char*>(info->si_addr);
  const char* map = g_map;
  const std::size_t size = g_map_size;
  if (map != nullptr && at >= map && at < map + size) {
    const std::size_t from = static_cast<std::size_t>(at - map) / g_page * g_page;
    void* zeros = ::mmap(const_cast<char*>(map) + from, size - from, PROT_READ,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros != MAP_FAILED) {
      g_cut = 1;
      return;
    }
  }
  ::sigaction(SIGBUS, &g_old_bus, nullptr);
}

}  // namespace

InputText::InputText(const std::string& path, const std::string& shown) {
  if (path == "-") {
    if (!read_all(STDIN_FILENO, owned_)) throw Failure(kUnreadable, "cannot read standard input");
    return;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      throw Failure(kUnreadable, "cannot open " + shown + ": no such file");
    throw Failure(kUnreadable, "cannot open " + shown + ": permission denied or unreadable");
  }
  if (S_ISDIR(st.st_mode))
    throw Failure(kUnreadable, "cannot read " + shown + ": it is a directory");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw Failure(kUnreadable, "cannot open " + shown + ": permission denied or unreadable");
  bool ok = true;
  if (S_ISREG(st.st_mode) && ::fstat(fd, &st) == 0) {
    // The file as opened (the path may have been replaced since the stat).
    shown_ = shown;
    file_size_ = st.st_size;
    file_mtime_ = st.st_mtim;
  }
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    size_ = static_cast<std::size_t>(st.st_size);
    void* map = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
      ::madvise(map, size_, MADV_SEQUENTIAL);
      map_ = static_cast<const char*>(map);
      g_page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
      g_cut = 0;
      g_map_size = size_;
      g_map = map_;
      struct sigaction act {};
      act.sa_sigaction = on_bus;
      act.sa_flags = SA_SIGINFO;
      sigemptyset(&act.sa_mask);
      ::sigaction(SIGBUS, &act, &g_old_bus);
    } else {
      size_ = 0;
      ok = read_all(fd, owned_);
    }
  } else if (!S_ISREG(st.st_mode)) {
    ok = read_all(fd, owned_);  // a pipe or a device: read as a stream
  }
  if (shown_.empty()) {
    ::close(fd);
  } else {
    fd_ = fd;
  }
  if (!ok) {
    release();
    throw Failure(kUnreadable, "cannot read " + shown);
  }
}

InputText::~InputText() {
  release();
  if (fd_ >= 0) ::close(fd_);
}

void InputText::release() {
  if (map_ != nullptr) {
    ::munmap(const_cast<char*>(map_), size_);
    g_map = nullptr;
    g_map_size = 0;
    ::sigaction(SIGBUS, &g_old_bus, nullptr);
  }
  map_ = nullptr;
  size_ = 0;
  std::string().swap(owned_);
}

void InputText::finish() {
  const bool mapped = map_ != nullptr;
  release();
  if (fd_ < 0) return;
  struct stat now {};
  const bool same = ::fstat(fd_, &now) == 0 && now.st_size == file_size_ &&
                    now.st_mtim.tv_sec == file_mtime_.tv_sec &&
                    now.st_mtim.tv_nsec == file_mtime_.tv_nsec;
  ::close(fd_);
  fd_ = -1;
  if (!same || (mapped && g_cut != 0)) {
    throw Failure(kUnreadable,
                  "cannot read " + shown_ + ": the file changed while it was being read");
  }
}

}  // namespace mvcli
