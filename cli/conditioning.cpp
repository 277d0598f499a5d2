#include "conditioning.hpp"

#include <algorithm>
#include <cstddef>

#include "text.hpp"

namespace mvcli {
namespace {

// 6 (n + 1) u (1 + kappa) bounds the error of the library's correlations
// (u = 2^-53); a column is shifted when that bound passes 1e-10, that is
// when (n + 1)(1 + kappa) > 1e-10 / (6 u), about 150 120.
constexpr double kLimit = 150000.0;
// The shift leaves kappa at 1 or below, so a column already there keeps its values.
constexpr double kFloor = 1.0;
// Names given in the note; the rest are counted.
constexpr std::size_t kNamed = 10;

std::size_t idx(std::int64_t i) { return static_cast<std::size_t>(i); }

}  // namespace

double conditioning(const double* column, std::int64_t n) {
  const double count = static_cast<double>(n);
  double sum = 0.0;
  for (std::int64_t i = 0; i < n; ++i) sum += column[i];
  const double mean = sum / count;
  double squares = 0.0;
  for (std::int64_t i = 0; i < n; ++i) {
    const double d = column[i] - mean;
    const double dd = d * d;
    squares += dd;
  }
  return (mean * mean) / (squares / count);
}

bool needs_shift(double conditioning, std::int64_t n) {
  return conditioning > kFloor && (static_cast<double>(n) + 1.0) * (1.0 + conditioning) > kLimit;
}

Shifts plan_shifts(const double* x, std::int64_t n, std::int64_t p) {
  Shifts shifts;
  shifts.by.assign(idx(p), 0.0);
  std::vector<double> sorted;
  for (std::int64_t j = 0; j < p; ++j) {
    const double* column = x + idx(j) * idx(n);
    if (!needs_shift(conditioning(column, n), n)) continue;
    // The lower median: element (n - 1) / 2, 0-based, of the sorted column.
    sorted.assign(column, column + n);
    const auto middle = sorted.begin() + (n - 1) / 2;
    std::nth_element(sorted.begin(), middle, sorted.end());
    shifts.by[idx(j)] = *middle;
    shifts.columns.push_back(j);
  }
  return shifts;
}

std::vector<double> shifted_table(const double* x, std::int64_t n, std::int64_t p,
                                  const Shifts& shifts) {
  std::vector<double> out(x, x + idx(n) * idx(p));
  for (const std::int64_t j : shifts.columns) {
    const double c = shifts.by[idx(j)];
    double* column = out.data() + idx(j) * idx(n);
    for (std::int64_t i = 0; i < n; ++i) column[i] = column[i] - c;
  }
  return out;
}

std::string shift_note(const std::vector<std::string>& names, const Shifts& shifts) {
  const std::size_t count = shifts.columns.size();
  const std::size_t named = std::min(count, kNamed);
  std::string list;
  for (std::size_t i = 0; i < named; ++i) {
    if (i > 0) list += i + 1 == named && count == named ? " and " : ", ";
    list += quoted(names[idx(shifts.columns[i])]);
  }
  if (count > named) list += " and " + std::to_string(count - named) + " more";
  if (count == 1) {
    return "column " + list +
           " lies far from zero for its spread: it was analysed minus its median, which changes no "
           "result but keeps the precision that raw sums of squares would lose; its mean is given "
           "in "
           "the data's units";
  }
  return "columns " + list +
         " lie far from zero for their spread: each was analysed minus its median, which changes "
         "no "
         "result but keeps the precision that raw sums of squares would lose; their means are "
         "given in "
         "the data's units";
}

}  // namespace mvcli
