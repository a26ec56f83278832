#pragma once

// Rounds of CBC's own cut generators (Gomory, mixed-integer rounding, two-step MIR) on the
// relaxation, before any branching.

#include <functional>

#include <OsiSolverInterface.hpp>

#include "cbc_backend.h"
#include "search_control.h"

namespace bursary::detail {

/// Adds rounds of cuts and re-solves after each, until no generator finds a cut, the bound stops
/// moving, the rounds are used up or `proven` says a solution meets the bound; optimal then,
/// otherwise how the last re-solve ended. Counts the rounds.
LpResult run_cut_rounds(OsiSolverInterface& relaxation, SearchControl& control,
                        const std::function<bool()>& proven);

}  // namespace bursary::detail
