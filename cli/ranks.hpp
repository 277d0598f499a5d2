// An analysis of ranks: every column replaced by its ranks, ties sharing
// the average of their positions (docs/summaries.md, "Rank correlations").
#pragma once

#include <cstdint>
#include <vector>

#include "data_table.hpp"

namespace mvcli {

// Ranks of one column of n values, written to out.
void rank_column(const double* x, std::int64_t n, double* out);

// Replaces data.x by the ranks of its columns, adds a note saying so, and
// returns the values it replaced.
std::vector<double> replace_by_ranks(DataSet& data);

}  // namespace mvcli
