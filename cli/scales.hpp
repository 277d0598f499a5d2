// Scales built from the clusters of a cut, for questionnaire users:
// Cronbach's alpha (raw and standardised), the item-rest correlation of
// every variable and unit-weighted sum scores of the standardised
// variables, the minority side of each cluster's split reverse-keyed
// (docs/summaries.md, "Scales", fixes every operation and its order).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data_table.hpp"
#include "results.hpp"

namespace mvcli {

struct Scale {
  std::int32_t node = 0;
  std::vector<std::int32_t> variables;  // increasing column order
  std::vector<int> keys;                // -1 reverse-keyed, +1 otherwise
  double alpha_raw = 0.0;               // from the covariances
  double alpha_standardised = 0.0;      // from the correlations
  std::vector<double> item_rest;        // per variable (NaN for a single variable)
};

std::vector<Scale> scales_of(const Results& res, std::int32_t k);

// n x k sum scores of the analysed rows, column-major.
std::vector<double> sum_scores(const Results& res, const std::vector<Scale>& scales);

// scales.csv: one row per variable (cluster order, then column order).
std::string scales_csv(const std::vector<std::string>& names, const std::vector<Scale>& scales);
// sum_scores.csv: one row per analysed row led by its label.
std::string sum_scores_csv(const DataSet& data, const Results& res,
                           const std::vector<Scale>& scales);

}  // namespace mvcli
