/*
 * Works out group floors, splits a sum of money between bounds, and picks which folded students
 * receive an award's portions. make_floor_groups builds the record that the floor functions and
 * folded_keepers read, and clearly_below is their shared comparison, so differences within its
 * tolerance count as ties. The flags from folded_keepers have the per-student form that
 * hand_out_folded takes as its kept argument. Nothing is stored between calls except the held
 * counts, which hand_out_folded updates in the caller's vector.
 */
#include "formulation/tie_rules.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <numeric>

namespace bursary {

double held_objective_limit(double objective) {
  // The absolute part leaves slack at an objective of 0, and fabs keeps the slack upwards for a
  // negative one. An objective of 100 gives a limit of about 100.0000002.
  return objective + 1e-9 * std::fabs(objective) + 1e-7;
}

bool clearly_below(double a, double b) {
  // Two values within the margin are below each other in neither direction. An infinite argument
  // makes the result false, so callers replace infinities first.
  return a < b - kTieTolerance * std::max({1.0, std::fabs(a), std::fabs(b)});
}

FloorGroups make_floor_groups(const std::vector<double>& basic_amounts,
                              const std::vector<std::size_t>& category_idx,
                              std::size_t num_categories) {
  FloorGroups groups;
  // With no categories everyone falls into group 0, so at least one group exists and floor_weight
  // never divides by 0.
  const std::size_t count = std::max<std::size_t>(num_categories, 1);
  groups.basic.assign(count, std::numeric_limits<double>::infinity());
  groups.members.assign(count, 0);
  groups.group_of.resize(category_idx.size());
  for (std::size_t i = 0; i < category_idx.size(); ++i) {
    const std::size_t c = num_categories == 0 ? 0 : category_idx[i];
    assert(c < count);
    groups.group_of[i] = c;
    ++groups.members[c];
    // The smallest amount among the members becomes the group's: 300 and 250 give 250. Students
    // past the end of basic_amounts count as members only.
    if (i < basic_amounts.size()) groups.basic[c] = std::min(groups.basic[c], basic_amounts[i]);
  }
  // A basic amount of 0 stands for none, and some_floor_below_basic skips such groups.
  for (std::size_t c = 0; c < count; ++c)
    if (groups.members[c] == 0 || !std::isfinite(groups.basic[c])) groups.basic[c] = 0;
  return groups;
}

std::vector<double> group_floors(const FloorGroups& groups, std::span<const double> totals) {
  std::vector<double> floors(groups.basic.size(), std::numeric_limits<double>::infinity());
  // The least total among its members is a group's floor; students past the end of totals are
  // ignored.
  for (std::size_t i = 0; i < groups.group_of.size() && i < totals.size(); ++i)
    floors[groups.group_of[i]] = std::min(floors[groups.group_of[i]], totals[i]);
  for (double& floor : floors)
    if (!std::isfinite(floor)) floor = 0;
  return floors;
}

bool some_floor_below_basic(const FloorGroups& groups, std::span<const double> floors) {
  // Here floors holds one entry per group, as group_floors returns it, not one per student.
  for (std::size_t c = 0; c < groups.basic.size(); ++c)
    if (groups.basic[c] > 0 && groups.members[c] > 0 && clearly_below(floors[c], groups.basic[c]))
      return true;
  return false;
}

double floor_weight(const FloorGroups& groups, std::size_t group) {
  // The factor falls slightly as the index rises, so of two groups of equal size the earlier
  // weighs more. It is too small to matter between ordinary groups of different sizes.
  const double count = static_cast<double>(groups.basic.size());
  return static_cast<double>(groups.members[group]) *
         (1 + 1e-6 * (count - static_cast<double>(group)) / count);
}

// Everyone gets one common level, clamped to their own bounds. With lower bounds 0, 0, 0, upper
// bounds 1, 4, 4 and a total of 6, the sum is 3 at level 1 and two students still rise, so the
// level is 1 + 3 / 2 = 2.5 and the amounts are 1, 2.5, 2.5.
std::vector<double> water_fill(std::span<const double> lower, std::span<const double> upper,
                               double total) {
  const std::size_t n = lower.size();
  std::vector<double> amount(lower.begin(), lower.end());
  double least = 0, most = 0;
  for (std::size_t k = 0; k < n; ++k) {
    least += lower[k];
    most += upper[k];
  }
  // The lower bounds are kept even when they add up to more than the total; the negated test sends
  // a NaN total here too.
  if (!(total > least)) return amount;
  if (total >= most) return {upper.begin(), upper.end()};
  // The level L with sum clamp(L, lower, upper) = total lies between two of the bounds; walk the
  // bounds in ascending order, keeping the slope (the students strictly between their bounds).
  std::vector<std::pair<double, int>> events;  // (bound, +1 at a lower bound, -1 at an upper)
  events.reserve(2 * n);
  for (std::size_t k = 0; k < n; ++k) {
    // Equal bounds fix the amount, which is already counted in least.
    if (upper[k] <= lower[k]) continue;
    events.emplace_back(lower[k], +1);
    events.emplace_back(upper[k], -1);
  }
  std::sort(events.begin(), events.end());
  double level = events.empty() ? 0 : events.front().first;
  double filled = least;  // the sum at `level`
  int slope = 0;
  for (const auto& [bound, change] : events) {
    const double next = filled + slope * (bound - level);
    // Stopping here leaves level and filled at the previous bound, from which the last partial
    // step is taken. Where the slope is 0 the sum stays flat, so the walk goes on.
    if (slope > 0 && next >= total) break;
    filled = next;
    level = bound;
    slope += change;
  }
  if (slope > 0) level += (total - filled) / slope;
  // Rounding may put the level a little high, so that the amounts, added up, exceed the total
  // and the hand-out would spend more than the money (and the floors taken from it leave the next
  // pass no room at all). Then the highest level that does not is found by halving between the
  // smallest lower bound (where the sum is the least, below the total) and the level.
  auto fill = [&](double at) {
    double sum = 0;
    for (std::size_t k = 0; k < n; ++k) sum += std::clamp(at, lower[k], upper[k]);
    return sum;
  };
  if (fill(level) > total) {
    double low = *std::min_element(lower.begin(), lower.end()), high = level;
    // Ends when no double lies strictly between low and high; low never moves to a level whose sum
    // exceeds the total.
    for (double mid = low + (high - low) / 2; low < mid && mid < high; mid = low + (high - low) / 2)
      (fill(mid) > total ? high : low) = mid;
    level = low;
  }
  for (std::size_t k = 0; k < n; ++k) amount[k] = std::clamp(level, lower[k], upper[k]);
  return amount;
}

std::vector<std::vector<std::uint32_t>> hand_out_folded(std::span<const FoldedCandidates> awards,
                                                        std::span<const std::uint8_t> kept,
                                                        std::vector<std::uint32_t>& held) {
  std::vector<std::vector<std::uint32_t>> receivers(awards.size());
  // (keeper, portions held, turn) in the high, middle and low bits: the smallest key first.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> ranked;
  for (std::size_t a = 0; a < awards.size(); ++a) {
    const FoldedCandidates& award = awards[a];
    const std::size_t count = award.students.size();
    const std::size_t portions = std::min(award.portions, count);
    // Also covers an award without candidates, which would make the modulo below divide by 0.
    if (portions == 0) continue;
    const std::size_t rotation = (award.award * 2654435761u) % count;
    ranked.clear();
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint32_t student = award.students[k];
      // With 5 candidates and rotation 2, candidate 2 has turn 0 and candidate 1 has turn 4. Turns
      // are distinct, so no two keys tie and the selection is determinate.
      const std::uint64_t turn = (k + count - rotation) % count;
      const std::uint64_t keeper = student < kept.size() && kept[student] ? 1 : 0;
      // Keepers sort last and receive only when the others run out. The held count must stay below
      // 2^31 or it would spill into the keeper bit.
      ranked.emplace_back((keeper << 63) | (static_cast<std::uint64_t>(held[student]) << 32) | turn,
                          student);
    }
    std::nth_element(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(portions - 1),
                     ranked.end());
    for (std::size_t r = 0; r < portions; ++r) {
      receivers[a].push_back(ranked[r].second);
      // Later awards see this count, so the order of awards affects who receives.
      ++held[ranked[r].second];
    }
    // nth_element leaves the chosen ones in no set order.
    std::sort(receivers[a].begin(), receivers[a].end());
  }
  return receivers;
}

std::vector<std::uint8_t> folded_keepers(const FloorGroups& groups,
                                         std::span<const std::uint8_t> folded,
                                         std::span<const FoldedCandidates> awards,
                                         std::span<const double> size) {
  const std::size_t n = folded.size();
  // What each folded student must receive: the awards whose portions reach every folded
  // candidate.
  std::vector<double> forced(n, 0.0);
  for (std::size_t a = 0; a < awards.size(); ++a)
    if (!awards[a].students.empty() && awards[a].portions >= awards[a].students.size())
      for (std::uint32_t i : awards[a].students) forced[i] += size[awards[a].award];
  std::vector<std::uint8_t> kept(n, 0);
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> keeper(groups.basic.size(), kNone);
  for (std::size_t i = 0; i < n; ++i) {
    if (!folded[i] || i >= groups.group_of.size()) continue;
    // A later student replaces the keeper only when its forced amount is clearly lower, so ties
    // stay with the lower index.
    std::size_t& k = keeper[groups.group_of[i]];
    if (k == kNone || clearly_below(forced[i], forced[k])) k = i;
  }
  for (std::size_t k : keeper)
    if (k != kNone) kept[k] = 1;
  return kept;
}

const char* floor_reason_text(FloorReason reason) {
  switch (reason) {
    case FloorReason::at_basic:
      return "at the basic amount";
    case FloorReason::money_short:
      return "below the basic amount: the money does not reach";
    case FloorReason::unproven:
      return "below the basic amount: the best floor found, not proven within the floors' time";
    case FloorReason::forced_over:
      return "above the basic amount: every optimal solution gives every member more";
    case FloorReason::unproven_over:
      return "above the basic amount: the best floor found, not proven within the floors' time";
  }
  return "";
}

std::vector<GroupFloor> group_floor_reasons(const FloorGroups& groups,
                                            std::span<const double> floors, bool proven) {
  // The floors passed in are per student; each group takes the least of its members'.
  const std::vector<double> levelled = group_floors(groups, floors);
  std::vector<GroupFloor> result;
  for (std::size_t c = 0; c < groups.basic.size(); ++c) {
    // Empty groups are left out, so a position in the result need not equal the group index, which
    // each entry carries itself.
    if (groups.members[c] == 0) continue;
    GroupFloor entry{c, groups.members[c], groups.basic[c], levelled[c], FloorReason::at_basic};
    if (clearly_below(entry.floor, entry.basic))
      entry.reason = proven ? FloorReason::money_short : FloorReason::unproven;
    else if (clearly_below(entry.basic, entry.floor))
      entry.reason = proven ? FloorReason::forced_over : FloorReason::unproven_over;
    result.push_back(entry);
  }
  return result;
}

}  // namespace bursary
