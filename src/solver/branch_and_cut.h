#pragma once

// The last stage of the relaxation-first search: branch and cut over the programme as built,
// through CBC's own driver, from the best solution so far as its cutoff.

#include <memory>

#include <CbcModel.hpp>
#include <CbcSolver.hpp>

#include "programme.h"
#include "search_control.h"

namespace bursary::detail {

/// A fresh model of the programme as built (none of the cuts the earlier stages added), with its
/// driver's settings, silenced and watched for the stop and the time limit.
struct FreshBranchModel {
  std::unique_ptr<CbcModel> model;
  CbcSolverUsefulData settings;
};
FreshBranchModel fresh_branch_model(const Programme& programme, SearchControl& control);

/// Runs branch and cut on the model through CBC's driver with the search's cut generators
/// (Gomory, mixed-integer rounding, two-step MIR where they move the bound) and its coefficient
/// and fractional diving, no preprocessing and no other heuristic, looking only for solutions
/// below the cutoff. The driver's root restart after reduced-cost fixing is what closes the
/// gaps here (docs/model.md, "Branch and cut"). Throws CoinError as CBC does.
void run_branch_driver(FreshBranchModel& fresh, SearchControl& control, double cutoff,
                       double allowed_gap);

}  // namespace bursary::detail
