#pragma once

// Taking a solution found as the Solve's answer, with its continuous part re-solved against the
// programme itself.

#include <memory>
#include <vector>

#include <ClpSimplex.hpp>

#include "programme.h"
#include "restriction.h"
#include "search_control.h"

namespace bursary::detail {

/// The continuous part of a programme solved once (not tight) with its integer columns held at
/// `integers` (in column order): what a polish of a solution with those integers would solve
/// first, kept so that the polish needs only its tight pass.
struct ContinuousPart {
  std::vector<double> integers;
  Restriction restriction;
};

/// Solves a continuous part (its columns free, every integer held) from nothing by primal simplex
/// after presolve; with `sprint`, by CLP's sprint, primal simplex over part of the columns at a
/// time priced against the rest, where CLP finds that it pays (many more columns than rows).
/// True when optimal.
bool solve_from_scratch(ClpSimplex& clp, bool sprint);

/// Takes values (integers already whole) as the outcome's solution: first put on their bounds
/// where within tolerance when `snap`, then polished when `polished`, from `solved` when it holds
/// the values' integers, watched by `control` when given.
void adopt(const Programme& programme, std::vector<double> values, bool snap, bool polished,
           Outcome& outcome, std::unique_ptr<ContinuousPart> solved = nullptr,
           SearchControl* control = nullptr);

/// Replaces the continuous part of values (one per column) by the best one with every integer
/// column held at its value rounded: the rows of the programme as built that touch a continuous
/// column; when tight, solved once more without scaling and with a tight tolerance. False when
/// that programme has no optimum. When `kept` is given and the part is solved (not tight), the
/// solved part goes there (null when there is none). With a `control`, its LP is watched like
/// every other (and kept so): false, too, when the control ends the search.
bool solve_continuous(const Programme& programme, std::vector<double>& values, bool tight,
                      std::unique_ptr<ContinuousPart>* kept = nullptr,
                      SearchControl* control = nullptr);

/// Re-solves the continuous part of the outcome's solution with every integer column held at
/// its value, so that the continuous values are those of a vertex of the programme itself (not
/// of a programme with cuts added, nor CBC's postsolved approximation). Kept only when optimal,
/// no worse, and within every rule. A `solved` part for the solution's integers stands for the
/// first solve: the polish then only runs the tight pass from it, which gives the same values.
/// With a `control` its LPs are watched by the stop callback (not the time limit, which it turns
/// off: see SearchControl::heed_stop_only): a polish the callback ends (or that starts once it
/// has) leaves the solution as it was and marks the outcome unpolished.
void polish(const Programme& programme, Outcome& outcome,
            std::unique_ptr<ContinuousPart> solved = nullptr, SearchControl* control = nullptr);

}  // namespace bursary::detail
