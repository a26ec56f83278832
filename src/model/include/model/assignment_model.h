#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "io/table.h"
#include "model/award.h"
#include "model/reduced_programme.h"
#include "solver/mip_solver.h"

namespace bursary {

/// The mixed-integer programme of one pass: builds, solves once and keeps the solution.
class AwardAssignmentModel {
 public:
  /// Stores the inputs and builds nothing. `basic_amounts` (the floors) may be null; the caller
  /// keeps awards, targets and floors alive while the model lives. `form` picks the programme;
  /// the reduced one falls back to the plain one where it could not keep the same optimum.
  AwardAssignmentModel(const Table& student_info, const std::vector<Award>& awards,
                       const std::vector<double>& target_vector,
                       const std::vector<double>* basic_amounts = nullptr,
                       ProgrammeForm form = ProgrammeForm::reduced);
  AwardAssignmentModel(std::size_t num_students, const std::vector<Award>& awards,
                       const std::vector<double>& target_vector,
                       const std::vector<double>* basic_amounts = nullptr,
                       ProgrammeForm form = ProgrammeForm::reduced);

  /// Fills both award maps from the award list.
  void create_award_mappings();
  /// Creates the solver (CBC) and every assignment variable; throws SolverError when no solver
  /// can be created.
  void create_model();
  /// Adds the eligibility, portion-count and pool-total rows; throws ValueError when an
  /// eligibility vector has fewer than num_students entries.
  void add_constraints();
  /// Adds the distance variables, their rows, the floors and the objective; solves once and
  /// returns the status unchanged. Throws ValueError when the targets or the floors have fewer
  /// than num_students entries. Without parameters, solves as pass_parameters(form) says.
  MPSolver::ResultStatus optimize(const SolveParameters* parameters = nullptr);

  /// After optimize: the value of discrete award `position` (in map order) for student i, 1 for
  /// a portion handed out; 0 for a pair the programme has no variable for, or before a solve.
  /// Readers of the solution go through these accessors, never through the variable maps.
  double discrete_value(std::size_t position, std::size_t student) const;
  /// After optimize: the amount of pool `position` (in map order) for student i; 0 as above.
  double pool_value(std::size_t position, std::size_t student) const;
  /// After optimize: the distance D_i of student i from its target (0 before).
  double distance_value(std::size_t student) const;

  std::size_t num_students;
  const std::vector<Award>& awards;
  const std::vector<double>* basic_amounts;
  const std::vector<double>& target_vector;
  std::unique_ptr<MPSolver> model;
  AwardMap name_to_discrete_prize;
  AwardMap name_to_pool;
  /// x[d,i] for the d-th discrete award in map order: discrete_assignments[d][i].
  std::vector<std::vector<const MPVariable*>> discrete_assignments;
  /// y[p,i] for the p-th pool in map order: pool_assignments[p][i].
  std::vector<std::vector<const MPVariable*>> pool_assignments;
  /// D_i for student i, created by optimize.
  std::vector<const MPVariable*> distances;
  /// The programme built: the form asked for, or plain where the reduced form does not apply.
  ProgrammeForm form;
  /// The reduced programme when form is reduced (the variable maps then stay empty).
  std::unique_ptr<ReducedProgramme> reduced;
};

/// The parameters a pass solves a programme form with unless it says otherwise: the
/// relaxation-first search for the reduced programme (its cuts and starting solution are made
/// for that search), CBC's default strategy for the plain one; the default gap, no time limit.
SolveParameters pass_parameters(ProgrammeForm form);

/// Builds the model of one pass, solves it with the parameters (pass_parameters(form) when
/// null) and returns the status unchanged with the model.
/// Throws ValueError (naming the student or award and the value) when a target, a floor or an
/// award's available, cap or granularity is not a number, and SolverError when no solver can be
/// created.
std::pair<MPSolver::ResultStatus, std::unique_ptr<AwardAssignmentModel>> backend_call(
    const Table& student_info, const std::vector<Award>& awards,
    const std::vector<double>& target_vector, const std::vector<double>* basic_amounts = nullptr,
    ProgrammeForm form = ProgrammeForm::reduced, const SolveParameters* parameters = nullptr);
/// The same for a number of students without a student table.
std::pair<MPSolver::ResultStatus, std::unique_ptr<AwardAssignmentModel>> backend_call(
    std::size_t num_students, const std::vector<Award>& awards,
    const std::vector<double>& target_vector, const std::vector<double>* basic_amounts = nullptr,
    ProgrammeForm form = ProgrammeForm::reduced, const SolveParameters* parameters = nullptr);

}  // namespace bursary
