// Tables for the tests of the tool's derived numbers, analysed by the tool's
// own analysis step, without going through its file reader.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "analysis.hpp"
#include "data_table.hpp"
#include "tool_support.hpp"

namespace mvcli::test {

// A data set from named columns.
inline DataSet dataset_of(const std::vector<std::string>& names, const std::vector<std::vector<double>>& columns) {
  DataSet d;
  d.source = "test table";
  d.p = static_cast<std::int64_t>(names.size());
  d.n = static_cast<std::int64_t>(columns.front().size());
  d.names = names;
  for (const auto& col : columns) d.x.insert(d.x.end(), col.begin(), col.end());
  for (std::int64_t i = 1; i <= d.n; ++i) d.row_labels.push_back("row " + std::to_string(i));
  return d;
}

// data/mtcars.csv read with nothing but splitting at commas: its names and
// row labels are quoted and hold no commas.
inline DataSet mtcars_dataset() {
  std::istringstream in(slurp(std::string(MV_CLI_DATA_DIR) + "/mtcars.csv"));
  auto split = [](const std::string& l) {
    std::vector<std::string> out;
    std::stringstream s(l);
    for (std::string f; std::getline(s, f, ',');) out.push_back(f);
    return out;
  };
  auto unquote = [](const std::string& f) { return f.size() >= 2 && f.front() == '"' ? f.substr(1, f.size() - 2) : f; };
  std::string line;
  std::getline(in, line);
  std::vector<std::string> names;
  for (const auto& f : split(line)) names.push_back(unquote(f));
  names.erase(names.begin());
  std::vector<std::vector<double>> columns(names.size());
  std::vector<std::string> labels;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const auto f = split(line);
    labels.push_back(unquote(f[0]));
    for (std::size_t j = 1; j < f.size(); ++j) columns[j - 1].push_back(std::stod(f[j]));
  }
  DataSet d = dataset_of(names, columns);
  d.row_labels = labels;
  return d;
}

inline Results analyse_table(const DataSet& d) {
  DataSet copy = d;  // the analysis adds its notes to the table
  return analyse(copy, AnalysisSettings{});
}

}  // namespace mvcli::test
