// The hand-out after the solve: the reduced programme's solution read back as one amount per
// student and award.
//
// The solver decides two things only in sum, and this file is the one place that splits them.
// Every split keeps the objective and every row (docs/model.md, "Folded students" and "Pooled
// students"), so the split is a tie, and the rules that break it are stated here and in
// docs/model.md, "The hand-out after the solve":
//
//  - Pooled money: water-filled (tie_rules' water_fill). Each pooled student first receives its
//    least (its floor) and its group's level from the floors' stage where that ran; then the
//    smallest amounts are raised together, each up to its most (its target or the cap). Equal
//    students receive equal amounts whatever their order in the file.
//  - Folded portions: the fewest held first, equal ones in an order rotated by the award's
//    position (tie_rules' hand_out_folded), so that no student collects every award; in the
//    feasibility pass each basic-amount group keeps one folded member (its keeper,
//    folded_keepers) without portions where the award has enough other candidates.
//
// Why the two differ: the floors of the main pass are the smallest totals of each group in the
// feasibility pass. Water-filling raises the smallest pooled amount as far as the pool allows,
// so a short pool puts no floor lower than it must be; the keeper leaves one folded member at
// the least it must receive, so that folded portions put no floor above its basic amount where
// a solution avoids it. The first pulls a floor up towards its basic amount, the second keeps it
// from rising above it.

#include "disaggregation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "formulation/reduced_programme.h"
#include "model/award.h"
#include "reduction.h"

namespace bursary {

std::vector<double> hand_out_pooled_money(std::span<const double> least,
                                          std::span<const double> most,
                                          std::span<const double> level, double money) {
  std::vector<double> lower(least.begin(), least.end());
  if (!level.empty())
    for (std::size_t k = 0; k < lower.size(); ++k)
      lower[k] = std::max(lower[k], std::min(most[k], level[k]));
  // Levels that add up to more than the money, by the solver's noise, are filled as far as it
  // goes: the pool is never overspent.
  double levels = 0;
  for (double v : lower) levels += v;
  if (levels > money) return water_fill(least, lower, money);
  return water_fill(lower, most, money);
}

std::vector<std::vector<std::uint32_t>> hand_out_folded_portions(
    std::span<const FoldedCandidates> awards, const FloorGroups* groups,
    std::span<const std::uint8_t> folded, std::span<const double> size) {
  const std::vector<std::uint8_t> kept = groups != nullptr
                                             ? folded_keepers(*groups, folded, awards, size)
                                             : std::vector<std::uint8_t>();
  std::vector<std::uint32_t> held(folded.size(), 0);
  return hand_out_folded(awards, kept, held);
}

Assignment ReducedProgramme::read(const MPSolver&) const {
  const Reduction& r = *reduction_;
  // The students' own variables; solution_value is 0 for every variable when the solve found
  // no solution.
  Assignment assignment;
  assignment.portions.assign(discrete_.size(), std::vector<double>(n_, 0.0));
  assignment.amounts.assign(pools_.size(), std::vector<double>(n_, 0.0));
  for (std::size_t d = 0; d < discrete_.size(); ++d) {
    for (std::size_t k = r.d_start[d]; k < r.d_start[d + 1]; ++k)
      assignment.portions[d][r.d_student[k]] = std::round(d_var_[k]->solution_value());
  }
  for (std::size_t p = 0; p < pools_.size(); ++p) {
    for (std::size_t k = r.p_start[p]; k < r.p_start[p + 1]; ++k)
      assignment.amounts[p][r.p_student[k]] = p_var_[k]->solution_value();
  }

  // Each pool's shared money to its pooled students.
  std::vector<double> level;
  for (std::size_t p = 0; p < pools_.size(); ++p) {
    if (group_var_[p] == nullptr) continue;
    const std::size_t first = r.g_start[p], last = r.g_start[p + 1];
    level.clear();
    if (!level_var_.empty()) {
      for (std::size_t k = first; k < last; ++k) {
        const MPVariable* group_level = level_var_[groups_->group_of[r.g_student[k]]];
        level.push_back(group_level != nullptr ? group_level->solution_value() : 0.0);
      }
    }
    const std::vector<double> amounts =
        hand_out_pooled_money(std::span<const double>(r.g_lower).subspan(first, last - first),
                              std::span<const double>(r.g_upper).subspan(first, last - first),
                              level, group_var_[p]->solution_value());
    for (std::size_t k = first; k < last; ++k)
      assignment.amounts[p][r.g_student[k]] = amounts[k - first];
  }

  // Each award's folded count to its folded candidates.
  std::vector<FoldedCandidates> awards;
  std::vector<double> size(discrete_.size());
  std::vector<std::uint8_t> folded(n_, 0);
  for (std::size_t i = 0; i < n_; ++i) folded[i] = r.kind[i] == StudentKind::folded;
  for (std::size_t d = 0; d < discrete_.size(); ++d) {
    size[d] = discrete_.at(d).granularity;
    if (count_var_[d] == nullptr) continue;
    const std::size_t first = r.f_start[d], last = r.f_start[d + 1];
    const std::size_t portions = static_cast<std::size_t>(std::clamp(
        std::llround(count_var_[d]->solution_value()), 0LL, static_cast<long long>(last - first)));
    awards.push_back(
        {std::span<const std::uint32_t>(r.f_student.data() + first, last - first), d, portions});
  }
  const auto receivers = hand_out_folded_portions(awards, groups_, folded, size);
  for (std::size_t a = 0; a < awards.size(); ++a)
    for (std::uint32_t student : receivers[a]) assignment.portions[awards[a].award][student] = 1;

  // The distance of each student from its target, the total added up in map order.
  assignment.distances.resize(n_);
  for (std::size_t i = 0; i < n_; ++i) {
    double total = 0;
    for (std::size_t d = 0; d < discrete_.size(); ++d)
      total += assignment.portions[d][i] * discrete_.at(d).granularity;
    for (std::size_t p = 0; p < pools_.size(); ++p) total += assignment.amounts[p][i];
    assignment.distances[i] = std::fabs(total - targets_[i]);
  }
  return assignment;
}

}  // namespace bursary
