#pragma once

// The assignment programme of one pass, in one of two forms behind one interface. Both forms
// reach the same status and the same optimum; docs/model.md writes them out.

#include <cstddef>
#include <memory>
#include <vector>

#include <span>

#include "formulation/tie_rules.h"
#include "model/assignment.h"
#include "model/award.h"
#include "solver/mip_solver.h"

namespace bursary {

/// The name of a form as reports print it ("plain", "reduced").
const char* form_name(ProgrammeForm form);

/// What a programme is built from. The award maps, the targets and the floors outlive the
/// programme; every per-student vector (eligibility, targets, floors) has at least num_students
/// entries, and entries beyond are never read.
struct ProgrammeInputs {
  std::size_t num_students = 0;
  const AwardMap& discrete;                     // name_to_discrete_prize
  const AwardMap& pools;                        // name_to_pool
  const std::vector<double>& targets;           // t_i
  const std::vector<double>* floors = nullptr;  // f_i; null: no floors
  /// The basic-amount groups whose floors the solution decides (the feasibility pass), or null.
  const FloorGroups* groups = nullptr;
};

/// One group's level in the floors' stage: a variable at most the group's basic amount and at
/// most every member's total, and a value of it that the solution read last allows.
struct FloorLevel {
  const MPVariable* variable = nullptr;
  std::size_t group = 0;
  double start = 0;
};

/// One form of the assignment programme: built into a solver in three stages (the order the
/// model calls them in), solved by the caller, then read back.
class Programme {
 public:
  virtual ~Programme() = default;

  /// The form this programme builds.
  virtual ProgrammeForm form() const noexcept = 0;
  /// Creates the assignment variables.
  virtual void add_variables(MPSolver& solver) = 0;
  /// Adds the rows of the awards: eligibility, portion counts, pool totals.
  virtual void add_award_rows(MPSolver& solver) = 0;
  /// Adds the deviation variables and their rows, the floors and the objective.
  virtual void add_student_rows(MPSolver& solver) = 0;
  /// The assignment of the solver's solution; all zeros when the solve found none.
  virtual Assignment read(const MPSolver& solver) const = 0;

  /// Adds the floors' stage to the solved programme (docs/model.md, "One result among equal
  /// optima"): a level per group with a basic amount above 0 and the rows that hold it at most
  /// every member's total. group_floors are the groups' smallest totals in the solution read
  /// last. Adds nothing and returns no levels when no solution can raise a floor that is below
  /// its basic amount, or when the hand-out after the solve already raises them as far as any
  /// solution could.
  virtual std::vector<FloorLevel> add_floor_stage(MPSolver& solver, const FloorGroups& groups,
                                                  std::span<const double> group_floors) = 0;

  /// How many students the programme folded into per-award counts (0 for the plain form).
  virtual std::size_t folded_students() const noexcept { return 0; }
  /// How many per-student cuts and raised floors it added (0 for the plain form).
  virtual std::size_t cut_count() const noexcept { return 0; }
};

/// The programme of the form asked for, or the plain one where the reduced form would not keep
/// the same optimum (see reduced_form_applies). Builds nothing yet.
std::unique_ptr<Programme> make_programme(ProgrammeForm form, const ProgrammeInputs& inputs);

}  // namespace bursary
