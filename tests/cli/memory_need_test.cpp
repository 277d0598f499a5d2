// What an analysis needs against what the process can have: the shared
// fixture that the Python and R packages also read, and the program under
// an address-space limit.
#include "memory_need.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "tool_support.hpp"

namespace mvcli {
namespace {

using nlohmann::json;

json fixture_doc() {
  return json::parse(test::slurp(std::string(MV_SOURCE_DIR) + "/tests/fixtures/memory_need.json"));
}

std::optional<std::uint64_t> maybe(const json& v) {
  if (v.is_null()) return std::nullopt;
  return v.get<std::uint64_t>();
}

TEST(MemoryNeed, IsTheSharedFixtures) {
  // The document is held by name: a range over a part of a temporary would
  // outlive the temporary.
  const json doc = fixture_doc();
  for (const json& c : doc["need"]) {
    const MemoryNeed need = memory_need(c["n"], c["p"], c["threads"]);
    EXPECT_EQ(need.outputs, c["outputs"].get<std::uint64_t>()) << c.dump();
    EXPECT_EQ(need.memory, c["memory"].get<std::uint64_t>()) << c.dump();
    EXPECT_EQ(need.address_space, c["address_space"].get<std::uint64_t>()) << c.dump();
  }
}

TEST(MemoryNeed, RefusesInTheSharedSentence) {
  const json doc = fixture_doc();
  for (const json& c : doc["refusals"]) {
    const auto got =
        memory_shortage(c["n"], c["p"], c["threads"], maybe(c["room"]), maybe(c["available"]));
    if (c["message"].is_null()) {
      EXPECT_FALSE(got.has_value()) << *got;
    } else {
      ASSERT_TRUE(got.has_value()) << c.dump();
      EXPECT_EQ(*got, c["message"].get<std::string>());
    }
  }
}

TEST(MemoryNeed, SaturatesInsteadOfWrapping) {
  const MemoryNeed need = memory_need(2147483647, 1073741823, 256);
  EXPECT_EQ(need.address_space, std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(memory_shortage(2147483647, 1073741823, 256, std::nullopt, std::uint64_t{1} << 62));
}

TEST(MemoryNeed, ReadsTheThreadCountAsTheLibraryDoes) {
  const char* saved = std::getenv("MIRVOLDANE_NUM_THREADS");
  const std::string keep = saved ? saved : "";
  unsetenv("MIRVOLDANE_NUM_THREADS");
  const int cpus = library_thread_count();
  const std::pair<const char*, int> cases[] = {{"3", 3},     {" +2", 2},   {"999", 256},
                                               {"0", cpus},  {"-2", cpus}, {"2 ", cpus},
                                               {"2x", cpus}, {"", cpus}};
  for (const auto& [text, expected] : cases) {
    setenv("MIRVOLDANE_NUM_THREADS", text, 1);
    EXPECT_EQ(library_thread_count(), expected) << '"' << text << '"';
  }
  if (saved) {
    setenv("MIRVOLDANE_NUM_THREADS", keep.c_str(), 1);
  } else {
    unsetenv("MIRVOLDANE_NUM_THREADS");
  }
}

// The program on a wide table under `ulimit -v`: refused in the shared
// sentence with status 1 when the limit leaves room for the outputs but not
// for the library's scratch; run to its end when the limit is the need.
class UnderAddressLimit : public ::testing::Test {
 protected:
  static constexpr int kRows = 50;
  test::TempDir dir;
  std::string table = (dir / "wide.csv").string();

  void write_table(int columns) {
    std::ofstream out(table);
    for (int j = 1; j <= columns; ++j) out << (j > 1 ? "," : "") << 'v' << j;
    out << '\n';
    unsigned state = 12345;
    for (int i = 0; i < kRows; ++i) {
      for (int j = 0; j < columns; ++j) {
        state = state * 1103515245u + 12345u;
        out << (j > 0 ? "," : "") << static_cast<int>((state >> 8) % 2000) - 1000;
      }
      out << '\n';
    }
  }

  void SetUp() override {
#if defined(MV_SANITIZED_BUILD)
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than any limit these tests "
                    "set; the optimised build runs them";
#endif
  }

  test::Run run_with_limit(std::uint64_t bytes) {
    const std::string script = "ulimit -v " + std::to_string(bytes / 1024) +
                               "; MIRVOLDANE_NUM_THREADS=2 exec " + test::shell_quote(MV_CLI_TOOL) +
                               " " + test::shell_quote(table) + " -q";
    return test::run_command("/bin/sh", {"-c", script});
  }
};

TEST_F(UnderAddressLimit, TooLittleIsRefusedBeforeTheLibraryRuns) {
  write_table(3000);
  // The tool's own size with the table read is well under 200 MB.
  const test::Run run = run_with_limit(memory_need(kRows, 3000, 2).outputs + (200u << 20));
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err.rfind(
                "mirvoldane: error: the analysis of 50 rows x 3000 variables needs about 2.0 GB of "
                "memory and this process can have ",
                0),
            0u)
      << run.err;
  EXPECT_NE(
      run.err.find("(its address-space limit less what it uses); use fewer variables or rows"),
      std::string::npos)
      << run.err;
  EXPECT_EQ(run.out, "");
}

TEST_F(UnderAddressLimit, TheNeedIsEnough) {
  write_table(1200);
  const test::Run run = run_with_limit(memory_need(kRows, 1200, 2).address_space + (128u << 20));
  EXPECT_EQ(run.status, 0) << run.err;
}

}  // namespace
}  // namespace mvcli
