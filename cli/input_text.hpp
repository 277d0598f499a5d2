// The bytes of the table to read: a regular file is mapped into memory (no
// copy, read at the speed of the page cache), standard input and other
// streams are read in large blocks. The text is given back as soon as the
// table is read, before the analysis takes its memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

 private:
  const char* map_ = nullptr;
  std::size_t size_ = 0;
  std::string owned_;
};

}  // namespace mvcli
