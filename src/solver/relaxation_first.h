#pragma once

// The relaxation-first search: the stages that solve these programmes without branching as a
// rule, and branch and cut over the strengthened programme only when they leave a gap.

#include <vector>

#include "programme.h"
#include "search_control.h"
#include "solver/mip_solver.h"

namespace bursary::detail {

/// Solves the network relaxation first (when given and the parameters ask for it) and proposes
/// solutions from it, ending when one meets its bound; then solves the relaxation, strengthens it
/// with the separator's cuts (when given), looks for a solution among the hint (when complete), the
/// proposer's candidates (when given) and near the relaxation, strengthens it with rounds of CBC's
/// cuts and looks again; as soon as a solution meets the relaxation's bound within the relative
/// gap, that solution is the answer. Otherwise branch and cut over the whole strengthened programme
/// from the best solution, without CBC's preprocessing, probing or heuristics. Fills the outcome
/// and sets the stage that ended the search on every return.
MPSolver::ResultStatus solve_relaxation_first(const Programme& programme,
                                              const std::vector<double>& hint,
                                              const CutSeparator& separator,
                                              const SolutionProposer& proposer,
                                              const NetworkRelaxation& network,
                                              SearchControl& control, Outcome& outcome);

}  // namespace bursary::detail
