#pragma once

// What one pass found, as plain values that outlive its solver: everything after a solve (the
// levelling, the solution table, the result files, explanations) is a function of a Solution.

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "model/assignment.h"
#include "model/award.h"
#include "solver/mip_solver.h"
#include "solver/solve_parameters.h"

namespace bursary {

/// The size of a pass's programme and where its time went.
struct PassStatistics {
  double build_seconds = 0;  // checking the inputs and building the programme
  double solve_seconds = 0;  // the solve alone
  long long variables = 0;
  long long rows = 0;
  long long nonzeros = 0;
  std::size_t folded_students = 0;  // students folded into per-award counts (reduced form)
  std::size_t cuts = 0;             // per-student cuts and raised floors (reduced form)
  SolveStats search;                // what the solver's search did
};

/// The floors' stage of the feasibility pass (docs/model.md, "One result among equal optima"):
/// among the solutions as good as the one found, the one whose floors come nearest the basic
/// amounts.
struct FloorStage {
  /// Whether the stage was needed and searched; when not, the hand-out alone decided the floors.
  bool ran = false;
  /// Whether its search proved its floors the best (within 1e-9); when not, the floors are the
  /// best it found within its time.
  bool proven = false;
  /// The seconds it searched, and the stage that ended its search (as SolveStats::ended_by).
  double seconds = 0;
  std::string ended_by;
};

/// One pass's result. The award maps refer into the award list, which must outlive the
/// Solution; the values are copies.
struct Solution {
  /// The solve's status, unchanged; only OPTIMAL counts as success.
  MPSolver::ResultStatus status = MPSolver::NOT_SOLVED;
  /// The objective of the solution found, the sum of the distances; NaN when none was found.
  double objective = std::numeric_limits<double>::quiet_NaN();
  /// The best bound the solver proved; NaN before a solve.
  double best_bound = std::numeric_limits<double>::quiet_NaN();
  /// The bound of the root relaxation; NaN when unknown.
  double lp_bound = std::numeric_limits<double>::quiet_NaN();

  std::size_t num_students = 0;
  /// The awards that took part, in map order: discrete awards, then pools.
  AwardMap name_to_discrete_prize;
  AwardMap name_to_pool;
  /// What each student receives from each award (all zeros when no solution was found).
  Assignment assignment;

  /// The programme that was built: the form asked for, or plain after the fallback.
  ProgrammeForm form = ProgrammeForm::plain;
  PassStatistics statistics;
  /// The floors' stage, when the pass was asked to decide floors.
  FloorStage floor_stage;

  /// Whether the solve found a solution (OPTIMAL or FEASIBLE), so that the values mean one.
  bool has_solution() const noexcept {
    return status == MPSolver::OPTIMAL || status == MPSolver::FEASIBLE;
  }
};

}  // namespace bursary
