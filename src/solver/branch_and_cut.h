#pragma once

// The last stage of the relaxation-first search: branch and cut over the strengthened relaxation
// for a budget of nodes, then, while the gap is open, over the programme as built through CBC's
// own driver, from the best solution so far as its cutoff (docs/model.md, "Branch and cut").

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <CbcModel.hpp>
#include <CbcSolver.hpp>

#include "polish.h"
#include "programme.h"
#include "search_control.h"
#include "solver/mip_solver.h"

namespace bursary::detail {

// The best solution found so far, in CBC's minimised terms.
struct Incumbent {
  std::vector<double> values;
  double value = std::numeric_limits<double>::infinity();
  // The continuous part solved for its integers, when that is how it was found: its polish
  // then starts from it.
  std::unique_ptr<ContinuousPart> part;
  bool empty() const { return values.empty(); }
};

/// The ways the relaxation-first search ends, as its earlier stages end it: a candidate
/// considered as the best solution, the best solution proven by a stage, the search cut short.
struct SearchEnds {
  std::function<void(std::vector<double>)> consider;
  std::function<MPSolver::ResultStatus(const std::string&)> end_proven;
  std::function<MPSolver::ResultStatus()> end_cut_short;
};

/// The last stage: branch and cut from the best solution over the strengthened relaxation
/// (model, with every cut of the earlier stages), for the budget of nodes, then, while the gap
/// is open, through CBC's driver over the programme as built. bound is the earlier stages'
/// (minimised) bound and is raised by what the strengthened form proves. separated_rows is the
/// relaxation's row count after the separation rounds (negative: none ran); the driver's last
/// step goes on over those rows alone.
MPSolver::ResultStatus branch_and_cut(const Programme& programme, CbcModel& model, Incumbent& best,
                                      double& bound, const SearchEnds& ends, int separated_rows,
                                      SearchControl& control, Outcome& outcome);

/// A fresh model of the programme as built (none of the cuts the earlier stages added), with its
/// driver's settings, silenced and watched for the stop and the time limit.
struct FreshBranchModel {
  std::unique_ptr<CbcModel> model;
  CbcSolverUsefulData settings;
};
FreshBranchModel fresh_branch_model(const Programme& programme, SearchControl& control);
/// The same for another model or LP (with its integer columns marked), which it takes over.
FreshBranchModel driver_model(std::unique_ptr<CbcModel> model, SearchControl& control);
FreshBranchModel driver_model(std::unique_ptr<OsiSolverInterface> lp, SearchControl& control);

/// Runs branch and cut on the model through CBC's driver with the search's cut generators
/// (Gomory, mixed-integer rounding, two-step MIR where they move the bound) and its coefficient
/// and fractional diving, no preprocessing and no other heuristic, looking only for solutions
/// below the cutoff. CBC's restart (a search of its own over the columns reduced costs leave
/// free, after 50 and 100 nodes) is off: its proofs are not sound (docs/model.md, "The driver's
/// restart"). Throws CoinError as CBC does.
/// At most max_nodes nodes (negative: no limit).
void run_branch_driver(FreshBranchModel& fresh, SearchControl& control, double cutoff,
                       double allowed_gap, long long max_nodes);

/// Runs branch and cut over the strengthened relaxation (the loaded model with every cut of the
/// earlier stages) with the search's cut generators and diving, from the incumbent the caller
/// set, for at most max_nodes nodes (negative: no limit), without CBC's restart. Throws
/// CoinError as CBC does.
void run_strengthened_branch(CbcModel& model, SearchControl& control, long long max_nodes);

/// Whether the strengthened form stopped at its own node budget of the hybrid, with the gap
/// open and nodes of the search's node limit left: the fresh form then goes on.
bool stopped_at_budget(const CbcModel& model, SearchControl& control, long long budget);

}  // namespace bursary::detail
