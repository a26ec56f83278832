#pragma once

// The reduction record of the reduced programme: for each student, how its deviation enters
// the programme, the form it takes there and the reason it qualifies for that form, and the
// eligible pairs that keep variables of their own. The record is made from the inputs alone,
// before any variable exists; the builder (reduced_programme.cpp) makes the variables and rows
// from it, and the hand-out after the solve (disaggregation.cpp) reads it to share out what the
// solver left undivided. Why each reduction keeps the optimum: docs/model.md, "The reduced
// programme".

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "formulation/programme.h"

namespace bursary {

/// How a student's deviation from its target enters the programme.
enum class StudentKind : std::uint8_t {
  folded,     // target <= 0, floor absent or <= 0: deviation = total - target, no pool money
  linear,     // target <= 0 with a floor above 0: deviation = total - target, own variables
  deviating,  // target > 0: deviation = target - total + 2 * excess, excess >= total - target
};

/// The form a student takes in the programme: the last reduction it qualifies for.
enum class StudentForm : std::uint8_t {
  folded,   // no variable of its own: its portions are in each award's folded count
  pooled,   // its pool money is in the pool's one shared variable
  compact,  // one variable of its own whose bounds carry its floor: no row of its own
  general,  // variables of its own, with an excess row, cuts and a floor row as it needs them
  without_variables,  // eligible for nothing it can receive: its deviation is a constant
};

/// Why a student takes its form.
enum class StudentReason : std::uint8_t {
  no_need_and_no_floor,         // folded: target <= 0 and no floor above 0
  shares_pool_with_others,      // pooled: one pool variable, up to at most its target, and at
                                // least one other such student in the pool
  one_portion_meets_floor,      // compact: a single portion, no floor or a floor it meets
  one_pool_amount_meets_floor,  // compact: a single pool variable, no floor or one within the
                                // cap (a pool with no other such student, or a floor above the
                                // target)
  several_variables,            // general: two variables or more
  floor_beyond_its_variable,    // general: one variable, which cannot reach the floor
  eligible_for_nothing,         // without variables: no award, or only portions its class
                                // cannot give it
};

/// The reduction of one pass's students, in the order the builder reads it.
struct Reduction {
  /// Per student: its kind, form and reason; portionless[i] = 1 when its class of students
  /// eligible for the same awards has fewer portions than members and i is not among the
  /// members that keep their portion variables (docs/model.md, "Students who cannot receive a
  /// portion"); pooled[i] = 1 when its form is pooled.
  std::vector<StudentKind> kind;
  std::vector<StudentForm> form;
  std::vector<StudentReason> reason;
  std::vector<std::uint8_t> portionless;
  std::vector<std::uint8_t> pooled;
  std::size_t folded_count = 0;
  std::size_t portionless_count = 0;
  std::size_t compact_count = 0;  // compact and pooled students alike

  /// Eligible pairs of students with own variables, award-major: discrete award d owns entries
  /// [d_start[d], d_start[d+1]) and pool p entries [p_start[p], p_start[p+1]), with ascending
  /// students.
  std::vector<std::size_t> d_start, p_start;
  std::vector<std::uint32_t> d_student, p_student;
  /// Per discrete award: its folded candidates [f_start[d], f_start[d+1]), ascending.
  std::vector<std::size_t> f_start;
  std::vector<std::uint32_t> f_student;
  /// Per pool: its pooled students [g_start[p], g_start[p+1]), ascending, with the bounds of
  /// each one's amount.
  std::vector<std::size_t> g_start;
  std::vector<std::uint32_t> g_student;
  std::vector<double> g_lower, g_upper;

  /// Whether student i has one variable whose bounds carry its floor (compact or pooled).
  bool compact(std::size_t i) const noexcept {
    return form[i] == StudentForm::compact || form[i] == StudentForm::pooled;
  }
};

/// The reduction of inputs for which reduced_form_applies holds.
Reduction reduce_students(const ProgrammeInputs& inputs);

/// The bounds of a compact student's pool variable, for its target and floor (0 without one):
/// at least the floor, and at most the larger of target and floor within the cap, since pool
/// money beyond both only adds deviation. Between these bounds the deviation is linear in the
/// amount (docs/model.md, "Students with one variable").
std::pair<double, double> compact_pool_bounds(double target, double floor, double cap);

}  // namespace bursary
