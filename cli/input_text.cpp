#include "input_text.hpp"

#include <fcntl.h>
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

}  // namespace

InputText::InputText(const std::string& path, const std::string& shown) {
  if (path == "-") {
    if (!read_all(STDIN_FILENO, owned_)) throw Failure(kUnreadable, "cannot read standard input");
    return;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) throw Failure(kUnreadable, "cannot open " + shown + ": no such file");
    throw Failure(kUnreadable, "cannot open " + shown + ": permission denied or unreadable");
  }
  if (S_ISDIR(st.st_mode)) throw Failure(kUnreadable, "cannot read " + shown + ": it is a directory");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Failure(kUnreadable, "cannot open " + shown + ": permission denied or unreadable");
  bool ok = true;
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    size_ = static_cast<std::size_t>(st.st_size);
    void* map = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
      ::madvise(map, size_, MADV_SEQUENTIAL);
      map_ = static_cast<const char*>(map);
    } else {
      size_ = 0;
      ok = read_all(fd, owned_);
    }
  } else if (!S_ISREG(st.st_mode)) {
    ok = read_all(fd, owned_);  // a pipe or a device: read as a stream
  }
  ::close(fd);
  if (!ok) throw Failure(kUnreadable, "cannot read " + shown);
}

InputText::~InputText() { release(); }

void InputText::release() {
  if (map_ != nullptr) ::munmap(const_cast<char*>(map_), size_);
  map_ = nullptr;
  size_ = 0;
  std::string().swap(owned_);
}

}  // namespace mvcli
