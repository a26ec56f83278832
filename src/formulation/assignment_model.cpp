#include "formulation/assignment_model.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "base/errors.h"
#include "formulation/main_pass_ties.h"

namespace bursary {

namespace {

std::string student_text(std::size_t index) {
  return "student " + std::to_string(index + 1) + " (0-based index " + std::to_string(index) + ")";
}

// Every per-student vector must cover every student; entries beyond are never read.
template <typename Entries>
void require_entries(const Entries& values, std::size_t num_students, const std::string& what) {
  if (values.size() < num_students) {
    throw ValueError(what + " has " + std::to_string(values.size()) + " entries for " +
                     std::to_string(num_students) + " students");
  }
}

}  // namespace

// ---- AwardAssignmentModel ---------------------------------------------------------------

AwardAssignmentModel::AwardAssignmentModel(std::size_t students,
                                           const std::vector<Award>& award_list,
                                           const std::vector<double>& targets,
                                           const std::vector<double>* floor_values,
                                           ProgrammeForm form)
    : num_students(students),
      awards(award_list),
      floors(floor_values),
      target_vector(targets),
      requested_form(form) {}

void AwardAssignmentModel::create_award_mappings() {
  for (const Award& award : awards) {
    if (award.is_discrete) name_to_discrete_prize.insert(award);
  }
  for (const Award& award : awards) {
    if (!award.is_discrete) name_to_pool.insert(award);
  }
}

void AwardAssignmentModel::create_model() {
  const std::string solver_id = "CBC";
  model = MPSolver::CreateSolver(solver_id);
  if (!model) throw SolverError("No solver can be created for id \"" + solver_id + "\"");
  require_entries(target_vector, num_students, "The target vector");
  if (floors != nullptr) require_entries(*floors, num_students, "The floor vector");
  for (const AwardMap* map : {&name_to_discrete_prize, &name_to_pool}) {
    for (const auto& [award_name, award] : *map) {
      require_entries(award->candidates_bin, num_students,
                      "The eligibility vector of award \"" + award_name + "\"");
    }
  }
  programme = make_programme(requested_form, {.num_students = num_students,
                                              .discrete = name_to_discrete_prize,
                                              .pools = name_to_pool,
                                              .targets = target_vector,
                                              .floors = floors,
                                              .groups = floor_groups});
  programme->add_variables(*model);
}

void AwardAssignmentModel::add_constraints() {
  assert(model != nullptr && programme != nullptr);
  programme->add_award_rows(*model);
}

SearchStrategy search_strategy(ProgrammeForm built) {
  return built == ProgrammeForm::reduced ? SearchStrategy::relaxation_first
                                         : SearchStrategy::cbc_default;
}

MPSolver::ResultStatus AwardAssignmentModel::optimize(const SolveParameters& parameters,
                                                      const std::string& mps_path) {
  assert(model != nullptr && programme != nullptr);
  programme->add_student_rows(*model);
  if (!mps_path.empty()) model->WriteModel(mps_path);
  // The pass picks the search for the programme it built, whatever the form asked for.
  SolveParameters solve_with = parameters;
  solve_with.strategy = search_strategy(programme->form());
  status_ = model->Solve(solve_with);
  return status_;
}

namespace {

// Each student's total in an assignment, awards added up in map order.
std::vector<double> totals_of(const Assignment& assignment, const AwardMap& discrete,
                              std::size_t num_students) {
  std::vector<double> totals(num_students, 0.0);
  for (std::size_t d = 0; d < assignment.portions.size(); ++d)
    for (std::size_t i = 0; i < num_students; ++i)
      totals[i] += assignment.portions[d][i] * discrete.at(d).granularity;
  for (const auto& amounts : assignment.amounts)
    for (std::size_t i = 0; i < num_students; ++i) totals[i] += amounts[i];
  return totals;
}

}  // namespace

// The second stage: docs/model.md, "One result among equal optima".
void AwardAssignmentModel::decide_floors(const FloorGroups& groups,
                                         const SolveParameters& parameters, double seconds,
                                         long long nodes) {
  assert(model != nullptr && programme != nullptr && status_ == MPSolver::OPTIMAL);
  MPSolver& solver = *model;
  FirstStage first{solver.Objective().Value(),
                   solver.Objective().BestBound(),
                   solver.lp_relaxation_bound(),
                   solver.wall_time(),
                   solver.stats(),
                   programme->read(solver)};
  const std::vector<double> first_floors =
      group_floors(groups, totals_of(first.assignment, name_to_discrete_prize, num_students));
  std::vector<double> values;
  values.reserve(solver.variables().size());
  for (const MPVariable& variable : solver.variables()) values.push_back(variable.solution_value());
  const std::vector<FloorLevel> levels = programme->add_floor_stage(solver, groups, first_floors);
  first_ = std::move(first);
  if (levels.empty()) return;

  // The first stage's objective becomes a row that holds it where it was; the levels, weighed by
  // their groups, become the objective.
  MPObjective* objective = solver.MutableObjective();
  MPConstraint* held = solver.MakeRowConstraint(
      -MPSolver::infinity(), held_objective_limit(first_->objective) - objective->offset());
  for (std::size_t j = 0; j < values.size(); ++j) {
    const MPVariable* variable = &solver.variables()[j];
    const double cost = objective->GetCoefficient(variable);
    if (cost == 0) continue;
    held->SetCoefficient(variable, cost);
    objective->SetCoefficient(variable, 0);
  }
  objective->SetOffset(0);
  objective->SetMinimization();
  values.resize(solver.variables().size(), 0.0);
  for (const FloorLevel& level : levels) {
    objective->SetCoefficient(level.variable, -floor_weight(groups, level.group));
    values[static_cast<std::size_t>(level.variable->index())] = level.start;
  }
  solver.SetHint(std::move(values));
  SolveParameters second = parameters;
  second.strategy = search_strategy(programme->form());
  second.relative_gap = 1e-9;
  second.time_limit_seconds = std::min(parameters.time_limit_seconds, seconds);
  // The budget is counted (rounds, nodes), not timed, so that the stage ends at the same place
  // on every machine: its root LP and proposals, no nearby search, and branch and cut only for
  // `nodes` nodes (none by default: measured, its root alone took 20 s on a programme of 1,200
  // columns whose first stage took 0.01 s). Without branch and cut, the rounds that strengthen
  // the relaxation are left out too: measured, they never proved a floor nor found a better one,
  // and took up to 3 s (docs/model.md, "One result among equal optima").
  second.node_limit = nodes;
  second.search.nearby_nodes = 0;
  // Its root LP starts from the first stage's optimal basis, which the held objective keeps
  // feasible (measured: half the iterations and time on campus M 5).
  second.from_kept_basis = true;
  if (nodes == 0) {
    second.search.separation_rounds = 0;
    second.search.cut_rounds = 0;
  }
  const MPSolver::ResultStatus status = solver.Solve(second);
  floor_stage_.ran = true;
  floor_stage_.proven = status == MPSolver::OPTIMAL;
  floor_stage_.seconds = solver.wall_time();
  floor_stage_.ended_by = solver.stats().ended_by;
  if (status == MPSolver::OPTIMAL || status == MPSolver::FEASIBLE)
    first_->assignment = programme->read(solver);
}

Solution AwardAssignmentModel::solution() const {
  assert(model != nullptr && programme != nullptr);
  Solution solution;
  solution.status = status_;
  solution.num_students = num_students;
  solution.name_to_discrete_prize = name_to_discrete_prize;
  solution.name_to_pool = name_to_pool;
  solution.form = programme->form();
  const MPSolver& solver = *model;
  PassStatistics& statistics = solution.statistics;
  if (first_) {
    // The floors' stage ran after the solve: the pass reports its first stage, and the
    // solution the floors' stage settled on.
    solution.objective = first_->objective;
    solution.best_bound = first_->best_bound;
    solution.lp_bound = first_->lp_bound;
    solution.assignment = first_->assignment;
    solution.floor_stage = floor_stage_;
    statistics.solve_seconds = first_->seconds;
    statistics.search = first_->stats;
  } else {
    if (solution.has_solution()) {
      solution.objective = solver.Objective().Value();
      solution.best_bound = solver.Objective().BestBound();
    }
    solution.lp_bound = solver.lp_relaxation_bound();
    solution.assignment = programme->read(solver);
    statistics.solve_seconds = solver.wall_time();
    statistics.search = solver.stats();
  }
  statistics.variables = solver.NumVariables();
  statistics.rows = solver.NumConstraints();
  statistics.nonzeros = static_cast<long long>(solver.NumNonZeros());
  statistics.folded_students = programme->folded_students();
  statistics.cuts = programme->cut_count();
  return solution;
}

// ---- backend_call -----------------------------------------------------------------------

namespace {

// The solver takes no value that is not a number: such values are reported by where they
// come from, before anything is built.
void check_targets_and_floors(std::size_t num_students, const std::vector<double>& target_vector,
                              const std::vector<double>* floors) {
  require_entries(target_vector, num_students, "The target vector");
  const bool feasibility_pass = floors == nullptr;
  for (std::size_t i = 0; i < num_students; ++i) {
    if (!std::isfinite(target_vector[i])) {
      throw ValueError(
          "The target of " + student_text(i) + " is " + number_text(target_vector[i]) +
          ", not a finite number; " +
          (feasibility_pass
               ? "the feasibility pass aims at the basic amounts, and a blank \"amount\" cell in "
                 "the basic-amount policy is the usual cause"
               : "a blank \"Adjusted Excess\" cell in the student file (when no student has "
                 "need) or a blank \"total\" or \"holdback\" cell in the award policy is the "
                 "usual cause"));
    }
  }
  if (feasibility_pass) return;
  require_entries(*floors, num_students, "The floor vector");
  for (std::size_t i = 0; i < num_students; ++i) {
    if (!std::isfinite((*floors)[i])) {
      throw ValueError("The floor of " + student_text(i) + " is " + number_text((*floors)[i]) +
                       ", not a finite number; the floors come from the totals of the "
                       "feasibility pass");
    }
  }
}

// Infinity stands for "no limit"; only a value that is not a number is refused.
void check_award(const Award& award, std::size_t num_students) {
  require_entries(award.candidates_bin, num_students,
                  "The eligibility vector of award \"" + award.name + "\"");
  const std::string which = "Award \"" + award.name + "\"";
  if (std::isnan(award.available)) {
    throw ValueError(which + " has no number as its available money (total " +
                     number_text(award.total) + " minus holdback " + number_text(award.holdback) +
                     "); a blank \"holdback\" or \"total\" cell in the award policy is the "
                     "usual cause");
  }
  if (std::isnan(award.cap)) {
    throw ValueError(which +
                     " has no number as its cap; a blank \"cap\" cell in the award "
                     "policy is the usual cause");
  }
  if (std::isnan(award.granularity)) {
    throw ValueError(which +
                     " has no number as its portion size; a blank \"granularity\" cell "
                     "in the award policy is the usual cause");
  }
}

}  // namespace

Solution backend_call(std::size_t num_students, const std::vector<Award>& awards,
                      const std::vector<double>& target_vector, const std::vector<double>* floors,
                      const PassOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  check_targets_and_floors(num_students, target_vector, floors);
  AwardAssignmentModel assignment_model(num_students, awards, target_vector, floors, options.form);
  assignment_model.floor_groups = options.floor_groups;
  assignment_model.create_award_mappings();
  for (const auto& entry : assignment_model.name_to_discrete_prize) {
    check_award(*entry.second, num_students);
  }
  for (const auto& entry : assignment_model.name_to_pool) check_award(*entry.second, num_students);
  assignment_model.create_model();
  assignment_model.add_constraints();
  // The floors' stage, where it runs, starts from the first stage's root LP basis.
  SolveParameters first_stage = options.parameters;
  first_stage.keep_root_basis = options.floor_groups != nullptr;
  const MPSolver::ResultStatus status = assignment_model.optimize(first_stage, options.mps_path);
  if (status == MPSolver::OPTIMAL && options.floor_groups != nullptr) {
    const double seconds = std::isnan(options.floor_stage_seconds)
                               ? std::numeric_limits<double>::infinity()
                               : options.floor_stage_seconds;
    assignment_model.decide_floors(*options.floor_groups, options.parameters, seconds,
                                   options.floor_stage_nodes);
  }
  // The model itself is released here: everything after the solve reads the Solution.
  Solution solution = assignment_model.solution();
  // Who among interchangeable students holds which allocation follows the file, not the search
  // (docs/model.md, "One result among equal optima"); the feasibility pass's floors are decided
  // by their own rule.
  if (floors != nullptr && solution.has_solution()) {
    deal_interchangeable(solution.assignment, num_students, awards, solution.name_to_discrete_prize,
                         solution.name_to_pool, target_vector, floors);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  solution.statistics.build_seconds = seconds - solution.statistics.solve_seconds;
  return solution;
}

}  // namespace bursary
