#pragma once

// Amounts in whole cents, on request: the main pass's solution table rounded so that every award
// rule and every group floor still holds.

#include <string>
#include <vector>

#include "model/award.h"
#include "model/solution_table.h"

namespace bursary {

/// The award columns, totals and remainder row of a solution table in whole cents: each value is
/// a whole number of cents divided by 100.
struct CentsAmounts {
  SolutionTable amounts;          // the award columns, in the solution table's order
  std::vector<double> totals;     // each student's sum, added in whole cents
  std::vector<double> remainder;  // per column: the available money rounded down to a cent,
                                  // less what the column hands out
};

/// Rounds the award columns of the main pass's solution table (columns in the order of
/// awards_by_column(awards)) to whole cents:
/// - a pool's amounts are rounded down or up by less than a cent each (a value within 1e-6 of
///   a cent counts as that cent), so that its column, added in row order in double precision,
///   is at most its available money, no amount exceeds the cap rounded down to a cent, and the
///   cents that rounding down frees go first to students who would otherwise fall below their
///   group floor (rounded down to a cent), then by the largest fraction dropped;
/// - a discrete award's portion is its portion size rounded to the nearest cent, the same for
///   every holder, so the award still hands out its number of equal portions; with a portion
///   size that is not a whole number of cents the award hands out up to half a cent per portion
///   more or less than before, and its holders' totals move by as much (also against a floor).
/// Every student's total thus moves by at most a cent per pool and half a cent per portion.
/// An amount beyond 10^15 money units (the readers refuse any beyond 10^13) throws
/// ArithmeticError: nothing is held at a limit silently.
CentsAmounts to_whole_cents(const SolutionTable& data, const std::vector<Award>& awards,
                            const std::vector<double>& floors);

/// The widened table of result.csv in whole cents: the award columns, then "Total Bursary" (the
/// totals in cents), "Adjusted Excess" (rounded to the nearest cent; not a number stays so) and
/// "Adjusted Excess after scholarships" (their sum, added in cents). Appends the three names to
/// column_names, as get_total_assignment does.
SolutionTable widen_in_cents(const CentsAmounts& cents, const std::vector<double>& adjusted_excess,
                             std::vector<std::string>& column_names);

}  // namespace bursary
