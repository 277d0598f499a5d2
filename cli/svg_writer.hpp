// The dendrogram as an SVG picture: variables as labelled leaves down the
// left in walk order, merges placed by the cumulative share of variance
// lost, each merge labelled with its loss, and the clusters of the chosen
// cut drawn in their own colours behind a dashed cut line.
#pragma once

#include <string>

#include "bootstrap.hpp"
#include "data_table.hpp"
#include "report.hpp"
#include "results.hpp"

namespace mvcli {

std::string xml_escape(const std::string& text);

// With a bootstrap, every merge carries its AU and BP ("95 | 80", whole
// percentages) in small type where no branch passes, and a legend says so.
std::string render_svg(const DataSet& data, const Results& res, const Choice& choice,
                       const Bootstrap* bootstrap = nullptr);

}  // namespace mvcli
