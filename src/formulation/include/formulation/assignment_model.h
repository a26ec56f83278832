#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formulation/programme.h"
#include "model/award.h"
#include "model/solution.h"
#include "solver/mip_solver.h"
#include "solver/solve_parameters.h"

namespace bursary {

/// The branch-and-cut nodes the floors' stage searches at most by default: none, so that the
/// stage costs little more than its LP stages (docs/model.md, "One result among equal optima").
inline constexpr long long kFloorStageNodes = 0;

/// How one pass builds and solves its programme.
struct PassOptions {
  /// The programme asked for; the reduced one falls back to the plain one where it could not
  /// keep the same optimum.
  ProgrammeForm form = ProgrammeForm::reduced;
  /// How the solve searches and when it stops; the pass sets the strategy itself, for the
  /// programme it builds (search_strategy).
  SolveParameters parameters = {};
  /// When not empty, the programme is written to this file in MPS format before the solve.
  std::string mps_path = {};
  /// The basic-amount groups whose floors the pass decides (the feasibility pass), or null: the
  /// pass then picks among its optimal solutions by the floors' rule (docs/model.md, "One result
  /// among equal optima").
  const FloorGroups* floor_groups = nullptr;
  /// Seconds the floors' stage may search besides its node budget; NaN: no limit of its own
  /// (never beyond the pass's time limit).
  double floor_stage_seconds = std::numeric_limits<double>::quiet_NaN();
  /// Branch-and-cut nodes the floors' stage may search: a budget that ends it at the same
  /// place on every machine, so that the same inputs give the same floors.
  long long floor_stage_nodes = kFloorStageNodes;
};

/// The mixed-integer programme of one pass. The steps run once each, in this order:
/// create_award_mappings, create_model, add_constraints, optimize; then solution() reads it.
class AwardAssignmentModel {
 public:
  /// Stores the inputs and builds nothing. `floors` may be null (the feasibility pass); the
  /// caller keeps awards, targets and floors alive while the model lives.
  AwardAssignmentModel(std::size_t num_students, const std::vector<Award>& awards,
                       const std::vector<double>& target_vector,
                       const std::vector<double>* floors = nullptr,
                       ProgrammeForm form = ProgrammeForm::reduced);

  /// Fills both award maps from the award list.
  void create_award_mappings();
  /// Creates the solver (CBC), picks the programme and creates its assignment variables. Throws
  /// SolverError when no solver can be created, and ValueError when the targets, the floors or
  /// an eligibility vector have fewer than num_students entries.
  void create_model();
  /// Adds the rows of the awards: eligibility, portion counts, pool totals.
  void add_constraints();
  /// Adds the distances, their rows, the floors and the objective; when mps_path is not empty,
  /// writes the programme there in MPS format (throws WriteError when it cannot); solves once
  /// with the parameters and returns the status unchanged.
  MPSolver::ResultStatus optimize(const SolveParameters& parameters = {},
                                  const std::string& mps_path = {});
  /// After an OPTIMAL optimize: searches the solutions at most as far from the targets for the
  /// floors of the rule over groups, within seconds and nodes; solution() then reads the solution
  /// it found (or the first one, when it found none).
  void decide_floors(const FloorGroups& groups, const SolveParameters& parameters, double seconds,
                     long long nodes);

  /// After optimize: what the solve found, as plain values (the statistics' build time is left
  /// to the caller, who knows where the build began).
  Solution solution() const;

  std::size_t num_students;
  const std::vector<Award>& awards;
  /// f_i: each student's total must reach its entry; null when the pass has no floors.
  const std::vector<double>* floors;
  /// t_i: what each student's total aims at.
  const std::vector<double>& target_vector;
  /// The form asked for.
  ProgrammeForm requested_form;
  /// The groups whose floors the pass decides, or null; set before create_model.
  const FloorGroups* floor_groups = nullptr;
  std::unique_ptr<MPSolver> model;
  AwardMap name_to_discrete_prize;
  AwardMap name_to_pool;
  /// The programme built, after create_model: the form asked for, or the plain one.
  std::unique_ptr<Programme> programme;

 private:
  MPSolver::ResultStatus status_ = MPSolver::NOT_SOLVED;
  /// Set by decide_floors: the first stage's figures and the assignment read.
  struct FirstStage {
    double objective = 0, best_bound = 0, lp_bound = 0, seconds = 0;
    SolveStats stats;
    Assignment assignment;
  };
  std::optional<FirstStage> first_;
  FloorStage floor_stage_;
};

/// The search a pass runs on a programme form: the relaxation-first search for the reduced
/// programme (its cuts and starting solution are made for that search), CBC's default strategy
/// for the plain one.
SearchStrategy search_strategy(ProgrammeForm built);

/// Builds the programme of one pass, solves it and returns what it found, the status unchanged.
/// Throws ValueError (naming the student or award and the value) when a target, a floor or an
/// award's available, cap or granularity is not a number, SolverError when no solver can be
/// created, and WriteError when the programme cannot be written to options.mps_path.
Solution backend_call(std::size_t num_students, const std::vector<Award>& awards,
                      const std::vector<double>& target_vector,
                      const std::vector<double>* floors = nullptr, const PassOptions& options = {});

}  // namespace bursary
