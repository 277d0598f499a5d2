// Checks on the built shared library itself: what it exports and which
// instructions it contains.
#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "support/support.hpp"

namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  std::size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, got);
  pclose(pipe);
  return out;
}

// The sixteen entry points: the library exports exactly these.
const std::set<std::string> kEntryPoints = {
    "varcov_",     "nipals_",  "arret_",   "qualvar_",     "distance_",   "recalculcov1_",
    "recalculcov2_", "classecont_", "agrega5_", "varrep_", "baumrid_", "coupure_",
    "dipole_",     "nudynstart2_", "tablo_init_", "mirvoldane_",
};

TEST(SharedLibrary, ExportsExactlyTheEntryPoints) {
  const std::string out =
      run(std::string("nm -D --defined-only ") + MV_SHARED_LIBRARY_PATH + " 2>&1");
  std::set<std::string> exported;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string a, b, c;
    fields >> a >> b >> c;
    const std::string name = c.empty() ? b : c;  // "addr type name"
    if (!name.empty()) exported.insert(name);
  }
  ASSERT_FALSE(exported.empty()) << "nm printed: " << out;
  EXPECT_EQ(exported, kEntryPoints) << "nm printed:\n" << out;
}

TEST(SharedLibrary, ContainsNoFusedMultiplyAdd) {
  const std::string dis = run(std::string("objdump -d --no-show-raw-insn ") + MV_SHARED_LIBRARY_PATH);
  ASSERT_NE(dis.find("varcov_"), std::string::npos) << "objdump gave no disassembly";
  std::istringstream lines(dis);
  std::string line, hits;
  while (std::getline(lines, line)) {
    for (const char* op : {"vfmadd", "vfmsub", "vfnmadd", "vfnmsub"}) {
      if (line.find(op) != std::string::npos) hits += line + "\n";
    }
  }
  EXPECT_TRUE(hits.empty()) << "fused multiply-add found:\n" << hits.substr(0, 2000);
}

// Each entry point sets only the SSE control register (rounding, flush-to-
// zero, exception masks) for its own arithmetic and hands it back after; that
// covers everything only while no code touches the x87 unit, whose control
// word is a second rounding mode.
TEST(SharedLibrary, ComputesWithoutTheX87Unit) {
  const std::string dis = run(std::string("objdump -d --no-show-raw-insn ") + MV_SHARED_LIBRARY_PATH);
  ASSERT_NE(dis.find("varcov_"), std::string::npos) << "objdump gave no disassembly";
  std::istringstream lines(dis);
  std::string line, hits;
  while (std::getline(lines, line)) {
    // "  addr:\tmnemonic operands": every x87 mnemonic starts with 'f'.
    const auto tab = line.find('\t');
    if (tab != std::string::npos && tab + 1 < line.size() && line[tab + 1] == 'f') hits += line + "\n";
  }
  EXPECT_TRUE(hits.empty()) << "x87 instructions found:\n" << hits.substr(0, 2000);
}

TEST(SharedLibrary, HasVersionedSoname) {
  const std::string out = run(std::string("objdump -p ") + MV_SHARED_LIBRARY_PATH);
  EXPECT_NE(out.find("SONAME               libmirvoldane.so."), std::string::npos) << out;
}

}  // namespace
