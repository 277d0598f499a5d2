// The program never costs a user a file: an output that would overwrite the
// input, or that two options name, is refused before anything happens; a
// run that fails or is interrupted leaves every file as it was; an input
// cut short while it is read is refused, not a crash.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "csv_writer.hpp"
#include "handmade.hpp"
#include "tool_support.hpp"

namespace mvcli {
namespace {

namespace fs = std::filesystem;
using test::fixture;
using test::run_tool;

std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    names.insert(e.path().lexically_relative(dir).string());
  return names;
}

void put(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A directory holding the input d.csv (good.csv), a symbolic and a hard
// link to it, and an earlier result a.json.
struct Workspace {
  test::TempDir dir;
  std::string input = test::slurp(fixture("good.csv"));
  Workspace() {
    put(dir / "d.csv", input);
    fs::create_symlink("d.csv", dir / "l.csv");
    fs::create_hard_link(dir / "d.csv", dir / "h.csv");
    put(dir / "a.json", "earlier result\n");
  }
  std::string operator/(const std::string& name) const { return (dir / name).string(); }
  // Nothing was added, removed or changed.
  void expect_untouched(const std::set<std::string>& also = {}) const {
    std::set<std::string> want = {"d.csv", "l.csv", "h.csv", "a.json"};
    want.insert(also.begin(), also.end());
    EXPECT_EQ(listing(dir.path()), want);
    EXPECT_EQ(test::slurp(dir / "d.csv"), input);
    EXPECT_EQ(test::slurp(dir / "a.json"), "earlier result\n");
  }
};

struct Refusal {
  const char* what;
  std::vector<std::string> args;  // after the input path
  std::string message;
};

TEST(FileSafety, AnOutputOnTheInputOrOnAnotherOutputIsRefusedBeforeAnything) {
  Workspace w;
  fs::create_directory(w.dir / "tables");
  put(w.dir / "tables" / "nodes.csv", w.input);
  put(w.dir / "tables" / "bootstrap.csv", w.input);
  fs::create_hard_link(w.dir / "a.json", w.dir / "tables" / "b.json");
  const std::string d = w / "d.csv", tables = w / "tables";
  const std::vector<Refusal> cases = {
      {"--json on the input", {d, "--json", d}, "--json " + d + " would overwrite the input file"},
      {"--svg on the input", {d, "--svg", d}, "--svg " + d + " would overwrite the input file"},
      {"--scores on the input", {d, "--scores", d}, "--scores " + d + " would overwrite"},
      {"--linkage on the input", {d, "--linkage", d}, "--linkage " + d + " would overwrite"},
      {"--newick on the input", {d, "--newick", d}, "--newick " + d + " would overwrite"},
      {"another spelling", {d, "--json", w / "tables/../d.csv"}, "would overwrite the input file"},
      {"through a symbolic link", {w / "l.csv", "--svg", d}, "would overwrite the input file"},
      {"a symbolic link as output", {d, "--svg", w / "l.csv"}, "would overwrite the input file"},
      {"through a hard link", {d, "--json", w / "h.csv"}, "would overwrite the input file"},
      {"a table of the CSV directory",
       {tables + "/nodes.csv", "--csv", tables},
       "--csv " + tables + " (its table nodes.csv) would overwrite the input file"},
      // A table written only with --bootstrap is checked all the same.
      {"the bootstrap table of the CSV directory",
       {tables + "/bootstrap.csv", "--csv", tables, "--bootstrap", "5"},
       "--csv " + tables + " (its table bootstrap.csv) would overwrite the input file"},
      {"two outputs, one new path",
       {d, "--json", w / "new.json", "--svg", w / "tables/../new.json"},
       "--json " + (w / "new.json") + " and --svg " + (w / "tables/../new.json") +
           " name the same file; give each output a path of its own"},
      {"two outputs, one file by two links",
       {d, "--newick", w / "a.json", "--linkage", w / "tables/b.json"},
       "name the same file"},
      {"an output and a table of the CSV directory",
       {d, "--csv", w / "out", "--scores", w / "out/variables.csv"},
       "--scores " + (w / "out/variables.csv") + " and --csv " + (w / "out") +
           " (its table variables.csv) name the same file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const test::Run run = run_tool(c.args);
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    w.expect_untouched({"tables", "tables/nodes.csv", "tables/bootstrap.csv", "tables/b.json"});
  }
  // Standard input that is the file, read through its descriptor.
  const test::Run piped = run_tool({"-", "--json", d}, d);
  EXPECT_EQ(piped.status, 3) << piped.err;
  EXPECT_NE(piped.err.find("would overwrite the input file"), std::string::npos) << piped.err;
  w.expect_untouched({"tables", "tables/nodes.csv", "tables/bootstrap.csv", "tables/b.json"});
}

TEST(FileSafety, DevicesAndStandardOutputAreNotFiles) {
  Workspace w;
  const test::Run run =
      run_tool({w / "d.csv", "--json", "/dev/null", "--svg", "/dev/null", "--scores", "-"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.substr(0, 11), "\"\",cluster1") << run.out;
  w.expect_untouched();
}

// ---- Failures and interruptions leave every file as it was ----

// The program under a limit on the size of the files it writes (in blocks
// of 1 KiB): the portable way to make a disk run full in the middle of a
// file. With SIGXFSZ ignored the write fails with EFBIG; otherwise the
// signal ends the program.
test::Run run_tool_with_file_limit(int kib, bool ignore_signal,
                                   const std::vector<std::string>& args) {
  std::vector<std::string> sh = {"-c",
                                 "ulimit -f " + std::to_string(kib) +
                                     (ignore_signal ? "; trap '' XFSZ" : "") +
                                     "; exec \"$0\" \"$@\"",
                                 MV_CLI_TOOL};
  sh.insert(sh.end(), args.begin(), args.end());
  return test::run_command("/bin/sh", sh);
}

struct FailedRun {
  const char* what;
  test::Run run;
  int status;
  std::string message;
};

TEST(FileSafety, AFailedRunLeavesEveryEarlierFileAsItWas) {
  Workspace w;
  const std::string d = w / "d.csv", a = w / "a.json";
  std::vector<FailedRun> cases = {
      {"a file larger than the disk allows",
       run_tool_with_file_limit(8, true, {d, "--json", a, "--json-full"}), 7,
       "cannot write the JSON to " + a + ": File too large"},
      {"killed by the file size signal",
       run_tool_with_file_limit(8, false, {d, "--json", a, "--json-full"}), 128 + SIGXFSZ, ""},
      {"a later output into a missing directory",
       run_tool({d, "--json", a, "--svg", w / "no/such/dir/t.svg"}), 7,
       "cannot write the SVG picture to " + (w / "no/such/dir/t.svg") +
           ": No such file or directory"},
      {"a directory where the file goes",
       run_tool({d, "--json", a, "--svg", w.dir.path().string()}), 7,
       "cannot write the SVG picture to " + w.dir.path().string() + ": Is a directory"},
      // The CSV directory and its parents, made by the run, go again.
      {"CSV tables larger than the disk allows",
       run_tool_with_file_limit(1, true, {d, "--csv", w / "new/tables"}), 7,
       "cannot write the table"},
  };
  if (fs::exists("/dev/full")) {
    cases.push_back({"a full disk after the first output",
                     run_tool({d, "--json", a, "--svg", "/dev/full"}), 7,
                     "cannot write the SVG picture to /dev/full: No space left on device"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.run.status, c.status) << c.run.err;
    EXPECT_NE(c.run.err.find(c.message), std::string::npos) << c.run.err;
    EXPECT_EQ(c.run.out, "");
    w.expect_untouched();
  }
}

TEST(FileSafety, AWholeRunReplacesFilesThroughTheirLinksAndKeepsTheirModes) {
  Workspace w;
  fs::create_symlink("a.json", w.dir / "link.json");
  fs::permissions(w.dir / "a.json", fs::perms::owner_read | fs::perms::owner_write);
  const test::Run run =
      run_tool({w / "d.csv", "--json", w / "link.json", "--csv", w / "tables", "--select",
                "--scales", "--bootstrap", "3", "-q"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_symlink(w.dir / "link.json"));
  EXPECT_EQ(test::slurp(w.dir / "a.json").substr(0, 2), "{\n");
  EXPECT_EQ(fs::status(w.dir / "a.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  std::set<std::string> want = {"d.csv", "l.csv", "h.csv", "a.json", "link.json", "tables"};
  for (const std::string& name : csv_table_names()) want.insert("tables/" + name);
  // Every table the directory can receive is written (--select, --scales
  // and --bootstrap add theirs), and no temporary file is left.
  EXPECT_EQ(listing(w.dir.path()), want);
}

// The collision check knows every table the CSV directory receives; the run
// above shows that the list holds nothing the directory never gets.
TEST(FileSafety, TheCsvTableNamesAreTheTablesWritten) {
  const Results r = test::handmade_results();
  test::TempDir dir;
  Choice choice;
  choice.k = 2;
  std::vector<std::string> names;
  for (const std::string& path :
       write_csv_tables((dir / "t").string(), test::handmade_data(), r, choice))
    names.push_back(fs::path(path).filename().string());
  const std::vector<std::string>& all = csv_table_names();
  ASSERT_LE(names.size(), all.size());
  EXPECT_EQ(names, std::vector<std::string>(all.begin(), all.begin() + names.size()));
}

// A child process of the test, its standard output and error in files.
struct Child {
  pid_t pid = -1;
  Child(const std::vector<std::string>& args, const fs::path& out_dir) {
    std::vector<char*> argv;
    std::string tool = MV_CLI_TOOL;
    argv.push_back(tool.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (out_dir / "out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (out_dir / "err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGBUS}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    EXPECT_EQ(posix_spawn(&pid, tool.c_str(), &actions, &attr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  // The exit status as a shell gives it (128 + the signal).
  int wait() const {
    int raw = 0;
    waitpid(pid, &raw, 0);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }
};

template <class Condition>
bool wait_until(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// The run is stopped while it waits to open a named pipe, its second
// output: the first is written whole by then, and must not replace the
// earlier result.
TEST(FileSafety, AnInterruptedRunLeavesNoFileBehind) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    Workspace w;
    test::TempDir logs;
    ASSERT_EQ(mkfifo((w / "pipe").c_str(), 0600), 0);
    const Child child({w / "d.csv", "--json", w / "a.json", "--svg", w / "pipe", "-q"},
                      logs.path());
    // The staged JSON appears as a hidden file beside a.json.
    const bool staged = wait_until([&] {
      for (const auto& e : fs::directory_iterator(w.dir.path()))
        if (e.path().filename().string().rfind(".a.json", 0) == 0) return true;
      return false;
    });
    EXPECT_TRUE(staged);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into the open of the pipe
    kill(child.pid, sig);
    EXPECT_EQ(child.wait(), 128 + sig) << test::slurp(logs / "err");
    w.expect_untouched({"pipe"});
  }
}

// A table large enough that reading it takes a while; the run is paused
// once the file is mapped, the file cut to a few bytes, and the run let go.
TEST(FileSafety, AnInputCutWhileItIsReadIsRefusedAsChanged) {
  test::TempDir dir;
  const fs::path input = dir / "big.csv";
  {
    std::ofstream f(input, std::ios::binary);
    f << "a,b,c,d,e,f,g,h\n";
    char row[128];
    for (int i = 0; i < 600000; ++i) {
      std::snprintf(row, sizeof row, "%d.125,%d.5,%d,%d.25,%d.75,%d,%d.5,%d\n", i % 97, i % 89,
                    i % 83, i % 79, i % 73, i % 71, i % 67, i % 61);
      f << row;
    }
  }
  test::TempDir logs;
  const Child child({input.string(), "--json", (dir / "r.json").string()}, logs.path());
  const std::string maps = "/proc/" + std::to_string(child.pid) + "/maps";
  const bool mapped =
      wait_until([&] { return test::slurp(maps).find(input.string()) != std::string::npos; });
  kill(child.pid, SIGSTOP);
  fs::resize_file(input, 16);
  kill(child.pid, SIGCONT);
  const int status = child.wait();
  ASSERT_TRUE(mapped) << "the run ended before the file was seen mapped";
  EXPECT_EQ(status, 4) << test::slurp(logs / "err");
  EXPECT_EQ(test::slurp(logs / "err"), "mirvoldane: error: cannot read " + input.string() +
                                           ": the file changed while it was being read\n");
  EXPECT_EQ(test::slurp(logs / "out"), "");
  EXPECT_FALSE(fs::exists(dir / "r.json"));
}

}  // namespace
}  // namespace mvcli
