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
      run(std::string(MV_NM) + " -D --defined-only " + MV_SHARED_LIBRARY_PATH + " 2>&1");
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

// The disassembly of the library, by the binutils of its own machine.
std::string disassembly() {
  return run(std::string(MV_OBJDUMP) + " -d --no-show-raw-insn " + MV_SHARED_LIBRARY_PATH);
}

// The mnemonic of a disassembly line "  addr:\tmnemonic operands", or "".
std::string mnemonic(const std::string& line) {
  const auto tab = line.find('\t');
  if (tab == std::string::npos) return "";
  const auto end = line.find_first_of(" \t", tab + 1);
  return line.substr(tab + 1, end == std::string::npos ? std::string::npos : end - tab - 1);
}

// Every instruction that multiplies and adds with one rounding, by the
// start of its mnemonic: scalar, vector and by-element forms alike.
#if defined(__aarch64__)
const char* const kFusedPrefixes[] = {"fmadd", "fmsub", "fnmadd", "fnmsub", "fmla",  "fmls",
                                      "fnmla", "fnmls", "fmad",   "fmsb",   "fnmad", "fnmsb"};
#else
const char* const kFusedPrefixes[] = {"vfmadd", "vfmsub", "vfnmadd", "vfnmsub"};
#endif

TEST(SharedLibrary, ContainsNoFusedMultiplyAdd) {
  const std::string dis = disassembly();
  ASSERT_NE(dis.find("varcov_"), std::string::npos) << "objdump gave no disassembly";
  std::istringstream lines(dis);
  std::string line, hits;
  while (std::getline(lines, line)) {
    const std::string op = mnemonic(line);
    for (const char* fused : kFusedPrefixes) {
      if (op.rfind(fused, 0) == 0) hits += line + "\n";
    }
  }
  EXPECT_TRUE(hits.empty()) << "fused multiply-add found:\n" << hits.substr(0, 2000);
}

// Each entry point sets only the SSE control register (rounding, flush-to-
// zero, exception masks) for its own arithmetic and hands it back after; that
// covers everything only while no code touches the x87 unit, whose control
// word is a second rounding mode.
#if defined(__x86_64__) || defined(__i386__)
TEST(SharedLibrary, ComputesWithoutTheX87Unit) {
  const std::string dis = disassembly();
  ASSERT_NE(dis.find("varcov_"), std::string::npos) << "objdump gave no disassembly";
  std::istringstream lines(dis);
  std::string line, hits;
  while (std::getline(lines, line)) {
    // Every x87 mnemonic starts with 'f'.
    if (mnemonic(line).rfind('f', 0) == 0) hits += line + "\n";
  }
  EXPECT_TRUE(hits.empty()) << "x87 instructions found:\n" << hits.substr(0, 2000);
}
#endif

TEST(SharedLibrary, HasVersionedSoname) {
  const std::string out = run(std::string(MV_OBJDUMP) + " -p " + MV_SHARED_LIBRARY_PATH);
  EXPECT_NE(out.find("SONAME               libmirvoldane.so."), std::string::npos) << out;
}

}  // namespace
