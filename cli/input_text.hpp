// The bytes of the table to read: a regular file is mapped into memory (no
// copy, read at the speed of the page cache), standard input and other
// streams are read in large blocks. The text is given back as soon as the
// table is read, before the analysis takes its memory.
//
// Another process may cut or rewrite a file while it is mapped. Reading a
// page past the new end raises SIGBUS, which would end the program without
// a word; while a file is mapped, such a page reads as zeros instead, and
// read() then refuses the text as changed.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace mvcli {

class InputText {
 public:
  // Opens path ("-" for standard input) and takes all its bytes. Throws
  // Failure(kUnreadable) when it cannot be opened or read; `shown` is the
  // path as messages show it.
  InputText(const std::string& path, const std::string& shown);
  ~InputText();
  InputText(const InputText&) = delete;
  InputText& operator=(const InputText&) = delete;

  std::string_view view() const { return map_ != nullptr ? std::string_view(map_, size_) : owned_; }

  // Gives the bytes back; view() is empty afterwards.
  void release();

  // Returns read(view()) and gives the bytes back. Throws Failure(kUnreadable)
  // "cannot read <shown>: the file changed while it was being read" when
  // the file was cut or written to meanwhile, whatever read returned or
  // threw (what it read then is not the file).
  template <class Read>
  auto read(Read&& read) {
    std::optional<decltype(read(view()))> result;
    try {
      result.emplace(read(view()));
    } catch (...) {
      finish();
      throw;
    }
    finish();
    return std::move(*result);
  }

 private:
  void finish();  // release(), then the check of read()

  const char* map_ = nullptr;
  std::size_t size_ = 0;
  std::string owned_;
  std::string shown_;
  // The regular file as opened, to tell whether it changed.
  int fd_ = -1;
  off_t file_size_ = 0;
  timespec file_mtime_{};
};

}  // namespace mvcli
