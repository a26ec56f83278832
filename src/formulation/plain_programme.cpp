#include "plain_programme.h"

#include <charconv>
#include <string>
#include <string_view>

namespace bursary {

namespace {

// Forms solver names in one reused buffer, so that naming costs no allocation per variable.
class VariableNamer {
 public:
  /// prefix followed by the student index in decimal ("d_3").
  const std::string& operator()(std::string_view prefix, std::size_t student) {
    name_.assign(prefix);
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

// The plain programme, row by row: docs/model.md, "The plain programme".
void PlainProgramme::add_variables(MPSolver& solver) {
  const std::size_t n = in_.num_students;
  VariableNamer namer;
  x_.assign(in_.discrete.size(), {});
  for (std::size_t d = 0; d < in_.discrete.size(); ++d) {
    const std::string& award_name = in_.discrete.name_at(d);
    x_[d].reserve(n);
    for (std::size_t i = 0; i < n; ++i)
      x_[d].push_back(solver.MakeBoolVar(namer("discrete_assignments_", i, award_name)));
  }
  y_.assign(in_.pools.size(), {});
  for (std::size_t p = 0; p < in_.pools.size(); ++p) {
    const Award& pool = in_.pools.at(p);
    y_[p].reserve(n);
    for (std::size_t i = 0; i < n; ++i)
      y_[p].push_back(solver.MakeNumVar(0.0, pool.cap, namer("pool_assignments_", i, pool.name)));
  }
}

void PlainProgramme::add_award_rows(MPSolver& solver) {
  const std::size_t n = in_.num_students;
  const double infinity = MPSolver::infinity();
  for (std::size_t d = 0; d < in_.discrete.size(); ++d) {
    const Award& award = in_.discrete.at(d);
    for (std::size_t i = 0; i < n; ++i) {
      MPConstraint* eligibility = solver.MakeRowConstraint(-infinity, award.candidates_bin[i]);
      eligibility->SetCoefficient(x_[d][i], 1.0);
    }
    const double portions = static_cast<double>(award.partition);
    MPConstraint* count = solver.MakeRowConstraint(portions, portions);
    for (std::size_t i = 0; i < n; ++i) count->SetCoefficient(x_[d][i], 1.0);
  }
  for (std::size_t p = 0; p < in_.pools.size(); ++p) {
    const Award& pool = in_.pools.at(p);
    for (std::size_t i = 0; i < n; ++i) {
      const double eligible = pool.candidates_bin[i];
      // An ineligible student gets nothing, also from a pool without limit (inf * 0 is NaN).
      const double bound = eligible == 0 ? 0.0 : pool.cap * eligible;
      MPConstraint* eligibility = solver.MakeRowConstraint(-infinity, bound);
      eligibility->SetCoefficient(y_[p][i], 1.0);
    }
    MPConstraint* pool_total = solver.MakeRowConstraint(-infinity, pool.available);
    for (std::size_t i = 0; i < n; ++i) pool_total->SetCoefficient(y_[p][i], 1.0);
  }
}

void PlainProgramme::add_student_rows(MPSolver& solver) {
  const std::size_t n = in_.num_students;
  const double infinity = MPSolver::infinity();
  VariableNamer namer;
  distance_.clear();
  distance_.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    distance_.push_back(solver.MakeNumVar(0.0, infinity, namer("d_", i)));

  // Adds the student total T_i, each term times sign, to a row.
  auto add_total = [&](MPConstraint* row, std::size_t i, double sign) {
    for (std::size_t d = 0; d < in_.discrete.size(); ++d)
      row->SetCoefficient(x_[d][i], sign * in_.discrete.at(d).granularity);
    for (std::size_t p = 0; p < in_.pools.size(); ++p) row->SetCoefficient(y_[p][i], sign);
  };
  for (std::size_t i = 0; i < n; ++i) {
    const double target = in_.targets[i];
    MPConstraint* above = solver.MakeRowConstraint(-target, infinity);  // D_i >= T_i - t_i
    above->SetCoefficient(distance_[i], 1.0);
    add_total(above, i, -1.0);
    MPConstraint* below = solver.MakeRowConstraint(target, infinity);  // D_i >= t_i - T_i
    below->SetCoefficient(distance_[i], 1.0);
    add_total(below, i, 1.0);
    if (in_.floors != nullptr) {
      MPConstraint* floor = solver.MakeRowConstraint((*in_.floors)[i], infinity);  // T_i >= f_i
      add_total(floor, i, 1.0);
    }
  }

  MPObjective* objective = solver.MutableObjective();
  for (const MPVariable* distance : distance_) objective->SetCoefficient(distance, 1.0);
  objective->SetMinimization();
}

Assignment PlainProgramme::read(const MPSolver&) const {
  // solution_value is 0 for every variable when the solve found no solution.
  auto values_of = [](const std::vector<const MPVariable*>& variables) {
    std::vector<double> values(variables.size());
    for (std::size_t k = 0; k < variables.size(); ++k) values[k] = variables[k]->solution_value();
    return values;
  };
  Assignment assignment;
  assignment.portions.reserve(x_.size());
  for (const auto& column : x_) assignment.portions.push_back(values_of(column));
  assignment.amounts.reserve(y_.size());
  for (const auto& column : y_) assignment.amounts.push_back(values_of(column));
  assignment.distances = values_of(distance_);
  return assignment;
}

}  // namespace bursary
