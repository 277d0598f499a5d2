// The one error type of the command-line tool: a message for the user and
// the exit status that goes with it. Every stage throws it; main() prints the
// message and leaves with the status.
#pragma once

#include <stdexcept>
#include <string>

namespace mvcli {

// Exit statuses. 1 and 2 are left to the library's own fatal errors (out of
// memory, size overflow), which end the process from inside the library.
enum ExitStatus : int {
  kOk = 0,
  kOutOfMemory = 1,
  kUsage = 3,       // bad option, unknown column name, impossible -k
  kUnreadable = 4,  // input file missing or unreadable, bundled table missing
  kMalformed = 5,   // not a well-formed table: empty, ragged, bad quoting, bad header
  kUnusable = 6,    // table read, but its numbers cannot be analysed
  kUnwritable = 7,  // an output file or directory cannot be written
  kInternal = 8,    // the library refused the call; a fault of the tool
};

class Failure : public std::runtime_error {
 public:
  Failure(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

}  // namespace mvcli
