#pragma once

// Why each student received what the main pass gave, and why an award has money left: figures
// and one reason each, every reason a statement that can be checked against the result files.

#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "model/award.h"
#include "model/solution_table.h"

namespace bursary {

/// The one tolerance of every comparison below: amounts a and b count as equal when
/// |a - b| <= explain_tolerance * max(1, |a|, |b|), widened by ExplainInputs::rounding where
/// amounts were rounded; an amount counts as received when it is above explain_tolerance. It is
/// well above the solver's primal tolerance of 1e-7 and far below a cent.
inline constexpr double explain_tolerance = 1e-6;

/// Where a student ended, compared with the target and the group floor.
enum class Standing {
  at_target,     // received equals the target
  below_target,  // received is less than the target
  above_target,  // received is more than the target, and more than the group floor
  at_floor,      // received equals the group floor, which is above the target
};

/// Why a student received what the student received: exactly one per student.
enum class StudentReason {
  target_reached,         // at target, and the target is not 0
  nothing_due,            // at target: the target is 0 and so is the group floor
  no_award_open,          // below target: the student is eligible for no award
  open_awards_used_up,    // below target: every open pool is spent or at its cap for the student,
                          // and every open discrete award the student does not hold has all its
                          // portions with other students
  floor_above_target,     // at floor: the group floor is above the target
  portions_above_target,  // above target: the student's discrete portions alone exceed it
  within_gap,             // none of the above holds: the search ended within its proven gap
};

/// Why an award has what it has left: exactly one per award.
enum class AwardReason {
  none_left,                     // the remainder is 0
  portions_exceed_money,         // the remainder is negative: the portions add up to more
  no_eligible_student,           // money left, and no student is eligible
  fewer_eligible_than_portions,  // money left: a discrete award with fewer eligible students
                                 // than the portions its money makes
  eligible_satisfied,            // money left: a pool whose every eligible student is at or
                                 // above the target or at the cap
  within_gap,                    // none of the above holds: the search ended within its gap
};

/// The text of a standing, e.g. "below target".
const char* standing_text(Standing standing);
/// The text of a student's reason, a sentence without a final stop.
const char* reason_text(StudentReason reason);
/// The text of an award's reason, a sentence without a final stop.
const char* reason_text(AwardReason reason);
/// A short name of a reason for machine reading, e.g. "open_awards_used_up".
const char* reason_key(StudentReason reason);
/// A short name of a reason for machine reading, e.g. "eligible_satisfied".
const char* reason_key(AwardReason reason);

/// How the main pass's search ended.
struct SearchEnd {
  SearchEnd(std::string status_name = "OPTIMAL", double gap = 0, std::string proof_words = {})
      : status(std::move(status_name)), relative_gap(gap), proof(std::move(proof_words)) {}
  std::string status;       // the solve status's name
  double relative_gap = 0;  // |objective - bound| / max(|objective|, 1e-9) at the end; NaN unknown
  std::string proof;        // in words: "proven optimal", "proven within 5 %"; empty: none
  /// Whether the solution is proven optimal with no gap left: status OPTIMAL and a gap of at
  /// most 1e-9 (a gap that is not a number counts as not exact).
  bool exact() const;
};

/// One award column of the solution table.
struct AwardExplanation {
  std::string name;
  bool is_discrete = false;
  double total = 0;
  double holdback = 0;
  double available = 0;
  long long portions = 0;      // a discrete award's number of portions; 0 for a pool
  double portion_size = 0;     // a discrete award's portion size; 0 for a pool
  double cap = 0;              // a pool's most for one student; 0 for a discrete award
  std::size_t eligible = 0;    // students eligible
  std::size_t recipients = 0;  // students who received an amount
  double handed_out = 0;       // the column's sum, students added in order
  double remainder = 0;        // as remainder.csv has it
  AwardReason reason = AwardReason::none_left;
};

/// One basic-amount group's floor and why it is what it is. The run decides it between the two
/// passes; the explanations state it beside what the result files show, they do not derive it.
struct GroupFloorExplanation {
  std::size_t group = 0;    // the group's 0-based row of the basic-amount policy
  std::size_t members = 0;  // its students
  double basic_amount = 0;  // the group's basic amount: the smallest of its members'
  double floor = 0;         // its floor: the smallest feasibility-pass total among its members
  /// Why, a sentence without a final stop: "at the basic amount", "below the basic amount: the
  /// money does not reach" ... (the run's words, as its report writes them).
  std::string reason;
};

/// A student without an entry among Explanations::groups.
inline constexpr std::size_t no_group = static_cast<std::size_t>(-1);

/// One student, in student-index order.
struct StudentExplanation {
  double basic_amount = 0;
  double floor = 0;  // the group floor
  double target = 0;
  double received = 0;    // exactly the "Total Bursary" value of result.csv
  double difference = 0;  // received - target
  Standing standing = Standing::at_target;
  std::vector<std::size_t> awards_held;  // award columns (solution-table order) with an amount
  StudentReason reason = StudentReason::target_reached;
  /// The student's basic-amount group: its index in Explanations::groups, or no_group.
  std::size_t group = no_group;
};

/// Every explanation of one run.
struct Explanations {
  std::vector<StudentExplanation> students;
  std::vector<AwardExplanation> awards;  // in solution-table column order
  SearchEnd search;
  /// The basic-amount groups' floors, in row order (ExplainInputs::group_floors).
  std::vector<GroupFloorExplanation> groups;
};

/// What the explanations are derived from: the figures exactly as the result files hold them.
/// The vectors are indexed by student; the table's award columns are in solution-table order
/// (awards_by_column), as data_extraction gives them, or their whole-cent rounding.
struct ExplainInputs {
  const std::vector<Award>& awards;  // the award list, in policy order
  const std::vector<double>& basic_amounts;
  const std::vector<double>& floors;
  const std::vector<double>& targets;
  const SolutionTable& amounts;          // the award columns of result.csv
  const std::vector<double>& totals;     // its "Total Bursary" column
  const std::vector<double>& remainder;  // the row of remainder.csv
  SearchEnd search;
  /// The most that writing moved one amount (0.01 for whole cents, else 0). It widens the
  /// tolerance by that much for each written amount a compared figure is made of: a student's
  /// received against the target or floor, once per award held and once for the floor; a pool
  /// amount against the cap, once; a remainder against 0, twice.
  double rounding = 0;
  /// The groups' floors with their reasons, as the run decided them (empty: none stated, as
  /// where the basic-amount policy has no rows and no floor is levelled).
  std::vector<GroupFloorExplanation> group_floors = {};
  /// Per student, its group's row (GroupFloorExplanation::group); a student whose row has no
  /// entry in group_floors, or beyond the span, has no group.
  std::span<const std::size_t> group_of = {};
};

/// The awards of the solution table's columns, in their order: the discrete awards of the list
/// by first occurrence of each name (holding the last award of that name), then the pools alike.
std::vector<const Award*> awards_by_column(const std::vector<Award>& awards);

/// Each student's total over the award columns, the columns added in order from 0: the same
/// double as the "Total Bursary" column of result.csv.
std::vector<double> total_bursary(const SolutionTable& data);

/// Derives every student's and every award's figures and reason. The solution table's columns
/// must be those of awards_by_column(inputs.awards), and every per-student vector must have one
/// entry per row of the table (asserted).
Explanations explain(const ExplainInputs& inputs);

}  // namespace bursary
