// The report for people: the data in brief, the dendrogram drawn as text,
// the merge losses with the suggested number of clusters, and the clusters
// of the chosen cut with their sides and qualities.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bootstrap.hpp"
#include "data_table.hpp"
#include "hierarchy.hpp"
#include "k_rules.hpp"
#include "refine.hpp"
#include "results.hpp"
#include "scales.hpp"

namespace mvcli {

struct Choice {
  std::int32_t k = 1;                  // clusters shown
  bool given = false;                  // chosen with -k rather than suggested
  Suggestion suggestion;               // what the merge losses suggest (the jump rule)
  KRules rules;                        // the k of every rule; rules.eigen is the suggestion
  std::vector<std::int32_t> selected;  // --select: the variable kept from each cluster
  std::vector<Scale> scales;           // --scales: the clusters' scales
  std::optional<Refinement> refined;   // --refine: the cut after refinement
};

// The k shown when none is given: the pick of the rule, after working
// every rule out.
Choice choose(const Results& res, double eps, std::int32_t maxiter, const KRule& rule);

// The dendrogram, leaves top to bottom in walk order, one row per leaf and
// one per internal node (between the two leaves it joins). Horizontal
// position is the cumulative share of variance lost (Node table column 7),
// stretched where needed so that every junction stays visible. A dotted
// column marks the cut into k clusters (none for k = 1); every leaf row
// starts with its cluster number and every node row ends with its loss.
std::string render_dendrogram(const Results& res, const std::vector<std::string>& names,
                              std::int32_t k, int width = 32);

// The k of every rule and the table of the rows around them.
std::string render_k_rules(const Choice& choice, std::int32_t p);

// With a bootstrap, the merge list and the per-cluster table show the AU and
// BP of every node, whole percentages, and a line says how they were made.
std::string render_report(const DataSet& data, const Results& res, const Choice& choice,
                          const Bootstrap* bootstrap = nullptr);

// Names as the report's columns show them: at most 24 characters, a cut
// marked with "…"; and the width of the name column (at least 8).
std::string short_name(const std::string& name);
std::size_t name_width(const std::vector<std::string>& names);

}  // namespace mvcli
