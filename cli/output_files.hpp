// The files a run writes, kept from harming the user's own files: no output
// may be the input or share its path with another output, and every output
// reaches its path whole or not at all.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mvcli {

// One file an option asks to write, and how messages name that request
// ("--json r.json"; "--csv out (its table variables.csv)").
struct OutputPath {
  std::string shown;
  std::string path;
};

// Refuses (Failure(kUsage)) an output that is the input file, whatever path
// or link reaches it, and a file that two outputs name. `input` is the path
// to be read, "-" for standard input (compared through its descriptor when
// it is a file). "-" among the outputs is standard output, not a file.
// Nothing is read or written.
void check_output_paths(const std::string& input, const std::vector<OutputPath>& outputs);

// The outputs of one run, staged: each file is written to a temporary file
// in its own directory and renamed into place by commit(), after the last
// output is written. Until then a failure (an exception leaving the scope)
// or an interruption (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ) removes the
// temporary files and the directories this run created, so every file keeps
// what it held before the run. A path that exists and is not a regular file
// (a device, a pipe) is written in place: it cannot be replaced.
class StagedOutputs {
 public:
  StagedOutputs();
  ~StagedOutputs();
  StagedOutputs(const StagedOutputs&) = delete;
  StagedOutputs& operator=(const StagedOutputs&) = delete;

  // Writes the file `path` through `body`, which returns false when a write
  // to the stream failed. Throws Failure(kUnwritable) "cannot write the
  // <what> to <path>: <the system's reason>".
  void write(const std::string& path, const std::string& what,
             const std::function<bool(std::FILE*)>& body);

  // The same for a text held whole.
  void write(const std::string& path, const std::string& what, std::string_view text);

  // Creates the directory `dir` with its missing parents; they are removed
  // again when the run fails. Throws Failure(kUnwritable) "cannot create the
  // directory <dir>: <reason>".
  void make_directory(const std::string& dir);

  // Renames every staged file into place, in the order written. Throws
  // Failure(kUnwritable) when a rename fails (files renamed before stay).
  void commit();

 private:
  struct Staged {
    std::string temp, target, what;
  };
  std::vector<Staged> staged_;
  std::vector<std::string> created_dirs_;  // outermost first
  bool committed_ = false;
};

}  // namespace mvcli
