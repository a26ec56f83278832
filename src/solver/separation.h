#pragma once

// Rounds of the cut separator the programme's builder gives: its rows are added to the
// relaxation for as long as it finds any that the relaxation's solution breaks.

#include <OsiSolverInterface.hpp>

#include "cbc_backend.h"
#include "search_control.h"
#include "solver/mip_solver.h"

namespace bursary::detail {

/// Runs the rounds and re-solves after each; optimal when the separator has nothing more (or
/// the rounds are used up), otherwise how the last re-solve ended. Counts the rounds.
LpResult run_separation(OsiSolverInterface& relaxation, const CutSeparator& separator,
                        SearchControl& control);

}  // namespace bursary::detail
