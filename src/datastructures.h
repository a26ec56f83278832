#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mip_solver.h"
#include "reduced_model.h"
#include "table.h"

namespace bursary {

/// One award of the award policy: a discrete award (portions of `granularity`, at most one per
/// student) or a pool (freely divisible, at most `cap` per student). Never changed once built.
class Award {
 public:
  /// Validates and builds the record. Throws ValidationError with the message of the first
  /// rule that does not hold, or ArithmeticError when a discrete award's portion count cannot be
  /// formed (the quotient available / granularity is not finite).
  Award(std::string name, std::vector<double> candidates, double total, bool is_discrete,
        double granularity = 0, double holdback = 0, double cap = 0);

  double total;
  std::string name;
  bool is_discrete;
  double granularity;
  std::vector<double> candidates_bin;
  std::vector<std::size_t> candidates;
  std::size_t number_of_candidates;
  double available;
  double cap;
  double holdback;
  /// Portions of a discrete award: ceil(available / granularity), at most number_of_candidates;
  /// 0 for a pool. A count below the range of long long is held as its lowest value.
  long long partition;
};

/// Insertion-ordered map from award name to award: a repeated name keeps the place of its first
/// occurrence and holds the last award of that name.
class AwardMap {
 public:
  /// Inserts or replaces in place; the map refers to the award, which must outlive it.
  void insert(const Award& award);
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  /// Position of a name, or npos.
  std::size_t find(const std::string& name) const;
  const Award& at(std::size_t position) const { return *entries_[position].second; }
  const std::string& name_at(std::size_t position) const { return entries_[position].first; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  std::vector<std::pair<std::string, const Award*>> entries_;
  std::unordered_map<std::string, std::size_t> position_of_;
};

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
  /// than num_students entries.
  MPSolver::ResultStatus optimize();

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

/// Builds the model of one pass, solves it and returns the status unchanged with the model.
/// Throws ValueError (naming the student or award and the value) when a target, a floor or an
/// award's available, cap or granularity is not a number, and SolverError when no solver can be
/// created.
std::pair<MPSolver::ResultStatus, std::unique_ptr<AwardAssignmentModel>> backend_call(
    const Table& student_info, const std::vector<Award>& awards,
    const std::vector<double>& target_vector, const std::vector<double>* basic_amounts = nullptr,
    ProgrammeForm form = ProgrammeForm::reduced);
/// The same for a number of students without a student table.
std::pair<MPSolver::ResultStatus, std::unique_ptr<AwardAssignmentModel>> backend_call(
    std::size_t num_students, const std::vector<Award>& awards,
    const std::vector<double>& target_vector, const std::vector<double>* basic_amounts = nullptr,
    ProgrammeForm form = ProgrammeForm::reduced);

}  // namespace bursary
