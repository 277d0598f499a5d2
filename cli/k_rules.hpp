// How many clusters to keep: the second-eigenvalue rule (the suggestion),
// the share-explained rule and the jump of the merge loss, each named by a
// short text that the Python and R packages read with the same words.
// docs/summaries.md defines every number; the second eigenvalue of a
// cluster calls the library's own NIPALS routine in the written order, so
// the three hosts agree to the bit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "results.hpp"

namespace mvcli {

struct KRule {
  enum class Kind { kEigen, kExplained, kJump };
  Kind kind = Kind::kEigen;
  double value = 1.0;  // the eigenvalue threshold, or the share explained
};

constexpr double kDefaultThreshold = 1.0;
constexpr double kDefaultShare = 0.75;

// eigen, eigen:THRESHOLD, explained, explained:SHARE or jump; anything else
// throws a usage Failure in the packages' words.
KRule parse_k_rule(const std::string& text);

// The second-largest eigenvalue of the correlations of the variables under
// every node, computed once per node when first asked for (0 for a leaf).
class SecondEigenvalues {
 public:
  SecondEigenvalues(const Results& res, double eps, std::int32_t maxiter);
  double of(std::int32_t node);
  // The largest over the clusters of a cut (NaN skipped; NaN if all are).
  double largest(std::int32_t k);

 private:
  const Results& res_;
  double eps_;
  std::int32_t maxiter_;
  std::vector<std::optional<double>> cache_;  // by node
};

// The second eigenvalue of the correlation matrix c (m x m, column-major):
// NIPALS on c, deflation by its first component, NIPALS again.
double second_eigenvalue(const std::vector<double>& c, std::int32_t m, double eps,
                         std::int32_t maxiter);

// The first principal component of the correlation matrix c (m >= 2, m x m):
// its eigenvalue and unit loading, through the reflection that
// second_eigenvalue uses, turned back to the variables' axes.
struct Component {
  double value = 0.0;
  std::vector<double> loading;
};
Component first_component(const std::vector<double>& c, std::int32_t m, double eps,
                          std::int32_t maxiter);

// Share of the variance of all variables that the k clusters explain.
double total_explained(const Results& res, std::int32_t k);

// The k each rule picks, and the rows the report shows around them.
struct KRow {
  std::int32_t k = 0;
  double jump = 0.0;  // NaN outside 2 .. p-1
  double largest_second_eigenvalue = 0.0;
  double total_explained = 0.0;
};
struct KRules {
  double threshold = kDefaultThreshold, share = kDefaultShare;
  std::int32_t eigen = 1, explained = 1, jump = 1;
  double jump_ratio = 0.0;  // the winning jump (0 when none)
  std::vector<KRow> rows;   // k from (smallest pick - 2) to (largest pick + 2), within 1 .. p
  std::int32_t pick(const KRule& rule) const;
};

// rule supplies the threshold or share that differs from the defaults.
KRules choose_k(const Results& res, double eps, std::int32_t maxiter, const KRule& rule = {});

}  // namespace mvcli
