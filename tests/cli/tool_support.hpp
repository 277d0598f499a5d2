// Running programs from the tool's tests: the tool itself, its fixture writer, xmllint.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace mvcli::test {

// Runs a program through the shell and hands back its exit status, standard output and standard
// error together. Arguments are quoted, both streams go to files in a scratch directory, and those
// files are read into strings before the directory is removed at the end of the call.
struct Run {
  int status = -1;
  std::string out, err;
};

// Inside single quotes the shell expands nothing. An embedded quote closes the string, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'.
inline std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

// A file that cannot be opened gives an empty string, not a failure.
inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// A scratch directory of the test, removed with it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the final name over the X's, so the pattern must be a modifiable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "mvcli-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    // With an error code, a failed removal does not throw from the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Runs a command line with its standard output and error captured, and
// optionally a file on its standard input.
inline Run run_command(const std::string& program, const std::vector<std::string>& args,
                       const std::string& stdin_file = "") {
  TempDir dir;
  std::string cmd = shell_quote(program);
  for (const auto& a : args) cmd.append(" ").append(shell_quote(a));
  cmd.append(" >").append(shell_quote((dir / "out").string()));
  cmd.append(" 2>").append(shell_quote((dir / "err").string()));
  cmd.append(" <").append(shell_quote(stdin_file.empty() ? "/dev/null" : stdin_file));
  const int raw = std::system(cmd.c_str());
  Run run;
  // Death by a signal becomes 128 plus its number: signal 11 gives 139.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  run.out = slurp(dir / "out");
  run.err = slurp(dir / "err");
  return run;
}

inline Run run_tool(const std::vector<std::string>& args, const std::string& stdin_file = "") {
  return run_command(MV_CLI_TOOL, args, stdin_file);
}

// The test helper that writes the shared fixture of the summaries
// (tests/cli/helpers/summaries_fixture.cpp): OUT first, then the tool's arguments.
inline Run run_summaries_fixture(const std::string& out, const std::vector<std::string>& args) {
  std::vector<std::string> all{out};
  all.insert(all.end(), args.begin(), args.end());
  return run_command(MV_CLI_SUMMARIES_FIXTURE, all);
}

// The cells of a comma-separated text, split at every comma (the tables
// compared with it quote no comma), an empty last cell kept.
inline std::vector<std::vector<std::string>> read_csv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::stringstream s(line);
    for (std::string c; std::getline(s, c, ',');) cells.push_back(c);
    if (!line.empty() && line.back() == ',') cells.emplace_back();
    rows.push_back(cells);
  }
  return rows;
}

inline std::string fixture(const std::string& name) { return std::string(MV_CLI_FIXTURES) + "/" + name; }

}  // namespace mvcli::test
