#include "formulation/assignment_model.h"

#include <cassert>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>

#include "base/errors.h"

namespace bursary {

namespace {

std::string student_text(std::size_t index) {
  return "student " + std::to_string(index + 1) + " (0-based index " + std::to_string(index) + ")";
}

// Every per-student vector must cover every student; entries beyond are never read.
void require_entries(const std::vector<double>& values, std::size_t num_students,
                     const std::string& what) {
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
                                              .floors = floors});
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

Solution AwardAssignmentModel::solution() const {
  assert(model != nullptr && programme != nullptr);
  Solution solution;
  solution.status = status_;
  solution.num_students = num_students;
  solution.name_to_discrete_prize = name_to_discrete_prize;
  solution.name_to_pool = name_to_pool;
  solution.form = programme->form();
  const MPSolver& solver = *model;
  if (solution.has_solution()) {
    solution.objective = solver.Objective().Value();
    solution.best_bound = solver.Objective().BestBound();
  }
  solution.lp_bound = solver.lp_relaxation_bound();
  solution.assignment = programme->read(solver);
  PassStatistics& statistics = solution.statistics;
  statistics.solve_seconds = solver.wall_time();
  statistics.variables = solver.NumVariables();
  statistics.rows = solver.NumConstraints();
  statistics.nonzeros = static_cast<long long>(solver.NumNonZeros());
  statistics.folded_students = programme->folded_students();
  statistics.cuts = programme->cut_count();
  statistics.search = solver.stats();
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
  assignment_model.create_award_mappings();
  for (const auto& entry : assignment_model.name_to_discrete_prize) {
    check_award(*entry.second, num_students);
  }
  for (const auto& entry : assignment_model.name_to_pool) check_award(*entry.second, num_students);
  assignment_model.create_model();
  assignment_model.add_constraints();
  assignment_model.optimize(options.parameters, options.mps_path);
  // The model itself is released here: everything after the solve reads the Solution.
  Solution solution = assignment_model.solution();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  solution.statistics.build_seconds = seconds - solution.statistics.solve_seconds;
  return solution;
}

}  // namespace bursary
