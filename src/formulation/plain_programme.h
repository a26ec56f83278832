#pragma once

// The plain form of the assignment programme: a variable and an eligibility row for every
// student of every award, and a distance variable with two rows per student.

#include <vector>

#include "formulation/programme.h"

namespace bursary {

/// The plain programme, exactly as docs/model.md writes it out: variables named
/// "discrete_assignments_<i>_<award>", "pool_assignments_<i>_<award>" and "d_<i>".
class PlainProgramme final : public Programme {
 public:
  explicit PlainProgramme(const ProgrammeInputs& inputs) : in_(inputs) {}

  ProgrammeForm form() const noexcept override { return ProgrammeForm::plain; }
  /// x[d,i] Boolean for every discrete award and student, then y[p,i] in [0, cap].
  void add_variables(MPSolver& solver) override;
  /// Per discrete award: x[d,i] <= b_i, then sum x[d,i] = partition; per pool: y[p,i] <= cap b_i,
  /// then sum y[p,i] <= available.
  void add_award_rows(MPSolver& solver) override;
  /// D_i >= 0 for every student, then per student D_i >= T_i - t_i, D_i >= t_i - T_i and, with
  /// floors, T_i >= f_i; the objective minimises the sum of the D_i.
  void add_student_rows(MPSolver& solver) override;
  /// The solver's values, unrounded, but for the portions of students whose deviation is linear
  /// and who have no floor: those are handed out again by the tie rules, as the reduced form
  /// hands out its folded portions.
  Assignment read(const MPSolver& solver) const override;
  /// A level per group with a basic amount above 0, and a row per member: total >= level.
  std::vector<FloorLevel> add_floor_stage(MPSolver& solver, const FloorGroups& groups,
                                          std::span<const double> group_floors) override;

 private:
  void hand_out_folded_again(Assignment& assignment) const;

  ProgrammeInputs in_;
  std::vector<std::vector<const MPVariable*>> x_;  // x_[d][i]
  std::vector<std::vector<const MPVariable*>> y_;  // y_[p][i]
  std::vector<const MPVariable*> distance_;        // D_i
};

}  // namespace bursary
