// The interactive report: one HTML page that holds its own script, styles
// and data, and fetches nothing. The page is the template share/report.html
// (the same file the Python and R packages fill); this fills it with the
// analysis as the JSON writer writes it and with the correlation matrix.
#pragma once

#include <string>

#include "data_table.hpp"
#include "json_writer.hpp"
#include "report.hpp"
#include "results.hpp"

namespace mvcli {

// The JSON document as the page receives it: results_json without the
// blocks the page never reads (standardised rows, components), which grow
// with the rows or with the square of the variables.
JsonDocument page_json(const DataSet& data, const Results& res, const Choice& choice,
                       const RunSettings& settings);

// Text made safe inside <script type="application/json">: '<' and the two
// line separators JavaScript once refused inside strings are written as
// \u escapes (they only occur inside JSON strings, where escapes mean the
// same characters).
std::string script_safe_json(const std::string& json);

// The upper triangle of the correlation matrix, row by row (entries (i, j)
// with i <= j), as little-endian IEEE doubles in base64.
std::string correlation_base64(const Results& res);

// Fills the template's two slots, each taken once, in the template's order.
std::string fill_report_template(const std::string& json, const std::string& correlation);

std::string render_html(const DataSet& data, const Results& res, const Choice& choice,
                        const RunSettings& settings);

}  // namespace mvcli
