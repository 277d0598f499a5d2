/*
 * Builds the text report as one string and leaves the writing to the caller. A Choice is worked
 * out first from the analysis results, and render_report then walks data, dendrogram, merges, rule
 * table and partition in that order, with selection, scales and refinement added only when the
 * Choice carries them. The helpers share two conventions: variables, clusters and nodes are
 * numbered from 1 while the vectors start at 0, and name columns are padded to a width measured on
 * the shortened names. No state is kept between calls.
 */
#include "report.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "summary_writers.hpp"
#include "text.hpp"

namespace mvcli {
namespace {

// The limit includes the ellipsis, so a shortened name keeps 23 characters of its own.
constexpr std::size_t kMaxName = 24;

// Takes a fraction, not a percentage: 0.4567 comes out as 45.7%.
std::string tenths_percent(double share) { return fixed(100.0 * share, 1) + "%"; }

// NaN stands for a value that could not be given, and it prints as a dash so that the column keeps
// its place.
std::string number_or_dash(double v, int digits) { return std::isnan(v) ? "—" : fixed(v, digits); }

// Within a Scale, variables, keys and item_rest run in parallel: entry a of each describes the
// same variable. The cluster number printed is the position in scales plus one, so the vector must
// be in cluster order.
std::string render_scales(const std::vector<std::string>& names, const std::vector<Scale>& scales) {
  std::ostringstream out;
  out << "\nScales: Cronbach's alpha from the covariances (raw) and the correlations\n"
         "(standardised); the item-rest correlation of every variable; key -1 marks the\n"
         "reverse-keyed variables (the minority side of the cluster's split)\n\n";
  const std::size_t nw = name_width(names);
  for (std::size_t c = 0; c < scales.size(); ++c) {
    const Scale& sc = scales[c];
    out << "  Cluster " << c + 1 << ": alpha " << number_or_dash(sc.alpha_raw, 3)
        << " (standardised " << number_or_dash(sc.alpha_standardised, 3) << ")\n";
    for (std::size_t a = 0; a < sc.variables.size(); ++a) {
      out << "      "
          << pad_right(short_name(names[static_cast<std::size_t>(sc.variables[a] - 1)]), nw) << "  "
          << pad_left(sc.keys[a] < 0 ? "-1" : "+1", 3) << "  "
          << pad_left(number_or_dash(sc.item_rest[a], 3), 7) << "\n";
    }
  }
  return out.str();
}

// What the AU and BP columns are and how they were made.
std::string render_bootstrap_note(const Bootstrap& b) {
  std::vector<std::string> scales;
  for (double r : b.scales) scales.push_back(scale_text(r));
  std::ostringstream out;
  out << "AU = approximately unbiased p-value, BP = bootstrap probability, in %, of the cluster\n"
         "under the node; AU of 95 or more marks a cluster the data support strongly; poor fit, "
         "no\n"
         "fit: read AU with care (docs/bootstrap.md). "
      << b.replicates << (b.replicates == 1 ? " replicate" : " replicates") << " at each of "
      << b.scales.size() << (b.scales.size() == 1 ? " scale" : " scales") << ", seed " << b.seed
      << ": " << join(scales, ", ") << "\n";
  // A line appears only for a scale that lost replicates: with 1000 replicates and 997 valid, it
  // reports 3. The valid counts are parallel to the scales.
  for (std::size_t s = 0; s < b.scales.size(); ++s) {
    if (b.valid[s] == b.replicates) continue;
    out << "  at scale " << scales[s] << " " << b.replicates - b.valid[s] << " of the replicates "
        << "drew a column of one value and do not count\n";
  }
  return out.str();
}

// Expects clusters to be the cut before refinement, since that is what tells a variable that
// stayed from one that moved in. A cluster that lost all its variables still gets a row, with an
// empty list.
std::string render_refinement(const std::vector<std::string>& names,
                              const std::vector<Cluster>& clusters, const Refinement& refined) {
  std::ostringstream out;
  out << "\nRefined partition: every variable moved to the cluster whose first principal "
         "component\n"
         "it correlates with most, until none moves: "
      << refined.moved << (refined.moved == 1 ? " variable" : " variables") << " moved in "
      << refined.rounds << (refined.rounds == 1 ? " round" : " rounds") << "\n";
  for (std::size_t c = 0; c < clusters.size(); ++c) {
    std::vector<std::string> members;
    for (std::size_t v = 0; v < refined.cluster_of.size(); ++v) {
      // cluster_of holds numbers from 1 while c counts from 0, hence the added one; the same shift
      // applies to v below, because Cluster::variables also counts from 1.
      if (refined.cluster_of[v] != static_cast<std::int32_t>(c + 1)) continue;
      bool was_here = false;
      for (std::int32_t w : clusters[c].variables)
        was_here = was_here || w == static_cast<std::int32_t>(v + 1);
      members.push_back(names[v] + (was_here ? "" : " (moved in)"));
    }
    out << "  " << pad_left(std::to_string(c + 1), 7) << "  " << join(members, ", ") << "\n";
  }
  return out.str();
}

}  // namespace

// Names of up to 24 columns come back unchanged. A longer one is cut between characters: 30 plain
// letters become the first 23 and the ellipsis, 24 columns in all.
std::string short_name(const std::string& name) {
  if (display_width(name) <= kMaxName) return name;
  std::string out;
  std::size_t w = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // In UTF-8 the bytes after the first of a character have the form 10xxxxxx. Only the other
    // bytes are counted, and the loop can stop only at one of them, so a multibyte character is
    // never split.
    if ((c & 0xC0) != 0x80) {
      if (w == kMaxName - 1) break;
      ++w;
    }
    out += name[i];
  }
  return out + "…";
}

// Measures names as they will be shown, so one very long name cannot widen the column beyond its
// shortened form. The floor of 8 fits the heading "variable" and also holds for an empty list.
std::size_t name_width(const std::vector<std::string>& names) {
  std::size_t w = 8;
  for (const auto& n : names) w = std::max(w, display_width(short_name(n)));
  return w;
}

// Fills only k, rules and suggestion. The given flag, the selection, the scales and the refinement
// keep their defaults, and a caller that wants them in the report sets them afterwards.
Choice choose(const Results& res, double eps, std::int32_t maxiter, const KRule& rule) {
  Choice choice;
  choice.rules = choose_k(res, eps, maxiter, rule);
  choice.suggestion = Suggestion{choice.rules.jump, choice.rules.jump_ratio};
  choice.k = choice.rules.pick(rule);
  return choice;
}

// The headline number is the eigen rule's whatever rule picked choice.k. With p of 2 there is one
// merge and so no earlier loss to compare with, which is why the jump line has a wording of its
// own.
std::string render_k_rules(const Choice& choice, std::int32_t p) {
  const KRules& rules = choice.rules;
  std::ostringstream out;
  out << "Suggested number of clusters: " << rules.eigen << " (second-eigenvalue rule)\n"
      << "  eigen:     the smallest k whose clusters all have a second eigenvalue of at most "
      << significant(rules.threshold, 6) << ": k = " << rules.eigen << "\n"
      << "  explained: the smallest k whose clusters explain at least "
      << tenths_percent(rules.share) << " of the variance: k = " << rules.explained << "\n";
  if (p > 2) {
    out << "  jump:      the largest jump of the merge loss, " << fixed(rules.jump_ratio, 2)
        << ": k = " << rules.jump << "\n\n";
  } else {
    out << "  jump:      two variables, a single merge, no jump to compare: k = 1\n\n";
  }
  out << "  " << pad_left("k", 4) << "  " << pad_left("jump", 6) << "  "
      << pad_left("2nd eigenvalue", 14) << "  " << pad_left("explained", 9) << "  picked by\n";
  for (const KRow& row : rules.rows) {
    // Rules may agree on a k, so the row collects the names of those that chose it, for example
    // "eigen, jump"; a row no rule chose ends after its figures.
    std::vector<std::string> by;
    if (row.k == rules.eigen) by.emplace_back("eigen");
    if (row.k == rules.explained) by.emplace_back("explained");
    if (row.k == rules.jump) by.emplace_back("jump");
    out << "  " << pad_left(std::to_string(row.k), 4) << "  "
        << pad_left(std::isnan(row.jump) ? "" : fixed(row.jump, 2), 6) << "  "
        << pad_left(fixed(row.largest_second_eigenvalue, 4), 14) << "  "
        << pad_left(tenths_percent(row.total_explained), 9)
        << (by.empty() ? "" : "  " + join(by, ", ")) << "\n";
  }
  out << "  (2nd eigenvalue: the largest over the k clusters of the second eigenvalue of their\n"
         "  variables' correlations; explained: the share of the variance of all variables the\n"
         "  clusters explain; definitions in docs/summaries.md)\n\n";
  return out.str();
}

// The names in data must cover the res.p variables in column order, because results refer to
// variables by number alone. A null bootstrap leaves out the AU and BP columns and their note.
std::string render_report(const DataSet& data, const Results& res, const Choice& choice,
                          const Bootstrap* bootstrap) {
  const std::int32_t p = res.p, r = res.r();
  // The report goes to a terminal: a name read from the table may hold
  // control characters (an escape sequence would restyle or move the
  // terminal's cursor), so names are shown with those written as escapes.
  std::vector<std::string> names;
  names.reserve(data.names.size());
  for (const auto& name : data.names) names.push_back(printable(name));
  // Measured after the escaping, which can lengthen a name; widths taken from the raw names would
  // misalign the tables.
  const std::size_t nw = name_width(names);
  auto idx = [](std::int32_t v) { return static_cast<std::size_t>(v); };
  std::ostringstream out;

  out << "Data: " << data.source << ", " << data.n << " rows, " << data.p << " variables\n";
  for (const auto& note : data.notes) out << "  note: " << note << "\n";
  out << "\n  " << pad_right("variable", nw) << "  " << pad_left("mean", 12) << "  "
      << pad_left("std. dev.", 12) << "\n";
  for (std::int32_t v = 1; v <= p; ++v) {
    out << "  " << pad_right(short_name(names[idx(v - 1)]), nw) << "  "
        << pad_left(significant(res.mean[idx(v - 1)], 6), 12) << "  "
        << pad_left(significant(std::sqrt(res.var[idx(v - 1)]), 6), 12) << "\n";
  }
  out << "  (population standard deviation, divisor n; the clustering works on the "
         "correlations)\n\n";

  out << "Dendrogram: leaves in walk order, each preceded by its cluster number for k = "
      << choice.k << ";\n"
      << "  horizontal position = cumulative % of the total variance lost by the merges so "
         "far"
      << (choice.k > 1 ? ";\n  ┊ marks the cut" : "") << "; each merge row ends with its node "
      << "number and loss\n\n";
  out << render_dendrogram(res, names, choice.k) << "\n";

  out << "Merges in the order made. loss = variance lost by joining the two clusters (the\n"
         "smaller eigenvalue of their pair); lost % = cumulative share of the total variance;\n"
         "jump = this loss / the larger of the loss before it and the mean loss of all merges;\n"
         "the largest jump suggests where to cut\n";
  if (bootstrap != nullptr) out << render_bootstrap_note(*bootstrap);
  // The width 2 * nw + 3 is two name columns plus the three characters of " + " between them.
  out << "\n  " << pad_left("node", 4) << "  " << pad_right("joins", 2 * nw + 3) << "  "
      << pad_left("clusters", 9) << "  " << pad_left("loss", 8) << "  " << pad_left("lost %", 7)
      << "  " << pad_left("jump", 6)
      << (bootstrap != nullptr ? "  " + pad_left("AU", 4) + "  " + pad_left("BP", 4) : "") << "\n";
  const std::vector<double> jumps = jump_ratios(res);
  for (std::int32_t c = p + 1; c <= r; ++c) {
    // Nodes 1 to p are the single variables, so node c is merge number c - p. With p = 5, node 6
    // goes from 5 clusters to 4 and node 9 from 2 to 1.
    const std::int32_t left = p - (c - p) + 1;  // clusters before this merge
    const std::string joins = short_name(node_label(names, p, res.merge_at(c, 1))) + " + " +
                              short_name(node_label(names, p, res.merge_at(c, 2)));
    // The first merge has no loss before it, so its cell stays blank. The ratios are indexed by
    // the number of clusters before the merge, not by node.
    const std::string jump = c > p + 1 ? fixed(jumps[idx(left)], 2) : "";
    out << "  " << pad_left(std::to_string(c), 4) << "  " << pad_right(joins, 2 * nw + 3) << "  "
        << pad_left(std::to_string(left) + " → " + std::to_string(left - 1), 9) << "  "
        << pad_left(fixed(res.nodes_at(c, 2), 4), 8) << "  "
        << pad_left(fixed(res.nodes_at(c, 7), 2), 7) << "  " << pad_left(jump, 6);
    if (bootstrap != nullptr) {
      // The flag is printed as it stands, except that "poor" is completed to "poor fit", the
      // wording the note above the table explains.
      const std::string flag = bootstrap->flag(c);
      out << "  " << pad_left(percent(bootstrap->au(c)), 4) << "  "
          << pad_left(percent(bootstrap->bp(c)), 4) << (flag.empty() ? "" : "  " + flag)
          << (flag == "poor" ? " fit" : "");
    }
    out << "\n";
  }
  out << "\n";

  out << render_k_rules(choice, p);
  // An explicit -k takes precedence in the wording. Otherwise the k is compared with the eigen
  // rule's, so another rule that arrives at the same number is also reported as suggested.
  out << "Partition into " << choice.k << (choice.k == 1 ? " cluster" : " clusters")
      << (choice.given                     ? " (chosen with -k)"
          : choice.k == choice.rules.eigen ? " (suggested; choose another with -k or --k-rule)"
                                           : " (chosen with --k-rule)")
      << "\n"
      << "  quality = largest eigenvalue of the correlations of the cluster's variables (1 for\n"
      << "  a single variable); explained = quality / number of variables. side 1 holds the\n"
      << "  variables negatively related to the cluster's latent variable, side 2 the others.\n\n";
  // Kept for the refinement section below, which must compare against the same cut that is listed
  // here.
  const auto clusters = clusters_of(res, choice.k);
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    const Cluster& cl = clusters[i];
    out << "  Cluster " << i + 1 << " (" << node_label(names, p, cl.node)
        << "): " << cl.variables.size() << (cl.variables.size() == 1 ? " variable" : " variables")
        << ", quality " << fixed(cl.quality, 3) << ", explained " << tenths_percent(cl.share)
        << "\n";
    // Side 0 comes last and collects variables assigned to neither side; a side without members
    // prints no line.
    for (std::int32_t side : {1, 2, 0}) {
      std::vector<std::string> members;
      for (std::size_t j = 0; j < cl.variables.size(); ++j)
        if (cl.sides[j] == side) members.push_back(names[idx(cl.variables[j] - 1)]);
      if (members.empty()) continue;
      const char* label = side == 1 ? "side 1: " : side == 2 ? "side 2: " : "unclassified: ";
      out << "      " << label << join(members, ", ") << "\n";
    }
  }
  out << render_summary_tables(names, summarise_partition(res, choice.k), choice.selected,
                               bootstrap);
  // Holds one variable number per cluster, in cluster order, so the position gives the cluster.
  // Names are printed in full here, since nothing follows them on the row.
  if (!choice.selected.empty()) {
    out << "\nSelected variables (* above): the one with the smallest ratio in each cluster\n";
    for (std::size_t c = 0; c < choice.selected.size(); ++c)
      out << "  " << pad_left(std::to_string(c + 1), 7) << "  "
          << names[idx(choice.selected[c] - 1)] << "\n";
  }
  if (!choice.scales.empty()) out << render_scales(names, choice.scales);
  if (choice.refined) out << render_refinement(names, clusters, *choice.refined);
  return out.str();
}

}  // namespace mvcli
