// How fast the command-line tool reads a CSV table into its numeric table,
// beside a yardstick timed in the same run: one pass that only counts the
// line ends of the same text (the speed of memory for this text). Tables of
// 20,000 x 500 and 100,000 x 100 cells written as a spreadsheet would, ten
// decimals each (about 135 MB); bytes/s counts the CSV text. The third
// argument of the read is its thread count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <random>
#include <string>

#include "data_table.hpp"

namespace {

std::string make_csv(std::int64_t n, std::int64_t p) {
  std::mt19937_64 gen(static_cast<unsigned>(n * 7 + p));
  std::normal_distribution<double> g(0.0, 1.0);
  std::string text;
  text.reserve(static_cast<std::size_t>(n * p * 14 + p * 6));
  for (std::int64_t j = 0; j < p; ++j) text += (j > 0 ? ",v" : "v") + std::to_string(j);
  text += '\n';
  char buf[64];
  for (std::int64_t i = 0; i < n; ++i) {
    for (std::int64_t j = 0; j < p; ++j) {
      if (j > 0) text += ',';
      const auto res = std::to_chars(buf, buf + sizeof buf, g(gen), std::chars_format::fixed, 10);
      text.append(buf, res.ptr);
    }
    text += '\n';
  }
  return text;
}

const std::string& table_text(std::int64_t n, std::int64_t p) {
  static std::string text;
  static std::int64_t made_n = 0, made_p = 0;
  if (made_n != n || made_p != p) {
    std::string().swap(text);
    text = make_csv(n, p);
    made_n = n;
    made_p = p;
  }
  return text;
}

void BM_ReadTable(benchmark::State& state) {
  const std::string& text = table_text(state.range(0), state.range(1));
  for (auto _ : state) {
    mvcli::DataSet data =
        mvcli::read_table(text, 0, {}, "bench.csv", false, static_cast<int>(state.range(2)));
    benchmark::DoNotOptimize(data.x.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_CountLineEnds(benchmark::State& state) {
  const std::string& text = table_text(state.range(0), state.range(1));
  for (auto _ : state) {
    std::size_t lf = 0;
    for (char c : text) lf += c == '\n';
    benchmark::DoNotOptimize(lf);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

}  // namespace

BENCHMARK(BM_ReadTable)
    ->Args({20000, 500, 1})
    ->Args({20000, 500, 2})
    ->Args({100000, 100, 1})
    ->Args({100000, 100, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CountLineEnds)->Args({20000, 500})->Args({100000, 100})->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
