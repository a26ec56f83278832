/*
 * Builds a mixed-integer programme that hands discrete award portions and pool money to students
 * so that the summed distance between student totals and targets is smallest, then solves it
 * through MPSolver. backend_call checks the numbers and runs the steps in their required order:
 * create_award_mappings, create_model, add_constraints, optimize. The position of an award in its
 * map is the first index of its variables, the student the second. create_model may hand the work
 * to a ReducedProgramme; once that pointer is set, the later steps and the value getters forward
 * to it instead of using the plain variables.
 */
#include "model/assignment_model.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "base/errors.h"

namespace bursary {

namespace {

// Gives both counts, as a spreadsheet reader counts from 1 and the vectors from 0: index 4 becomes
// "student 5 (0-based index 4)".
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

// Forms solver names in one reused buffer, so that naming costs no allocation per variable.
class VariableNamer {
 public:
  /// prefix followed by the student index in decimal ("d_3").
  const std::string& operator()(std::string_view prefix, std::size_t student) {
    // Overwrites the previous name, so a returned reference is good only until the next call on
    // the same namer.
    name_.assign(prefix);
    // A 64-bit index has at most 20 decimal digits, so to_chars cannot run out of room and its
    // error code needs no test. It writes no terminator, which is why the append takes the length
    // from result.ptr.
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, student);
    name_.append(digits, result.ptr);
    return name_;
  }
  /// prefix, the student index, "_" and the award name ("pool_assignments_3_Fund").
  const std::string& operator()(std::string_view prefix, std::size_t student,
                                std::string_view award_name) {
    (*this)(prefix, student);
    name_ += '_';
    name_ += award_name;
    return name_;
  }

 private:
  std::string name_;
};

}  // namespace

// ---- AwardAssignmentModel ---------------------------------------------------------------

AwardAssignmentModel::AwardAssignmentModel(const Table& student_info,
                                           const std::vector<Award>& award_list,
                                           const std::vector<double>& targets,
                                           const std::vector<double>* floors,
                                           ProgrammeForm programme_form)
    : AwardAssignmentModel(student_info.row_count(), award_list, targets, floors, programme_form) {}

// Only stores its inputs; the checks and the maps come later. The floors are held by pointer, so
// the caller's vector must outlive optimize; null means that no student has a floor.
AwardAssignmentModel::AwardAssignmentModel(std::size_t student_count,
                                           const std::vector<Award>& award_list,
                                           const std::vector<double>& targets,
                                           const std::vector<double>* floors,
                                           ProgrammeForm programme_form)
    : num_students(student_count),
      awards(award_list),
      basic_amounts(floors),
      target_vector(targets),
      form(programme_form) {}

// Must run before create_model, which sizes the variable columns by these maps. The maps keep
// addresses of the elements of awards, so that vector must not be resized afterwards. Within one
// map a repeated name keeps its first position but points to the later award: discrete awards A,
// B, A give two positions, with the third award at position 0. A discrete award and a pool may
// share a name, since they go to different maps.
void AwardAssignmentModel::create_award_mappings() {
  for (const Award& award : awards) {
    if (award.is_discrete) name_to_discrete_prize.insert(award);
  }
  for (const Award& award : awards) {
    if (!award.is_discrete) name_to_pool.insert(award);
  }
}

// Creates the solver and the award variables, and settles which form is used. The distance
// variables of the plain form are added only in optimize.
void AwardAssignmentModel::create_model() {
  const std::string solver_id = "CBC";
  model = MPSolver::CreateSolver(solver_id);
  if (!model) throw SolverError("No solver can be created for id \"" + solver_id + "\"");
  if (form == ProgrammeForm::reduced) {
    // The lengths are checked before reduced_form_applies and ReducedProgramme are given these
    // vectors together with num_students.
    require_entries(target_vector, num_students, "The target vector");
    if (basic_amounts != nullptr) require_entries(*basic_amounts, num_students, "The floor vector");
    for (const AwardMap* map : {&name_to_discrete_prize, &name_to_pool})
      for (const auto& entry : *map)
        require_entries(entry.second->candidates_bin, num_students,
                        "The eligibility vector of award \"" + entry.first + "\"");
    // Why the reduced form keeps the optimum: docs/model.md, "The reduced programme".
    if (reduced_form_applies(num_students, name_to_discrete_prize, name_to_pool, target_vector,
                             basic_amounts)) {
      reduced = std::make_unique<ReducedProgramme>(num_students, name_to_discrete_prize,
                                                   name_to_pool, target_vector, basic_amounts);
      reduced->create_variables(*model);
      return;
    }
    // Records the fallback, so that pass_parameters later picks the strategy of the plain form
    // when the caller gives no parameters.
    form = ProgrammeForm::plain;
  }

  // The plain programme, row by row: docs/model.md, "The plain programme".
  VariableNamer namer;
  discrete_assignments.assign(name_to_discrete_prize.size(), {});
  for (std::size_t d = 0; d < name_to_discrete_prize.size(); ++d) {
    const std::string& award_name = name_to_discrete_prize.name_at(d);
    std::vector<const MPVariable*>& column = discrete_assignments[d];
    column.reserve(num_students);
    for (std::size_t i = 0; i < num_students; ++i) {
      // The variable is 1 when the student gets a portion of this award, so one student can
      // receive at most one portion of it.
      column.push_back(model->MakeBoolVar(namer("discrete_assignments_", i, award_name)));
    }
  }
  pool_assignments.assign(name_to_pool.size(), {});
  for (std::size_t p = 0; p < name_to_pool.size(); ++p) {
    const Award& pool = name_to_pool.at(p);
    std::vector<const MPVariable*>& column = pool_assignments[p];
    column.reserve(num_students);
    for (std::size_t i = 0; i < num_students; ++i) {
      // The variable is an amount of money, not a share. Its upper bound is the cap alone;
      // eligibility is imposed by a row in add_constraints.
      column.push_back(model->MakeNumVar(0.0, pool.cap, namer("pool_assignments_", i, pool.name)));
    }
  }
}

// Needs the variables of create_model and must precede optimize. The rows here concern one award
// at a time; those that tie awards together per student follow in optimize.
void AwardAssignmentModel::add_constraints() {
  assert(model != nullptr);
  if (reduced) return reduced->add_award_rows(*model);
  const double infinity = MPSolver::infinity();
  for (std::size_t d = 0; d < name_to_discrete_prize.size(); ++d) {
    const Award& award = name_to_discrete_prize.at(d);
    require_entries(award.candidates_bin, num_students,
                    "The eligibility vector of award \"" + award.name + "\"");
    const std::vector<const MPVariable*>& x = discrete_assignments[d];
    for (std::size_t i = 0; i < num_students; ++i) {
      // The eligibility entry itself is the upper limit: 0 forces the variable to 0, while 1
      // leaves both values open.
      MPConstraint* eligibility = model->MakeRowConstraint(-infinity, award.candidates_bin[i]);
      eligibility->SetCoefficient(x[i], 1.0);
    }
    // Equal bounds make the count exact: with a partition of 3, exactly three students get a
    // portion, even if that moves totals away from targets. A negative partition makes the
    // programme infeasible, as a sum of Boolean variables cannot fall below 0.
    const double portions = static_cast<double>(award.partition);
    MPConstraint* count = model->MakeRowConstraint(portions, portions);
    for (std::size_t i = 0; i < num_students; ++i) count->SetCoefficient(x[i], 1.0);
  }
  for (std::size_t p = 0; p < name_to_pool.size(); ++p) {
    const Award& pool = name_to_pool.at(p);
    require_entries(pool.candidates_bin, num_students,
                    "The eligibility vector of award \"" + pool.name + "\"");
    const std::vector<const MPVariable*>& y = pool_assignments[p];
    for (std::size_t i = 0; i < num_students; ++i) {
      const double eligible = pool.candidates_bin[i];
      // An ineligible student gets nothing, also from a pool without limit (inf * 0 is NaN).
      const double bound = eligible == 0 ? 0.0 : pool.cap * eligible;
      MPConstraint* eligibility = model->MakeRowConstraint(-infinity, bound);
      eligibility->SetCoefficient(y[i], 1.0);
    }
    // Only an upper limit, so a pool may keep money that would bring no student closer to the
    // target.
    MPConstraint* pool_total = model->MakeRowConstraint(-infinity, pool.available);
    for (std::size_t i = 0; i < num_students; ++i) pool_total->SetCoefficient(y[i], 1.0);
  }
}

// Supplies the search strategy when optimize gets no parameters of its own.
SolveParameters pass_parameters(ProgrammeForm form) {
  SolveParameters parameters;
  parameters.strategy = form == ProgrammeForm::reduced ? SearchStrategy::relaxation_first
                                                       : SearchStrategy::cbc_default;
  return parameters;
}

// Adds the per-student part and solves. Call it once per model: a second call would add another
// set of rows to the same solver.
MPSolver::ResultStatus AwardAssignmentModel::optimize(const SolveParameters* parameters) {
  assert(model != nullptr);
  const SolveParameters solve_with = parameters != nullptr ? *parameters : pass_parameters(form);
  if (reduced) {
    reduced->add_student_rows(*model);
    const MPSolver::ResultStatus status = model->Solve(solve_with);
    // The solution is read only when the status says there is one; after any other status the
    // reduced programme is left unread.
    if (status == MPSolver::OPTIMAL || status == MPSolver::FEASIBLE) reduced->read_solution();
    return status;
  }
  // In the plain form create_model may not have checked these lengths, and the loops below index
  // both vectors up to num_students.
  require_entries(target_vector, num_students, "The target vector");
  if (basic_amounts != nullptr) require_entries(*basic_amounts, num_students, "The floor vector");
  const double infinity = MPSolver::infinity();

  VariableNamer namer;
  distances.clear();
  distances.reserve(num_students);
  for (std::size_t i = 0; i < num_students; ++i) {
    distances.push_back(model->MakeNumVar(0.0, infinity, namer("d_", i)));
  }

  const std::size_t num_discrete = name_to_discrete_prize.size();
  const std::size_t num_pools = name_to_pool.size();
  // Adds the student total T_i, each term times sign, to a row.
  auto add_total = [&](MPConstraint* row, std::size_t i, double sign) {
    // A discrete variable counts portions and is weighted by the portion size, whereas a pool
    // variable is already money and takes only the sign. With a portion of 500 taken and 200 from
    // a pool, T_i is 700.
    for (std::size_t d = 0; d < num_discrete; ++d) {
      row->SetCoefficient(discrete_assignments[d][i],
                          sign * name_to_discrete_prize.at(d).granularity);
    }
    for (std::size_t p = 0; p < num_pools; ++p) row->SetCoefficient(pool_assignments[p][i], sign);
  };
  // Two rows express the absolute value |T_i - t_i|, which is not linear. With target 1000 and
  // total 700 the first asks for D_i >= -300 and the second for D_i >= 300, so the smallest
  // allowed D_i is 300.
  for (std::size_t i = 0; i < num_students; ++i) {
    const double target = target_vector[i];
    // The variables are moved to the left side, giving D_i - T_i >= -t_i; hence the negated target
    // and the sign -1.
    MPConstraint* above = model->MakeRowConstraint(-target, infinity);  // D_i >= T_i - t_i
    above->SetCoefficient(distances[i], 1.0);
    add_total(above, i, -1.0);
    MPConstraint* below = model->MakeRowConstraint(target, infinity);  // D_i >= t_i - T_i
    below->SetCoefficient(distances[i], 1.0);
    add_total(below, i, 1.0);
    if (basic_amounts != nullptr) {
      // A floor is a hard limit, unlike the target: if one student's floor cannot be reached, the
      // whole programme is infeasible.
      MPConstraint* floor = model->MakeRowConstraint((*basic_amounts)[i], infinity);  // T_i >= f_i
      add_total(floor, i, 1.0);
    }
  }

  // Minimising is what pulls each D_i down to the actual distance, since the rows bound it only
  // from below. Without a proof of optimality a D_i may lie above it.
  MPObjective* objective = model->MutableObjective();
  for (const MPVariable* distance : distances) objective->SetCoefficient(distance, 1.0);
  objective->SetMinimization();
  return model->Solve(solve_with);
}

// In the plain form this is the portion variable, not money; multiply it by the award's
// granularity for the amount. The position is the one in name_to_discrete_prize.
double AwardAssignmentModel::discrete_value(std::size_t position, std::size_t student) const {
  if (reduced) return reduced->discrete_value(position, student);
  assert(position < discrete_assignments.size() && student < num_students);
  const std::vector<const MPVariable*>& column = discrete_assignments[position];
  const MPVariable* variable = student < column.size() ? column[student] : nullptr;
  return variable != nullptr ? variable->solution_value() : 0.0;
}

// In the plain form the result is the amount of money itself, and the position counts within
// name_to_pool, separately from the discrete awards.
double AwardAssignmentModel::pool_value(std::size_t position, std::size_t student) const {
  if (reduced) return reduced->pool_value(position, student);
  assert(position < pool_assignments.size() && student < num_students);
  const std::vector<const MPVariable*>& column = pool_assignments[position];
  const MPVariable* variable = student < column.size() ? column[student] : nullptr;
  return variable != nullptr ? variable->solution_value() : 0.0;
}

double AwardAssignmentModel::distance_value(std::size_t student) const {
  if (reduced) return reduced->distance_value(student);
  assert(student < num_students);
  // The distances are created in optimize, so before that call the plain form answers 0.
  return student < distances.size() ? distances[student]->solution_value() : 0.0;
}

// ---- backend_call -----------------------------------------------------------------------

namespace {

// The solver takes no value that is not a number: such values are reported by where they
// come from, before anything is built.
void check_targets_and_floors(std::size_t num_students, const std::vector<double>& target_vector,
                              const std::vector<double>* basic_amounts) {
  require_entries(target_vector, num_students, "The target vector");
  // A null floor vector marks the feasibility pass; the flag selects the likely cause named in the
  // message and ends the function before the floors are read.
  const bool feasibility_pass = basic_amounts == nullptr;
  for (std::size_t i = 0; i < num_students; ++i) {
    // Infinity is refused here as well as NaN, because a target enters its rows as a finite bound,
    // once with each sign.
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
  require_entries(*basic_amounts, num_students, "The floor vector");
  for (std::size_t i = 0; i < num_students; ++i) {
    if (!std::isfinite((*basic_amounts)[i])) {
      throw ValueError("The floor of " + student_text(i) + " is " +
                       number_text((*basic_amounts)[i]) +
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
  // Tested before the cap: Award uses the available money as cap when the given cap is 0, so a NaN
  // here would also show up there and be blamed on the wrong cell.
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

// Returns the model whatever the status, so the caller must check the status before relying on the
// values. Invalid input and a solver that cannot be created are reported by exceptions instead.
std::pair<MPSolver::ResultStatus, std::unique_ptr<AwardAssignmentModel>> backend_call(
    std::size_t num_students, const std::vector<Award>& awards,
    const std::vector<double>& target_vector, const std::vector<double>* basic_amounts,
    ProgrammeForm form, const SolveParameters* parameters) {
  check_targets_and_floors(num_students, target_vector, basic_amounts);
  auto assignment_model = std::make_unique<AwardAssignmentModel>(
      num_students, awards, target_vector, basic_amounts, form);
  // The maps are formed before the awards are checked, so an award replaced by a later one of the
  // same name and kind is not checked.
  assignment_model->create_award_mappings();
  for (const auto& entry : assignment_model->name_to_discrete_prize) {
    check_award(*entry.second, num_students);
  }
  for (const auto& entry : assignment_model->name_to_pool) check_award(*entry.second, num_students);
  assignment_model->create_model();
  assignment_model->add_constraints();
  const MPSolver::ResultStatus status = assignment_model->optimize(parameters);
  return {status, std::move(assignment_model)};
}

// Takes nothing from the table but its number of rows, which is the number of students.
std::pair<MPSolver::ResultStatus, std::unique_ptr<AwardAssignmentModel>> backend_call(
    const Table& student_info, const std::vector<Award>& awards,
    const std::vector<double>& target_vector, const std::vector<double>* basic_amounts,
    ProgrammeForm form, const SolveParameters* parameters) {
  return backend_call(student_info.row_count(), awards, target_vector, basic_amounts, form,
                      parameters);
}

}  // namespace bursary
