/*
 * Picks one variable to stand for each cluster and writes the choice and the reduced data table as
 * CSV. select_variables compares figures already held in the PartitionSummary, and its result,
 * 1-based variable numbers in cluster order, is what both writers take. selected_csv reads the
 * cluster number from the position in that list, so its order must be kept.
 */
#include "selection.hpp"

#include <cmath>

#include "csv_writer.hpp"
#include "text.hpp"

namespace mvcli {
namespace {

std::size_t idx(std::int64_t v) { return static_cast<std::size_t>(v); }

// -1 when a comes first, 1 when b does, 0 when neither: smaller first, a
// NaN after every number.
int order_smaller(double a, double b) {
  // Two NaNs tie, which lets the next criterion decide.
  if (std::isnan(a) || std::isnan(b))
    return std::isnan(a) == std::isnan(b) ? 0 : (std::isnan(a) ? 1 : -1);
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

std::vector<std::int32_t> select_variables(const PartitionSummary& sum) {
  std::vector<std::int32_t> out;
  for (const ClusterSummary& cl : sum.clusters) {
    // Variables are numbered from 1, so 0 can mean that none has been taken yet.
    std::int32_t best = 0;
    for (std::int32_t v : cl.cluster.variables) {
      if (best == 0) {
        best = v;
        continue;
      }
      const VariableSummary &a = sum.variables[idx(v - 1)], &b = sum.variables[idx(best - 1)];
      int by = order_smaller(a.ratio, b.ratio);
      // Negating turns smaller-first into larger-first: 0.9 against 0.8 compares -0.9 with -0.8
      // and wins. NaN stays NaN and still comes last.
      if (by == 0) by = order_smaller(-a.own_r2, -b.own_r2);  // the larger own R-squared
      // Variable numbers differ, so this settles any remaining tie and the result does not depend
      // on the order of the members.
      if (by == 0) by = v < best ? -1 : 1;
      if (by < 0) best = v;
    }
    out.push_back(best);
  }
  return out;
}

std::string selected_csv(const std::vector<std::string>& names, const PartitionSummary& sum,
                         const std::vector<std::int32_t>& selected) {
  std::string out = csv_row({"cluster", "variable", "own_r2", "nearest_r2", "ratio"});
  for (std::size_t c = 0; c < selected.size(); ++c) {
    const VariableSummary& vs = sum.variables[idx(selected[c] - 1)];
    out += csv_row({std::to_string(c + 1), names[idx(selected[c] - 1)], format_number(vs.own_r2),
                    format_number(vs.nearest_r2), format_number(vs.ratio)});
  }
  return out;
}

std::string reduced_csv(const DataSet& data, const std::vector<double>& x,
                        const std::vector<std::int32_t>& selected) {
  std::vector<std::string> header{""};
  for (std::int32_t v : selected) header.push_back(data.names[idx(v - 1)]);
  std::string out = csv_row(header);
  const std::size_t n = idx(data.n);
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<std::string> row{data.row_labels[i]};
    // Takes the values from x as they are, not the standardised ones, and x must have data.n rows
    // per column.
    for (std::int32_t v : selected) row.push_back(format_number(x[idx(v - 1) * n + i]));
    out += csv_row(row);
  }
  return out;
}

}  // namespace mvcli
