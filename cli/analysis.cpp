#include "analysis.hpp"

#include <cmath>
#include <limits>

#include "conditioning.hpp"
#include "failure.hpp"
#include "memory_need.hpp"
#include "mirvoldane.h"
#include "text.hpp"

namespace mvcli {

void Results::allocate(std::int32_t rows, std::int32_t variables) {
  n = rows;
  p = variables;
  const std::size_t nn = static_cast<std::size_t>(rows), pp = static_cast<std::size_t>(variables);
  const std::size_t rr = 2 * pp - 1, ss = 2 * pp - 2, q = pp - 1;
  z.assign(nn * pp, 0.0);
  mean.assign(pp, 0.0);
  shift.assign(pp, 0.0);
  analysed_mean.assign(pp, 0.0);
  var.assign(pp, 0.0);
  cov.assign(pp * pp, 0.0);
  cor.assign(pp * pp, 0.0);
  merge.assign(q * 3, 0);
  nodes.assign(q * 9, 0.0);
  coef.assign(q * 2, 0.0);
  weight.assign(rr * 2, 0.0);
  tot.assign(3, 0.0);
  leaforder.assign(pp, 0);
  nodeorder.assign(pp, 0);
  leaflist.assign(rr * pp, 0);
  part.assign(pp * pp, 0);
  partord.assign(pp * pp, 0);
  clusord.assign(pp * pp, 0);
  member.assign(pp * rr, 0);
  comp.assign(nn * ss, 0.0);
  vcov.assign(pp * ss, 0.0);
  vload.assign(pp * ss, 0.0);
  ccov.assign(ss * ss, 0.0);
  ccor.assign(ss * ss, 0.0);
}

namespace {

// The statistics that the whole analysis returns, checked after it. The
// library flags only exact zero variance (ierr 1: it stops at the first such
// column, whose mean and variance are final while the columns after it hold
// raw sums, and leaves every output from the merges on unwritten), and
// values whose squares or variance products overflow or underflow flow on
// through the rest of the analysis as infinities, not-a-numbers or silent
// zeros. Such a table is refused here, by the variable's name, before any
// other result is read: column by column, then the flag, then the
// correlations, in the words of the Python and R packages.
void refuse_statistics(const DataSet& data, const Results& res, std::int32_t ierr) {
  const std::int32_t p = res.p;
  auto column = [&](std::int32_t j) {
    return "column " + quoted(data.names[static_cast<std::size_t>(j)]) + " of " + data.source;
  };
  for (std::int32_t j = 0; j < p; ++j) {
    const double v = res.var[static_cast<std::size_t>(j)];
    if (ierr == 1 && v == 0.0) {
      // The statistics stop at the first variable of zero variance.
      throw Failure(kUnusable,
                    column(j) +
                        " has zero variance in double precision (its values are too "
                        "close to one another for their size): leave it out with --drop");
    }
    if (!std::isfinite(res.mean[static_cast<std::size_t>(j)]) || !std::isfinite(v) ||
        !std::isfinite(v * v)) {
      throw Failure(kUnusable, column(j) +
                                   ": its values are too large for double precision (their "
                                   "squared variance overflows); rescale the column");
    }
    if (!(v > 0.0) || !(v * v >= std::numeric_limits<double>::min())) {
      throw Failure(kUnusable, column(j) +
                                   ": its variance is too small for double precision (zero, "
                                   "negative by rounding, or underflowing when squared); rescale "
                                   "or centre the column");
    }
  }
  if (ierr != 0) throw Failure(kUnusable, data.source + ": a variable has zero variance");
  for (std::int32_t a = 1; a <= p; ++a) {
    for (std::int32_t b = 1; b <= p; ++b) {
      if (!std::isfinite(res.cor_at(a, b))) {
        throw Failure(kUnusable, column(a - 1) + " and " + column(b - 1) +
                                     ": their correlation is not finite in double precision; "
                                     "rescale the columns");
      }
    }
  }
}

}  // namespace

Results analyse(DataSet& data, const AnalysisSettings& settings) {
  check_memory_need(data.n, data.p);  // the library would end the process instead
  Results res;
  res.allocate(static_cast<std::int32_t>(data.n), static_cast<std::int32_t>(data.p));
  const std::int32_t n = res.n, p = res.p, r = res.r(), s = res.s();

  // Columns far from zero for their spread are analysed minus their
  // medians, in a copy of the table; every other table goes to the library
  // as read.
  const Shifts shifts = plan_shifts(data.x.data(), data.n, data.p);
  std::vector<double> moved;
  if (!shifts.columns.empty()) {
    moved = shifted_table(data.x.data(), data.n, data.p, shifts);
    data.notes.push_back(shift_note(data.names, shifts));
  }
  const double* x = moved.empty() ? data.x.data() : moved.data();

  // One call, the statistics included: a table the tool accepts is spared a
  // second pass of the statistics, at the price of a whole analysis for a
  // table they refuse.
  std::int32_t ierr = 0;
  mirvoldane_(&n, &p, &r, &s, x, nullptr, res.z.data(), res.mean.data(), res.var.data(),
              res.cov.data(), res.cor.data(), res.merge.data(), res.nodes.data(), res.coef.data(),
              res.weight.data(), res.tot.data(), res.leaforder.data(), res.nodeorder.data(),
              res.leaflist.data(), res.part.data(), res.partord.data(), res.clusord.data(),
              res.member.data(), res.comp.data(), res.vcov.data(), res.vload.data(),
              res.ccov.data(), res.ccor.data(), &settings.eps, &settings.maxiter, &ierr);
  if (ierr != 0 && ierr != 1) {
    throw Failure(kInternal, "internal error: the library refused the analysis (code " +
                                 std::to_string(ierr) + ")");
  }
  refuse_statistics(data, res, ierr);
  // The means back in the data's units; everything else is unchanged by a shift.
  res.shift = shifts.by;
  res.analysed_mean = res.mean;
  for (const std::int64_t j : shifts.columns) {
    const auto v = static_cast<std::size_t>(j);
    res.mean[v] = res.analysed_mean[v] + res.shift[v];
  }
  return res;
}

}  // namespace mvcli
