// Every output of the whole analysis as one JSON document, variables named,
// node numbers explained (see the "node_numbering" entry it writes).
#pragma once

#include <nlohmann/json.hpp>

#include "data_table.hpp"
#include "report.hpp"
#include "results.hpp"

namespace mvcli {

struct RunSettings {
  double eps = 0.0;
  std::int32_t maxiter = 0;
};

nlohmann::ordered_json results_json(const DataSet& data, const Results& res, const Choice& choice,
                                    const RunSettings& settings);

}  // namespace mvcli
