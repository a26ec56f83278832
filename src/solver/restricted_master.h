#pragma once

// The root LP of a programme with many more columns than rows, solved from a start through a
// restricted master priced against the whole programme (docs/model.md, "Root LP").

#include <memory>
#include <span>
#include <vector>

#include <OsiClpSolverInterface.hpp>

#include "search_control.h"

namespace bursary::detail {

/// How a restricted solve ended: its optimal basis left as the LP's warm start; or the LP left as
/// it was (too few columns left out to pay, or the restriction not solved); or ended by the
/// control.
enum class Restricted { solved, unsolved, ended };

/// Whether the LP has enough columns, and enough per row, for a restricted master to pay.
bool worth_restricting(const OsiClpSolverInterface& lp, const SearchSettings& settings);

/// The LP over every row and the given columns (ascending), silenced and watched.
std::unique_ptr<OsiClpSolverInterface> restriction_of(OsiClpSolverInterface& lp,
                                                      const std::vector<int>& columns,
                                                      SearchControl& control);

/// From a restriction of the LP just solved (`part`: every row, the LP's `columns`, marked in
/// `in`): prices every column left out with its duals and brings in those of negative reduced
/// cost by the primal simplex until none is left (search.master_pricing_passes at most, each
/// counted in `passes` unless null; in the first pass also every column the values of `widen`,
/// empty or one per column, leave nonzero), then leaves the basis found, every column left out at
/// 0, as the LP's warm start. Unsolved when the restriction is not optimal.
Restricted price_in(OsiClpSolverInterface& lp, OsiClpSolverInterface& part, std::vector<char>& in,
                    std::vector<int>& columns, std::span<const double> widen,
                    SearchControl& control, int* passes);

/// Solves the LP over the columns the start (one value per column, keeping every row) does not
/// leave at 0, by primal simplex after presolve; prices every other column with its duals and
/// brings in those of negative reduced cost until none is left (after the first pass also those
/// the values of widen, empty or one per column, leave nonzero); and leaves the basis found as
/// the LP's warm start, optimal for the whole LP, so that a re-solve only has to confirm it.
Restricted solve_from_start(OsiClpSolverInterface& lp, const std::vector<double>& start,
                            std::span<const double> widen, SearchControl& control);

}  // namespace bursary::detail
