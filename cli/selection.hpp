// The variable to keep from every cluster of a cut, for users who reduce
// many candidate predictors to one per cluster, and the reduced table
// ready for the next model (docs/summaries.md, "The variable to keep").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data_table.hpp"
#include "summaries.hpp"

namespace mvcli {

// One variable per cluster, in cluster order: the smallest ratio, then the
// larger own R-squared, then column order; NaN loses to every number.
std::vector<std::int32_t> select_variables(const PartitionSummary& sum);

// selected.csv: cluster, variable, own_r2, nearest_r2, ratio.
std::string selected_csv(const std::vector<std::string>& names, const PartitionSummary& sum,
                         const std::vector<std::int32_t>& selected);

// The input values of the selected columns (x: n x p, column-major), each
// row led by its label, under an empty first header cell.
std::string reduced_csv(const DataSet& data, const std::vector<double>& x,
                        const std::vector<std::int32_t>& selected);

}  // namespace mvcli
