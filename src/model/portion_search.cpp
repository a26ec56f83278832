// Solutions the reduced programme proposes to the search from the relaxation's values: portions
// rounded where the relaxation puts them, then moved one at a time between students while that
// lowers the deviation, with pool money given back and taken up as the totals change.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <span>
#include <vector>

#include "model/reduced_programme.h"

namespace bursary {

namespace {

// A floor missed by one unit weighs as much as this much deviation, so that no move trades a
// floor for a smaller deviation.
constexpr double kFloorWeight = 1e6;
// A move is taken only when it lowers the objective by more than this.
constexpr double kLeast = 1e-7;
// Rounds over every award, and moves per award and round, at most: the search ends far earlier
// as a rule, and these bound its time on any input.
constexpr int kRounds = 20;
constexpr long long kMovesPerPortion = 4;

}  // namespace

std::vector<std::vector<double>> ReducedProgramme::propose(
    std::span<const double> relaxation, std::span<const double> incumbent) const {
  std::vector<std::vector<double>> candidates;
  for (const std::span<const double> values : {relaxation, incumbent}) {
    std::vector<double> candidate = propose_from(values);
    if (candidate.empty()) continue;
    if (!candidates.empty() && candidates.front() == candidate) continue;
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

// Step by step: docs/model.md, "The proposed solutions".
std::vector<double> ReducedProgramme::propose_from(std::span<const double> values) const {
  const std::size_t num_vars = num_variables();
  if (num_vars == 0 || values.size() < num_vars) return {};
  auto value_of = [&](const MPVariable* v) {
    const double x = values[static_cast<std::size_t>(v->index())];
    return std::isfinite(x) ? std::clamp(x, v->lb(), v->ub()) : v->lb();
  };

  const std::size_t num_discrete = discrete_.size(), num_pools = pools_.size();
  std::vector<double> floor(n_, 0.0), total(n_, 0.0);
  if (floors_ != nullptr)
    for (std::size_t i = 0; i < n_; ++i) floor[i] = std::max((*floors_)[i], 0.0);
  // Money beyond this total only adds deviation: the target, or the floor when above it.
  auto level = [&](std::size_t i) { return std::max(targets_[i], floor[i]); };
  // The student's part of the objective, a missed floor weighing far more than any deviation.
  auto cost = [&](std::size_t i, double t) {
    return std::fabs(t - targets_[i]) + kFloorWeight * std::max(0.0, floor[i] - t);
  };

  // Pool money as the values have it, within each pool's money.
  std::vector<double> y(p_var_.size()), group(num_pools, 0.0), left(num_pools);
  std::vector<std::uint32_t> pool_of(p_var_.size());
  for (std::size_t p = 0; p < num_pools; ++p) {
    left[p] = pools_.at(p).available;
    if (group_var_[p] != nullptr) {
      group[p] = value_of(group_var_[p]);
      left[p] -= group[p];
    }
    for (std::size_t k = p_start_[p]; k < p_start_[p + 1]; ++k) {
      pool_of[k] = static_cast<std::uint32_t>(p);
      y[k] = value_of(p_var_[k]);
      left[p] -= y[k];
    }
    // Beyond the money (within the relaxation's tolerance): taken back, the last students first.
    for (std::size_t k = p_start_[p + 1]; k > p_start_[p] && left[p] < 0; --k) {
      const double back = std::min(-left[p], y[k - 1] - p_var_[k - 1]->lb());
      y[k - 1] -= back;
      left[p] += back;
    }
    if (left[p] < 0 && group_var_[p] != nullptr) {
      const double back = std::min(-left[p], group[p] - group_var_[p]->lb());
      group[p] -= back;
      left[p] += back;
    }
    if (left[p] < -1e-9 * std::max(1.0, pools_.at(p).available)) return {};
    left[p] = std::max(left[p], 0.0);
  }
  // Each student's pool entries.
  std::vector<std::size_t> entry_start(n_ + 1, 0);
  for (const std::uint32_t i : p_student_) ++entry_start[i + 1];
  for (std::size_t i = 0; i < n_; ++i) entry_start[i + 1] += entry_start[i];
  std::vector<std::size_t> entries(p_student_.size());
  {
    std::vector<std::size_t> fill(entry_start.begin(), entry_start.end() - 1);
    for (std::size_t k = 0; k < p_student_.size(); ++k) entries[fill[p_student_[k]]++] = k;
  }
  for (std::size_t k = 0; k < y.size(); ++k) total[p_student_[k]] += y[k];

  // Portions, largest sizes first: each award's count of folded portions rounded, its other
  // portions to the students the relaxation gives most of it (held ones first), ties to those
  // whose deviation the portion lowers most.
  std::vector<std::size_t> order(num_discrete);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return discrete_.at(a).granularity > discrete_.at(b).granularity;
  });
  std::vector<std::uint8_t> take(d_var_.size(), 0);
  std::vector<long long> counts(num_discrete, 0);
  struct Ranked {
    bool held;
    double share, change;
    std::size_t entry;
  };
  std::vector<Ranked> ranked;
  for (const std::size_t d : order) {
    const double size = discrete_.at(d).granularity;
    const long long portions = discrete_.at(d).partition;
    const long long folded = static_cast<long long>(f_start_[d + 1] - f_start_[d]);
    ranked.clear();
    long long held = 0;
    for (std::size_t k = d_start_[d]; k < d_start_[d + 1]; ++k) {
      const std::size_t i = d_student_[k];
      const bool fixed = d_var_[k]->lb() > 0.5;
      held += fixed;
      ranked.push_back(
          {fixed, value_of(d_var_[k]), cost(i, total[i] + size) - cost(i, total[i]), k});
    }
    std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
      if (a.held != b.held) return a.held;
      if (a.share != b.share) return a.share > b.share;
      if (a.change != b.change) return a.change < b.change;
      return a.entry < b.entry;
    });
    const long long to_folded =
        count_var_[d] != nullptr ? std::llround(value_of(count_var_[d])) : 0;
    const long long candidates = static_cast<long long>(ranked.size());
    const long long own =
        std::max(std::min(portions - to_folded, candidates), std::max(portions - folded, held));
    if (own > candidates || portions - own < 0)
      return {};  // more portions than candidates, or more held than portions
    for (long long r = 0; r < own; ++r) {
      const std::size_t k = ranked[static_cast<std::size_t>(r)].entry;
      take[k] = 1;
      total[d_student_[k]] += size;
    }
    counts[d] = portions - own;
  }

  // Pool money beyond a student's level goes back to its pools.
  auto give_back = [&](std::size_t i) {
    double over = total[i] - level(i);
    for (std::size_t e = entry_start[i]; e < entry_start[i + 1] && over > 0; ++e) {
      const std::size_t k = entries[e];
      const double back = std::min(over, y[k] - p_var_[k]->lb());
      if (!(back > 0)) continue;
      y[k] -= back;
      left[pool_of[k]] += back;
      total[i] -= back;
      over -= back;
    }
  };
  // Pool money left in its pools, to bring a student up to aim.
  auto take_up = [&](std::size_t i, double aim) {
    for (std::size_t e = entry_start[i]; e < entry_start[i + 1]; ++e) {
      const double missing = aim - total[i];
      if (!(missing > 0)) return;
      const std::size_t k = entries[e];
      const double give = std::min({missing, p_var_[k]->ub() - y[k], left[pool_of[k]]});
      if (!(give > 0)) continue;
      y[k] += give;
      left[pool_of[k]] -= give;
      total[i] += give;
    }
  };
  // What a student's pools could still give it, and what it could give back.
  auto can_take = [&](std::size_t i) {
    double most = 0;
    for (std::size_t e = entry_start[i]; e < entry_start[i + 1]; ++e) {
      const std::size_t k = entries[e];
      most += std::max(0.0, std::min(p_var_[k]->ub() - y[k], left[pool_of[k]]));
    }
    return most;
  };
  auto can_give_back = [&](std::size_t i) {
    double most = 0;
    for (std::size_t e = entry_start[i]; e < entry_start[i + 1]; ++e)
      most += y[entries[e]] - p_var_[entries[e]]->lb();
    return most;
  };
  // Every student's money beyond its level back, then floors, then targets, the pooled students
  // (whose pool money counts one for one) with the others.
  auto balance = [&] {
    for (std::size_t i = 0; i < n_; ++i) give_back(i);
    for (std::size_t i = 0; i < n_; ++i) take_up(i, floor[i]);
    for (std::size_t i = 0; i < n_; ++i) take_up(i, level(i));
    for (std::size_t p = 0; p < num_pools; ++p) {
      if (group_var_[p] == nullptr) continue;
      const double give = std::min(group_var_[p]->ub() - group[p], left[p]);
      if (!(give > 0)) continue;
      group[p] += give;
      left[p] -= give;
    }
  };
  balance();

  // The change of the objective when a student receives a portion of this size and gives back
  // what takes it beyond its level, or loses one and takes up what its pools have left.
  auto receive = [&](std::size_t i, double size) {
    const double after = total[i] + size;
    const double back = std::clamp(after - level(i), 0.0, can_give_back(i));
    return cost(i, after - back) - cost(i, total[i]);
  };
  auto lose = [&](std::size_t i, double size) {
    const double after = total[i] - size;
    const double taken = std::clamp(level(i) - after, 0.0, can_take(i));
    return cost(i, after + taken) - cost(i, total[i]);
  };

  // Moves of one portion from a student who holds one to an eligible student without one (a
  // folded student costs the portion size), the best first, while they lower the objective.
  // Each move lowers the objective by at least what was reckoned: the money given back only
  // leaves more for the student who takes up.
  constexpr std::size_t kFolded = static_cast<std::size_t>(-1);
  for (int round = 0; round < kRounds; ++round) {
    bool moved = false;
    for (const std::size_t d : order) {
      const double size = discrete_.at(d).granularity;
      const long long folded = static_cast<long long>(f_start_[d + 1] - f_start_[d]);
      const long long moves = kMovesPerPortion * (discrete_.at(d).partition + 1);
      for (long long m = 0; m < moves; ++m) {
        std::size_t from = kFolded, to = kFolded;
        double loss_change = 0, gain_change = 0;
        for (std::size_t k = d_start_[d]; k < d_start_[d + 1]; ++k) {
          const std::size_t i = d_student_[k];
          if (take[k]) {
            if (d_var_[k]->lb() > 0.5) continue;
            const double change = lose(i, size);
            if (from == kFolded || change < loss_change) {
              from = k;
              loss_change = change;
            }
          } else if (d_var_[k]->ub() > 0.5) {
            const double change = receive(i, size);
            if (to == kFolded || change < gain_change) {
              to = k;
              gain_change = change;
            }
          }
        }
        // The best of own to own, own to folded and folded to own.
        double best = 0;
        std::size_t best_from = kFolded, best_to = kFolded;
        auto offer = [&](std::size_t f, std::size_t t, double change) {
          if (change < best - kLeast) {
            best = change;
            best_from = f;
            best_to = t;
          }
        };
        if (from != kFolded && to != kFolded) offer(from, to, loss_change + gain_change);
        if (from != kFolded && counts[d] < folded) offer(from, kFolded, loss_change + size);
        if (counts[d] > 0 && to != kFolded) offer(kFolded, to, gain_change - size);
        if (best_from == kFolded && best_to == kFolded) break;
        if (best_to == kFolded) {
          ++counts[d];
        } else {
          const std::size_t i = d_student_[best_to];
          take[best_to] = 1;
          total[i] += size;
          give_back(i);
        }
        if (best_from == kFolded) {
          --counts[d];
        } else {
          const std::size_t i = d_student_[best_from];
          take[best_from] = 0;
          total[i] -= size;
          take_up(i, floor[i]);
          take_up(i, level(i));
        }
        moved = true;
      }
    }
    if (!moved) break;
    balance();
  }

  // A pooled student's floor is its least share of the pool's variable.
  for (std::size_t i = 0; i < n_; ++i)
    if (!pooled_[i] && total[i] < floor[i] - 1e-9 * std::max(1.0, floor[i])) return {};

  std::vector<double> portions(take.begin(), take.end()),
      folded_counts(counts.begin(), counts.end());
  std::vector<double> proposed = values_of(portions, y, group, folded_counts, total);
  proposed.resize(values.size(), 0.0);
  return proposed;
}

}  // namespace bursary
