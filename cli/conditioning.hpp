// Columns that sit far from zero for their spread. The library's statistics
// sum raw squares and cross-products before they subtract the means, so on
// such a column the subtraction cancels most of the digits. The tool
// measures every column first and analyses a column that would lose more
// than the results can bear minus its median instead: a shift that changes
// no correlation, standardised value, merge or component, and that the
// subtraction makes exactly. docs/offsets.md defines every step and derives
// the threshold; the Python and R packages follow it to the bit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mvcli {

struct Shifts {
  std::vector<double> by;             // per variable: the constant subtracted, 0 for none
  std::vector<std::int64_t> columns;  // the shifted variables, 0-based, in column order
};

// The column's mean squared over its variance, from a stable two-pass
// computation: the mean, then the squares of the deviations from it.
// order: rows 1..n ascending, one accumulator per sum
double conditioning(const double* column, std::int64_t n);

// Whether the library's sums would lose more than the results can bear on a
// column of n rows with this conditioning (false for not-a-number).
bool needs_shift(double conditioning, std::int64_t n);

// Which columns of the n x p column-major table to shift, and by what: the
// column's lower median, a value of the column itself.
Shifts plan_shifts(const double* x, std::int64_t n, std::int64_t p);

// The table with every shifted column replaced by its values minus the shift.
std::vector<double> shifted_table(const double* x, std::int64_t n, std::int64_t p,
                                  const Shifts& shifts);

// The note that names the shifted columns (the same words in every host).
std::string shift_note(const std::vector<std::string>& names, const Shifts& shifts);

}  // namespace mvcli
