// The one place where the tool calls the library: a whole analysis of a
// numeric table, with the library's outcome turned into Results or a
// Failure that names the variable at fault.
#pragma once

#include <cstdint>

#include "data_table.hpp"
#include "results.hpp"

namespace mvcli {

struct AnalysisSettings {
  double eps = 1e-12;           // NIPALS tolerance of the cluster qualities
  std::int32_t maxiter = 1000;  // NIPALS iteration limit
};

// Columns far from zero for their spread are analysed shifted (see
// conditioning.hpp); the note that names them is added to data.notes.
Results analyse(DataSet& data, const AnalysisSettings& settings);

}  // namespace mvcli
