// Golden bits: a digest of every output of the whole analysis on the bundled
// table, the test tables and one generated table, checked in and compared on
// every SIMD path and several thread counts.
//
// Tests that compare paths or thread counts with each other cannot see a
// change that moves the bits of every path at once; this one can. A change
// that must alter results regenerates the file in the same commit and says
// why in its message:
//
//   MV_UPDATE_GOLDEN=1 build/release/tests/mv_tests --gtest_filter='GoldenBits.*'
//
// which rewrites tests/golden/analysis.txt from the widest path with the
// default thread count, then checks every other configuration against it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "frame/simd.hpp"
#include "support/analysis.hpp"
#include "support/scoped_env.hpp"
#include "support/support.hpp"

namespace {

const std::string golden_path = std::string(MV_SOURCE_DIR) + "/tests/golden/analysis.txt";

struct Table {
  std::string name;
  std::int32_t n = 0, p = 0;
  std::vector<double> x;  // column-major
};

// The numeric columns of a CSV file: a column is kept when every one of its
// cells, quotes removed, reads entirely as a finite number; others (row
// labels, class names) are left out. Plain commas only: the files it reads
// quote no commas.
Table read_numeric_columns(const std::string& name, const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::vector<std::string> cells;
    std::stringstream fields(line);
    std::string cell;
    while (std::getline(fields, cell, ',')) {
      if (cell.size() >= 2 && cell.front() == '"' && cell.back() == '"')
        cell = cell.substr(1, cell.size() - 2);
      cells.push_back(cell);
    }
    if (!line.empty() && line.back() == ',') cells.emplace_back();
    rows.push_back(cells);
  }
  Table t;
  t.name = name;
  if (rows.size() < 2) return t;
  std::vector<std::vector<double>> columns;
  for (std::size_t j = 0; j < rows[0].size(); ++j) {
    std::vector<double> col;
    for (std::size_t i = 1; i < rows.size(); ++i) {
      if (j >= rows[i].size()) break;
      const char* text = rows[i][j].c_str();
      char* end = nullptr;
      const double v = std::strtod(text, &end);
      if (end == text || *end != '\0' || !std::isfinite(v)) break;
      col.push_back(v);
    }
    if (col.size() == rows.size() - 1) columns.push_back(col);
  }
  t.n = static_cast<std::int32_t>(rows.size() - 1);
  t.p = static_cast<std::int32_t>(columns.size());
  for (const auto& c : columns) t.x.insert(t.x.end(), c.begin(), c.end());
  return t;
}

// A larger table, wide enough for every lane width and remainder of the
// kernels: three latent factors plus noise. Only exact operations on
// 53-bit uniforms from the fully specified mt19937_64, so the table is the
// same with every standard library.
Table generated_table() {
  Table t;
  t.name = "generated";
  t.n = 257;
  t.p = 37;
  std::mt19937_64 gen(20261216);
  auto unit = [&] { return static_cast<double>(gen() >> 11) * 0x1p-53 - 0.5; };
  std::vector<double> f(static_cast<std::size_t>(3 * t.n));
  for (auto& e : f) e = unit();
  t.x.resize(static_cast<std::size_t>(t.n) * static_cast<std::size_t>(t.p));
  for (std::int32_t j = 0; j < t.p; ++j)
    for (std::int32_t i = 0; i < t.n; ++i)
      t.x[static_cast<std::size_t>(i + j * t.n)] =
          f[static_cast<std::size_t>(i + (j % 3) * t.n)] * (0.25 + 0.125 * (j % 5)) + unit() +
          0.0625 * j;
  return t;
}

std::vector<Table> golden_tables() {
  const std::string src = MV_SOURCE_DIR;
  std::vector<Table> out;
  out.push_back(read_numeric_columns("mtcars", src + "/data/mtcars.csv"));
  for (const char* f : {"attitude", "swiss", "wine"})
    out.push_back(read_numeric_columns(f, src + "/tests/data/" + f + ".csv"));
  out.push_back(generated_table());
  return out;
}

// FNV-1a over the bytes of the values, every NaN first replaced by one
// quiet NaN (payloads are not part of the results).
struct Fnv {
  std::uint64_t h = 0xcbf29ce484222325u;
  void bytes(const void* data, std::size_t size) {
    const auto* b = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) h = (h ^ b[i]) * 0x100000001b3u;
  }
};

std::string hex(std::uint64_t h) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

std::string digest(const std::vector<double>& v) {
  Fnv f;
  for (double x : v) {
    const std::uint64_t b = std::isnan(x) ? 0x7ff8000000000000u : mvtest::bits_of(x);
    f.bytes(&b, sizeof b);
  }
  return hex(f.h);
}

std::string digest(const std::vector<std::int32_t>& v) {
  Fnv f;
  f.bytes(v.data(), v.size() * sizeof(std::int32_t));
  return hex(f.h);
}

// "table output" -> digest, every output of one analysis of every table.
// The arrays start filled with a marker, so entries the analysis leaves as
// the caller passed them are pinned too.
using Digests = std::map<std::string, std::string>;

Digests analyse_all(const std::vector<Table>& tables) {
  Digests d;
  for (const Table& t : tables) {
    mvtest::Analysis a(t.n, t.p);
    a.run(t.x.data());
    const std::string k = t.name + " ";
    d[k + "shape"] = std::to_string(t.n) + "x" + std::to_string(t.p);
    d[k + "ierr"] = std::to_string(a.ierr);
    for (const auto& [name, v] : a.reals()) d[k + name] = digest(*v);
    for (const auto& [name, v] : a.ints()) d[k + name] = digest(*v);
  }
  return d;
}

Digests read_golden() {
  Digests d;
  std::ifstream in(golden_path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string table, output, value;
    fields >> table >> output >> value;
    d[table + " " + output] = value;
  }
  return d;
}

void write_golden(const Digests& d) {
  std::ofstream out(golden_path);
  out << "# Digests of every output of the whole analysis (eps 1e-12, maxiter 1000,\n"
         "# outputs prefilled with -77), FNV-1a 64 over the bytes of the values,\n"
         "# NaN payloads made one. Checked by tests/driver/golden_test.cpp on every\n"
         "# SIMD path and thread count; regenerate only for a deliberate change of\n"
         "# results, with the reason in the commit message:\n"
         "#   MV_UPDATE_GOLDEN=1 build/release/tests/mv_tests --gtest_filter='GoldenBits.*'\n";
  for (const auto& [key, value] : d) out << key << ' ' << value << '\n';
}

TEST(GoldenBits, EveryOutputOnEveryPathAndThreadCount) {
  const std::vector<Table> tables = golden_tables();
  ASSERT_EQ(tables.size(), 5u);
  for (const Table& t : tables) ASSERT_GE(t.p, 2) << t.name;
  // The data columns the readers must find, so that a reader fault cannot
  // quietly shrink the tables.
  EXPECT_EQ(tables[0].n, 32);
  EXPECT_EQ(tables[0].p, 11);
  EXPECT_EQ(tables[3].n, 178);
  EXPECT_EQ(tables[3].p, 13);

  if (std::getenv("MV_UPDATE_GOLDEN") != nullptr) {
    mvtest::ScopedEnv isa("MIRVOLDANE_ISA", nullptr);
    mvtest::ScopedEnv threads("MIRVOLDANE_NUM_THREADS", nullptr);
    write_golden(analyse_all(tables));
  }
  const Digests want = read_golden();
  ASSERT_FALSE(want.empty()) << "no digests in " << golden_path;

  for (const char* isa : mv::isa_names) {
    for (const char* threads : {"1", "2", "3"}) {
      mvtest::ScopedEnv isa_env("MIRVOLDANE_ISA", isa);
      mvtest::ScopedEnv threads_env("MIRVOLDANE_NUM_THREADS", threads);
      const Digests got = analyse_all(tables);
      EXPECT_EQ(got.size(), want.size());
      for (const auto& [key, value] : want) {
        const auto it = got.find(key);
        EXPECT_TRUE(it != got.end() && it->second == value)
            << key << " differs on MIRVOLDANE_ISA=" << isa << " with " << threads
            << " thread(s): got " << (it == got.end() ? "nothing" : it->second) << ", want "
            << value;
      }
    }
  }
}

}  // namespace
