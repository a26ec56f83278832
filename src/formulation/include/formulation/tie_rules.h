#pragma once

// The rules that pick one result among equally good ones: how the money that the solver leaves
// undivided (a pool's pooled students, a discrete award's folded portions) is handed out, and
// which levelled floors the feasibility pass aims for. docs/model.md, "One result among equal
// optima", states them with their argument.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace bursary {

/// Two totals closer than this (relative to the larger, at least 1) count as equal where a rule
/// compares totals: the solver's values carry noise far below a cent, and a tie rule must not
/// let it move a floor. The one place that says how closely money is compared.
inline constexpr double kTieTolerance = 1e-7;

/// The most the feasibility objective may be in the floors' stage, for the objective found: the
/// found one and the solver's own slack of "proven" (1e-9 relative plus 1e-7), no more.
double held_objective_limit(double objective);

/// Whether a lies below b by more than kTieTolerance.
bool clearly_below(double a, double b);

/// The basic-amount groups that the levelling takes the floors over, as the feasibility pass
/// needs them to aim for the floors of the stated rule.
struct FloorGroups {
  /// group_of[i]: the group (category) of student i, below basic.size().
  std::vector<std::size_t> group_of;
  /// basic[c]: the basic amount of group c, the smallest basic amount among its members (0 for a
  /// group without members).
  std::vector<double> basic;
  /// members[c]: how many students group c has; a group's weight in the rule.
  std::vector<std::size_t> members;
};

/// The groups of category_idx (one entry per student, each below num_categories, or 0 when
/// num_categories is 0) with the basic amounts of basic_amounts.
FloorGroups make_floor_groups(const std::vector<double>& basic_amounts,
                              const std::vector<std::size_t>& category_idx,
                              std::size_t num_categories);

/// Per group, the smallest of its members' totals (0 for a group without members): the levelled
/// floor.
std::vector<double> group_floors(const FloorGroups& groups, std::span<const double> totals);

/// Whether some group with a basic amount above 0 has a floor clearly below it, the only case in
/// which the floors' stage can raise one.
bool some_floor_below_basic(const FloorGroups& groups, std::span<const double> floors);

/// A group's weight in the floors' objective: its members, and a part in a million more for an
/// earlier group, so that of two floor vectors equally good by members the one that gives more
/// to the earlier group is the only optimum.
double floor_weight(const FloorGroups& groups, std::size_t group);

/// Water-filling: amounts between lower[k] and upper[k] (lower <= upper) that add up to total
/// (clipped to [sum lower, sum upper]), where the smallest amounts are raised first: every
/// student below a common level L gets L or its upper bound, every other its lower bound. Equal
/// bounds give equal amounts; the result does not depend on the students' order.
std::vector<double> water_fill(std::span<const double> lower, std::span<const double> upper,
                               double total);

/// The folded candidates of one discrete award, with what the hand-out knows of each.
struct FoldedCandidates {
  /// The candidates' student indices, ascending.
  std::span<const std::uint32_t> students;
  /// The award's position among the discrete awards (it rotates the order of equal candidates).
  std::size_t award = 0;
  /// How many of its portions go to these candidates.
  std::size_t portions = 0;
};

/// Hands each award's folded portions to its candidates, award by award in order. held[i] counts
/// the portions student i holds so far and is updated; kept[i] = 1 marks a student that should
/// stay without portions where the award has enough other candidates (a keeper of its group's
/// floor, see folded_keepers). The others go first, those holding the fewest portions first,
/// equal ones in an order rotated by the award's position; then the keepers, those holding the
/// fewest first. Returns, per award, the students that receive a portion.
std::vector<std::vector<std::uint32_t>> hand_out_folded(std::span<const FoldedCandidates> awards,
                                                        std::span<const std::uint8_t> kept,
                                                        std::vector<std::uint32_t>& held);

/// Per student, 1 for the folded student of each group that keeps the group's floor nearest its
/// basic amount: the member that must receive the least, the portions of every award that gives
/// one to each of its folded candidates; equal ones, the first in file order. folded[i] = 1 for
/// a folded student; size[d] is the d-th award's portion size.
std::vector<std::uint8_t> folded_keepers(const FloorGroups& groups,
                                         std::span<const std::uint8_t> folded,
                                         std::span<const FoldedCandidates> awards,
                                         std::span<const double> size);

/// Why a group's floor is what it is.
enum class FloorReason {
  at_basic,       // the floor is the group's basic amount
  money_short,    // below it: no solution as good as the one found lets every member reach more
  unproven,       // below it, where the floors' stage ended before it proved no better floor
  forced_over,    // above it: every such solution gives every member more
  unproven_over,  // above it, where the floors' stage ended before it proved no lower floor
};

/// The words of a reason, as the report and the explanation file write them.
const char* floor_reason_text(FloorReason reason);

/// One group's basic amount, floor and the reason, as the report and the explanations say them.
struct GroupFloor {
  std::size_t group = 0;
  std::size_t members = 0;
  double basic = 0;
  double floor = 0;
  FloorReason reason = FloorReason::at_basic;
};

/// Per group with members: its floor (the smallest of its members' floors) and why; proven
/// tells whether the floors' stage, where it ran, proved its floors.
std::vector<GroupFloor> group_floor_reasons(const FloorGroups& groups,
                                            std::span<const double> floors, bool proven);

}  // namespace bursary
