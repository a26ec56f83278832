#pragma once

// The root LP of a programme with many more columns than rows, solved from a start through a
// restricted master priced against the whole programme (docs/model.md, "Root LP").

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

/// Solves the LP over the columns the start (one value per column, keeping every row) does not
/// leave at 0, by primal simplex after presolve; prices every other column with its duals and
/// brings in those of negative reduced cost until none is left (after the first pass also those
/// the values of widen, empty or one per column, leave nonzero); and leaves the basis found as
/// the LP's warm start, optimal for the whole LP, so that a re-solve only has to confirm it.
Restricted solve_from_start(OsiClpSolverInterface& lp, const std::vector<double>& start,
                            std::span<const double> widen, SearchControl& control);

}  // namespace bursary::detail
