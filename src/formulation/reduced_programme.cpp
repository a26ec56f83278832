#include "formulation/reduced_programme.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <unordered_map>

#include "formulation/tie_rules.h"
#include "model/award.h"

namespace bursary {

namespace {

// A pool's compact students share one variable when there are at least this many of them;
// fewer keep a variable each, and the solver's own choice among equally good splits.
constexpr std::size_t kPooledAtLeast = 2;

// Per student, 1 when its portions can be left out of the programme without changing the optimum.
// Students that are not folded fall into classes by the awards they are eligible for and their
// floor; a class whose discrete awards hand out K portions in all has at most K receivers of a
// portion, and some optimum gives portions only to the K members with the largest targets (ties
// to the lower index). The exchange argument is in docs/model.md, "Students who cannot receive a
// portion".
std::vector<std::uint8_t> students_without_portions(std::size_t n, const AwardMap& discrete,
                                                    const AwardMap& pools,
                                                    const std::vector<double>& targets,
                                                    const std::vector<double>* floors,
                                                    const FloorGroups* groups) {
  std::vector<std::uint8_t> dropped(n, 0);
  // Where the solution decides the floors, a class holds one group's students only: an exchange
  // within a group keeps the group's totals, so also its floor.
  auto group_of = [&](std::size_t i) -> std::size_t {
    return groups != nullptr ? groups->group_of[i] : 0;
  };
  // A floor of at most 0 always holds: such students share the floor 0.
  auto floor_of = [&](std::size_t i) {
    return floors != nullptr && (*floors)[i] > 0 ? (*floors)[i] : 0.0;
  };
  std::vector<std::uint8_t> ranked(n, 0);
  for (std::size_t i = 0; i < n; ++i) ranked[i] = targets[i] > 0 || floor_of(i) > 0;
  // The awards of each ranked student, discrete ones (map order) first, then pools, ascending.
  auto each_pair = [&](auto&& visit) {
    std::uint32_t award = 0;
    for (const AwardMap* map : {&discrete, &pools}) {
      for (const auto& entry : *map) {
        for (std::size_t i : entry.second->candidates) {
          if (i >= n) break;
          if (ranked[i]) visit(award, i);
        }
        ++award;
      }
    }
  };
  std::vector<std::size_t> start(n + 1, 0);
  each_pair([&](std::uint32_t, std::size_t i) { ++start[i + 1]; });
  for (std::size_t i = 0; i < n; ++i) start[i + 1] += start[i];
  std::vector<std::uint32_t> awards(start[n]);
  {
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    each_pair([&](std::uint32_t award, std::size_t i) { awards[fill[i]++] = award; });
  }
  auto list = [&](std::size_t i) {
    return std::span<const std::uint32_t>(awards.data() + start[i], start[i + 1] - start[i]);
  };

  // Classes of equal award lists that hold a discrete award and equal floors, found by a hash.
  const std::uint32_t num_discrete = static_cast<std::uint32_t>(discrete.size());
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> class_of(n, kNone);
  std::vector<std::uint32_t> first_member;  // per class
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> classes_by_hash;
  for (std::size_t i = 0; i < n; ++i) {
    const std::span<const std::uint32_t> own = list(i);
    if (own.empty() || own.front() >= num_discrete) continue;
    const double floor = floor_of(i);
    std::uint64_t hash = std::hash<double>{}(floor) ^ (group_of(i) * 0x9E3779B97F4A7C15ULL);
    for (std::uint32_t award : own) hash = (hash ^ award) * 1099511628211ULL;
    std::vector<std::uint32_t>& candidates = classes_by_hash[hash];
    for (std::uint32_t c : candidates) {
      const std::span<const std::uint32_t> other = list(first_member[c]);
      if (floor_of(first_member[c]) == floor && group_of(first_member[c]) == group_of(i) &&
          std::equal(own.begin(), own.end(), other.begin(), other.end())) {
        class_of[i] = c;
        break;
      }
    }
    if (class_of[i] == kNone) {
      class_of[i] = static_cast<std::uint32_t>(first_member.size());
      candidates.push_back(class_of[i]);
      first_member.push_back(static_cast<std::uint32_t>(i));
    }
  }

  // Members of each class, in index order.
  const std::size_t num_classes = first_member.size();
  std::vector<std::size_t> class_start(num_classes + 1, 0);
  for (std::size_t i = 0; i < n; ++i)
    if (class_of[i] != kNone) ++class_start[class_of[i] + 1];
  for (std::size_t c = 0; c < num_classes; ++c) class_start[c + 1] += class_start[c];
  std::vector<std::uint32_t> members(class_start[num_classes]);
  {
    std::vector<std::size_t> fill(class_start.begin(), class_start.end() - 1);
    for (std::size_t i = 0; i < n; ++i)
      if (class_of[i] != kNone) members[fill[class_of[i]]++] = static_cast<std::uint32_t>(i);
  }
  for (std::size_t c = 0; c < num_classes; ++c) {
    const std::size_t size = class_start[c + 1] - class_start[c];
    std::size_t portions = 0;
    for (std::uint32_t award : list(first_member[c])) {
      if (award >= num_discrete) break;
      portions += static_cast<std::size_t>(std::max(discrete.at(award).partition, 0LL));
      if (portions >= size) break;
    }
    // With a floor above 0 and no pool, the members left out could reach no floor: the programme
    // has no solution then, and the general rows let the solver prove it.
    const std::span<const std::uint32_t> own = list(first_member[c]);
    if (portions >= size || (floor_of(first_member[c]) > 0 && own.back() < num_discrete)) continue;
    const auto first = members.begin() + static_cast<std::ptrdiff_t>(class_start[c]);
    const auto last = members.begin() + static_cast<std::ptrdiff_t>(class_start[c + 1]);
    const auto kept = first + static_cast<std::ptrdiff_t>(portions);
    std::nth_element(first, kept, last, [&](std::uint32_t a, std::uint32_t b) {
      return targets[a] != targets[b] ? targets[a] > targets[b] : a < b;
    });
    for (auto it = kept; it != last; ++it) dropped[*it] = 1;
  }
  return dropped;
}

}  // namespace

// Why each condition: docs/model.md, "When the reduced form applies".
bool reduced_form_applies(std::size_t num_students, const AwardMap& discrete, const AwardMap& pools,
                          const std::vector<double>& targets, const std::vector<double>* floors) {
  if (num_students == 0) return false;
  for (std::size_t i = 0; i < num_students; ++i) {
    if (!std::isfinite(targets[i])) return false;
    if (floors != nullptr && !std::isfinite((*floors)[i])) return false;
  }
  std::vector<std::uint8_t> eligible_somewhere(num_students, 0);
  auto entries_are_flags = [&](const Award& award) {
    for (std::size_t i = 0; i < num_students; ++i) {
      const double b = award.candidates_bin[i];
      if (b != 0 && b != 1) return false;
      if (b == 1) eligible_somewhere[i] = 1;
    }
    return true;
  };
  for (const auto& entry : discrete) {
    const Award& award = *entry.second;
    if (!(award.granularity > 0) || !std::isfinite(award.granularity) || award.partition < 0 ||
        !entries_are_flags(award))
      return false;
  }
  for (const auto& entry : pools) {
    const Award& pool = *entry.second;
    // A negative cap holds every student's variable below 0; negative money fits no sum.
    if (!(pool.cap >= 0) || !(pool.available >= 0) || !entries_are_flags(pool)) return false;
  }
  if (floors != nullptr) {
    for (std::size_t i = 0; i < num_students; ++i)
      if ((*floors)[i] > 0 && !eligible_somewhere[i]) return false;
  }
  return true;
}

// The three kinds of student: docs/model.md, "The reduced programme"; why folding keeps the
// optimum: "Folded students".
ReducedProgramme::ReducedProgramme(const ProgrammeInputs& inputs)
    : n_(inputs.num_students),
      discrete_(inputs.discrete),
      pools_(inputs.pools),
      targets_(inputs.targets),
      floors_(inputs.floors),
      groups_(inputs.groups) {
  kind_.resize(n_);
  for (std::size_t i = 0; i < n_; ++i) {
    const bool has_floor = floors_ != nullptr && (*floors_)[i] > 0;
    if (targets_[i] > 0) {
      kind_[i] = Kind::deviating;
    } else {
      kind_[i] = has_floor ? Kind::linear : Kind::folded;
      if (!has_floor) ++folded_count_;
    }
  }
  const std::vector<std::uint8_t> without_portions =
      students_without_portions(n_, discrete_, pools_, targets_, floors_, groups_);
  for (std::uint8_t dropped : without_portions) portionless_count_ += dropped;
  d_start_.assign(1, 0);
  f_start_.assign(1, 0);
  for (const auto& entry : discrete_) {
    for (std::size_t i : entry.second->candidates) {
      if (i >= n_) break;
      if (kind_[i] == Kind::folded) {
        f_student_.push_back(static_cast<std::uint32_t>(i));
      } else if (!without_portions[i]) {
        d_student_.push_back(static_cast<std::uint32_t>(i));
      }
    }
    d_start_.push_back(d_student_.size());
    f_start_.push_back(f_student_.size());
  }
  p_start_.assign(1, 0);
  for (const auto& entry : pools_) {
    for (std::size_t i : entry.second->candidates) {
      if (i >= n_) break;
      if (kind_[i] != Kind::folded) p_student_.push_back(static_cast<std::uint32_t>(i));
    }
    p_start_.push_back(p_student_.size());
  }

  // A student with one variable of its own is compact when the variable's bounds can hold its
  // floor: a portion at least as large as the floor, or a floor within the pool's cap. (Otherwise
  // no solution exists, which the general rows let the solver prove.)
  std::vector<std::uint8_t> own(n_, 0);
  std::vector<double> reach_one(n_, 0.0);  // the portion size or pool cap of a single variable
  auto count_own = [&](std::uint32_t i, double reach) {
    if (own[i] < 2) ++own[i];
    reach_one[i] = reach;
  };
  for (std::size_t d = 0; d < discrete_.size(); ++d)
    for (std::size_t k = d_start_[d]; k < d_start_[d + 1]; ++k)
      count_own(d_student_[k], discrete_.at(d).granularity);
  for (std::size_t p = 0; p < pools_.size(); ++p)
    for (std::size_t k = p_start_[p]; k < p_start_[p + 1]; ++k)
      count_own(p_student_[k], pools_.at(p).cap);
  compact_.assign(n_, 0);
  for (std::size_t i = 0; i < n_; ++i) {
    if (own[i] != 1) continue;
    const double floor = floors_ != nullptr ? (*floors_)[i] : 0.0;
    if (floor <= 0 || floor <= reach_one[i]) {
      compact_[i] = 1;
      ++compact_count_;
    }
  }

  // Compact students whose pool money counts one for one against their deviation share one
  // variable per pool, when a pool has many of them (docs/model.md, "Pooled students").
  g_start_.assign(1, 0);
  pooled_.assign(n_, 0);
  std::vector<std::uint32_t> kept;
  std::vector<std::size_t> kept_start(1, 0);
  for (std::size_t p = 0; p < pools_.size(); ++p) {
    const double cap = pools_.at(p).cap;
    std::size_t count = 0;
    auto pooled = [&](std::uint32_t i) {
      return compact_[i] && kind_[i] == Kind::deviating &&
             compact_pool_bounds(i, cap).second <= targets_[i];
    };
    for (std::size_t k = p_start_[p]; k < p_start_[p + 1]; ++k) count += pooled(p_student_[k]);
    for (std::size_t k = p_start_[p]; k < p_start_[p + 1]; ++k) {
      const std::uint32_t i = p_student_[k];
      if (count >= kPooledAtLeast && pooled(i)) {
        pooled_[i] = 1;
        g_student_.push_back(i);
        const auto [lower, upper] = compact_pool_bounds(i, cap);
        g_lower_.push_back(lower);
        g_upper_.push_back(upper);
      } else {
        kept.push_back(i);
      }
    }
    g_start_.push_back(g_student_.size());
    kept_start.push_back(kept.size());
  }
  p_student_ = std::move(kept);
  p_start_ = std::move(kept_start);
}

// The bounds of a compact student's pool variable: at least its floor, and at most the larger of
// its target and its floor (within the cap), since pool money beyond both only adds deviation.
// Between these bounds the deviation is linear in the amount (docs/model.md).
std::pair<double, double> ReducedProgramme::compact_pool_bounds(std::size_t i, double cap) const {
  const double floor = floors_ != nullptr ? (*floors_)[i] : 0.0;
  return {std::max(floor, 0.0), std::min(cap, std::max(targets_[i], floor))};
}

void ReducedProgramme::add_variables(MPSolver& solver) {
  const std::string no_name;
  d_var_.resize(d_student_.size());
  count_var_.assign(discrete_.size(), nullptr);
  for (std::size_t d = 0; d < discrete_.size(); ++d) {
    for (std::size_t k = d_start_[d]; k < d_start_[d + 1]; ++k) {
      // A compact student's floor above 0 is met by its one portion alone.
      const std::size_t i = d_student_[k];
      const bool floor_held = compact_[i] && floors_ != nullptr && (*floors_)[i] > 0;
      d_var_[k] = floor_held ? solver.MakeIntVar(1, 1, no_name) : solver.MakeBoolVar(no_name);
    }
    const std::size_t folded = f_start_[d + 1] - f_start_[d];
    if (folded > 0) count_var_[d] = solver.MakeIntVar(0, static_cast<double>(folded), no_name);
  }
  p_var_.resize(p_student_.size());
  for (std::size_t p = 0; p < pools_.size(); ++p) {
    const double cap = pools_.at(p).cap;
    for (std::size_t k = p_start_[p]; k < p_start_[p + 1]; ++k) {
      const std::size_t i = p_student_[k];
      const auto [lower, upper] =
          compact_[i] ? compact_pool_bounds(i, cap) : std::pair<double, double>(0, cap);
      p_var_[k] = solver.MakeNumVar(lower, upper, no_name);
    }
  }
  group_var_.assign(pools_.size(), nullptr);
  for (std::size_t p = 0; p < pools_.size(); ++p) {
    if (g_start_[p] == g_start_[p + 1]) continue;
    double lower = 0, upper = 0;
    for (std::size_t k = g_start_[p]; k < g_start_[p + 1]; ++k) {
      lower += g_lower_[k];
      upper += g_upper_[k];
    }
    group_var_[p] = solver.MakeNumVar(lower, std::max(lower, upper), no_name);
  }
}

// Why rows may be left out: docs/model.md, "Variables only for eligible pairs".
void ReducedProgramme::add_award_rows(MPSolver& solver) {
  for (std::size_t d = 0; d < discrete_.size(); ++d) {
    if (d_start_[d] == d_start_[d + 1] && count_var_[d] == nullptr) continue;  // 0 = 0 holds
    const double portions = static_cast<double>(discrete_.at(d).partition);
    MPConstraint* count = solver.MakeRowConstraint(portions, portions);
    for (std::size_t k = d_start_[d]; k < d_start_[d + 1]; ++k) count->SetCoefficient(d_var_[k], 1);
    if (count_var_[d] != nullptr) count->SetCoefficient(count_var_[d], 1);
  }
  for (std::size_t p = 0; p < pools_.size(); ++p) {
    const Award& pool = pools_.at(p);
    // The row binds only when the caps of its candidates add up to more than its money.
    double reach = pool.cap * static_cast<double>(p_start_[p + 1] - p_start_[p]);
    if (group_var_[p] != nullptr) reach += group_var_[p]->ub();
    if ((p_start_[p] == p_start_[p + 1] && group_var_[p] == nullptr) || reach <= pool.available)
      continue;
    MPConstraint* total = solver.MakeRowConstraint(-MPSolver::infinity(), pool.available);
    for (std::size_t k = p_start_[p]; k < p_start_[p + 1]; ++k) total->SetCoefficient(p_var_[k], 1);
    if (group_var_[p] != nullptr) total->SetCoefficient(group_var_[p], 1);
  }
}

void ReducedProgramme::add_student_rows(MPSolver& solver) {
  // Each student's own variables with their amounts (portion size or 1), student-major.
  std::vector<std::size_t>& start = s_start_;
  start.assign(n_ + 1, 0);
  for (std::uint32_t i : d_student_) ++start[i + 1];
  for (std::uint32_t i : p_student_) ++start[i + 1];
  for (std::size_t i = 0; i < n_; ++i) start[i + 1] += start[i];
  std::vector<const MPVariable*>& var = s_var_;
  std::vector<double>& amount = s_amount_;
  std::vector<std::uint8_t>& is_portion = s_portion_;
  var.assign(start[n_], nullptr);
  amount.assign(start[n_], 0.0);
  is_portion.assign(start[n_], 0);
  s_most_.assign(start[n_], 0.0);
  std::vector<double> reach(n_, 0.0);
  {
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (std::size_t d = 0; d < discrete_.size(); ++d) {
      const double size = discrete_.at(d).granularity;
      for (std::size_t k = d_start_[d]; k < d_start_[d + 1]; ++k) {
        const std::size_t slot = fill[d_student_[k]]++;
        var[slot] = d_var_[k];
        amount[slot] = size;
        is_portion[slot] = 1;
      }
    }
    for (std::size_t p = 0; p < pools_.size(); ++p) {
      const Award& pool = pools_.at(p);
      const double most = std::min(pool.cap, pool.available);
      for (std::size_t k = p_start_[p]; k < p_start_[p + 1]; ++k) {
        const std::size_t slot = fill[p_student_[k]]++;
        var[slot] = p_var_[k];
        amount[slot] = 1;
        s_most_[slot] = most;
        reach[p_student_[k]] += most;
      }
    }
  }

  MPObjective* objective = solver.MutableObjective();
  const double infinity = MPSolver::infinity();
  double constant = 0;
  excess_var_.assign(n_, nullptr);
  std::vector<double> sizes;
  ReachableTotals reachable;  // shared by the students with the same portion sizes
  // Adds sign * scale * T_i to a row.
  auto add_total = [&](MPConstraint* row, std::size_t i, double scale) {
    for (std::size_t s = start[i]; s < start[i + 1]; ++s)
      row->SetCoefficient(var[s], scale * amount[s]);
  };
  for (std::size_t i = 0; i < n_; ++i) {
    const double target = targets_[i];
    const double floor = floors_ != nullptr ? (*floors_)[i] : -infinity;
    if (kind_[i] == Kind::folded) {
      constant -= target;  // deviation = T_i - t_i; T_i lives in the award counts
      continue;
    }
    if (pooled_[i]) {
      constant += target;  // deviation = t_i - v_i; v_i lives in the pool's shared variable
      continue;
    }
    if (compact_[i]) {
      // One variable v with its floor in its bounds. A portion: the deviation is t at v = 0 and
      // |g - t| at v = 1. Pool money: t - v while v <= t; above t only when the floor fixes v.
      const std::size_t s = start[i];
      double cost = amount[s];
      if (kind_[i] == Kind::linear) {
        constant -= target;
      } else if (is_portion[s]) {
        constant += target;
        cost = std::fabs(amount[s] - target) - target;
      } else if (var[s]->ub() <= target) {
        constant += target;
        cost = -1;
      } else {
        constant -= target;
      }
      objective->SetCoefficient(var[s], cost);
      continue;
    }
    sizes.clear();
    for (std::size_t s = start[i]; s < start[i + 1]; ++s)
      if (is_portion[s]) sizes.push_back(amount[s]);
    const DeviationEnvelope envelope =
        deviation_envelope(sizes, reach[i], target, floor, reachable);
    if (kind_[i] == Kind::linear) {
      constant -= target;
      for (std::size_t s = start[i]; s < start[i + 1]; ++s)
        objective->SetCoefficient(var[s], amount[s]);
    } else if (start[i] == start[i + 1]) {
      constant += target;  // eligible for nothing: deviation = t_i
    } else {
      // deviation = t_i - T_i + 2 E_i with E_i >= T_i - t_i and E_i >= 0.
      // Why E_i replaces D_i and its two rows: docs/model.md, "The excess variable".
      constant += target;
      const MPVariable* excess = solver.MakeNumVar(0, infinity, "");
      excess_var_[i] = excess;
      MPConstraint* row = solver.MakeRowConstraint(-target, infinity);
      row->SetCoefficient(excess, 1);
      add_total(row, i, -1);
      objective->SetCoefficient(excess, 2);
      for (std::size_t s = start[i]; s < start[i + 1]; ++s)
        objective->SetCoefficient(var[s], -amount[s]);
      // Validity: docs/model.md, "The large-portion cut".
      // A portion larger than the target leaves at least its excess over the target, whatever
      // else the student receives: E_i >= sum over such portions of (size - t_i) x.
      bool has_large = false;
      for (std::size_t s = start[i]; s < start[i + 1] && !has_large; ++s)
        has_large = is_portion[s] && amount[s] > target;
      if (has_large) {
        MPConstraint* excess_cut = solver.MakeRowConstraint(0, infinity);
        excess_cut->SetCoefficient(excess, 1);
        for (std::size_t s = start[i]; s < start[i + 1]; ++s)
          if (is_portion[s] && amount[s] > target)
            excess_cut->SetCoefficient(var[s], -(amount[s] - target));
        ++cut_count_;
      }
      if (envelope.has_cut) {
        // |T - t| >= intercept + slope T, written with the excess: 2E - (1 + slope) T >= intercept
        // - t.
        MPConstraint* cut = solver.MakeRowConstraint(envelope.intercept - target, infinity);
        cut->SetCoefficient(excess, 2);
        add_total(cut, i, -(1 + envelope.slope));
        ++cut_count_;
      }
      if (reach[i] > 0) {
        // Validity: docs/model.md, "The portions-only chord".
        // Pool money that another student takes leaves this one with its portions alone: with G
        // the portion money, |T - t| >= |G - t| - Y >= intercept + slope G - Y for the chord of
        // the portions alone, that is 2E - (1 + slope) G >= intercept - t (Y cancels).
        const DeviationEnvelope portions_only =
            deviation_envelope(sizes, 0, target, -infinity, reachable);
        if (portions_only.has_cut) {
          MPConstraint* cut = solver.MakeRowConstraint(portions_only.intercept - target, infinity);
          cut->SetCoefficient(excess, 2);
          for (std::size_t s = start[i]; s < start[i + 1]; ++s)
            if (is_portion[s]) cut->SetCoefficient(var[s], -(1 + portions_only.slope) * amount[s]);
          ++cut_count_;
        }
      }
    }
    if (floor > 0) {
      // Validity: docs/model.md, "Raised floors".
      // A portion at least as large as the floor meets it alone, so its coefficient can be cut
      // down to the floor: the same integer points, a tighter relaxation.
      MPConstraint* row = solver.MakeRowConstraint(envelope.floor, infinity);
      for (std::size_t s = start[i]; s < start[i + 1]; ++s)
        row->SetCoefficient(var[s],
                            is_portion[s] ? std::min(amount[s], envelope.floor) : amount[s]);
      if (envelope.floor > floor) ++cut_count_;
    }
  }
  for (std::size_t d = 0; d < discrete_.size(); ++d)
    if (count_var_[d] != nullptr)
      objective->SetCoefficient(count_var_[d], discrete_.at(d).granularity);
  for (const MPVariable* shared : group_var_)
    if (shared != nullptr) objective->SetCoefficient(shared, -1);
  objective->SetOffset(constant);
  objective->SetMinimization();

  std::vector<double> start_values = greedy_start();
  if (!start_values.empty()) solver.SetHint(std::move(start_values));
  solver.SetCutSeparator([this](std::span<const double> values) { return separate(values); });
  solver.SetSolutionProposer(
      [this](std::span<const double> relaxation, std::span<const double> incumbent) {
        return propose(relaxation, incumbent);
      });
  solver.SetNetworkRelaxation([this] { return network_relaxation(); });
}

// Validity in full: docs/model.md, "The separated cut".
// For a deviating student with a fractional portion x_j: when x_j = 1 the total holds that
// portion and every other portion and pool amount the student receives, so
//   E >= (g_j - t) x_j + sum over d in S of g_d (x_d + x_j - 1) + sum over p in P of (y_p - c_p (1
//   - x_j))
// for any set S of the student's other portions and P of its pools (c_p the most the pool can
// give one student): each term is at most 0 when x_j = 0, and when x_j = 1 the right-hand side
// is at most T - t <= E. The terms that help are those positive at the relaxation's values.
std::vector<CutRow> ReducedProgramme::separate(std::span<const double> values) const {
  std::vector<CutRow> cuts;
  constexpr double fraction = 1e-6;
  for (std::size_t i = 0; i < n_; ++i) {
    const MPVariable* excess = excess_var_[i];
    if (excess == nullptr) continue;
    const double target = targets_[i];
    const double e = values[static_cast<std::size_t>(excess->index())];
    for (std::size_t j = s_start_[i]; j < s_start_[i + 1]; ++j) {
      if (!s_portion_[j]) continue;
      const double xj = values[static_cast<std::size_t>(s_var_[j]->index())];
      if (xj < fraction || xj > 1 - fraction) continue;
      CutRow cut;
      cut.columns.push_back(excess->index());
      cut.values.push_back(1);
      double coefficient = s_amount_[j] - target, constant = 0, others = 0;
      for (std::size_t s = s_start_[i]; s < s_start_[i + 1]; ++s) {
        if (s == j) continue;
        // The term amount * (v - unit (1 - x_j)), with unit the variable's largest value.
        const double v = values[static_cast<std::size_t>(s_var_[s]->index())];
        const double unit = s_portion_[s] ? 1.0 : s_most_[s];
        if (!std::isfinite(unit) || v - unit * (1 - xj) <= fraction * std::max(1.0, unit)) continue;
        coefficient += s_amount_[s] * unit;
        constant += s_amount_[s] * unit;
        others += s_amount_[s] * v;
        cut.columns.push_back(s_var_[s]->index());
        cut.values.push_back(-s_amount_[s]);
      }
      const double violation = coefficient * xj + others - constant - e;
      if (violation <= 1e-6 * std::max(1.0, target)) continue;
      cut.columns.push_back(s_var_[j]->index());
      cut.values.push_back(-coefficient);
      cut.lower = -constant;
      cut.upper = MPSolver::infinity();
      cuts.push_back(std::move(cut));
    }
  }
  return cuts;
}

// Step by step: docs/model.md, "The greedy start".
// A start that keeps every rule: portions first (largest sizes first, each to the students it
// brings closest to their targets, floors first), then pool money to what is still missing.
// Empty when a floor stays out of reach.
std::vector<double> ReducedProgramme::greedy_start() const {
  const std::size_t num_discrete = discrete_.size();
  std::vector<double> total(n_, 0.0);
  std::vector<double> floor(n_, 0.0);
  if (floors_ != nullptr)
    for (std::size_t i = 0; i < n_; ++i) floor[i] = std::max((*floors_)[i], 0.0);
  std::vector<double> d_take(d_student_.size(), 0.0), p_take(p_student_.size(), 0.0);
  std::vector<double> counts(num_discrete, 0.0);

  // Change of the objective when student i receives `amount` more.
  auto gain = [&](std::size_t i, double amount) {
    const double before = total[i], after = total[i] + amount;
    double change = kind_[i] == Kind::deviating
                        ? std::fabs(after - targets_[i]) - std::fabs(before - targets_[i])
                        : amount;
    // A floor still out of reach comes first.
    if (before < floor[i]) change -= 4 * std::min(amount, floor[i] - before) + 1e9;
    return change;
  };

  std::vector<std::size_t> order(num_discrete);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return discrete_.at(a).granularity > discrete_.at(b).granularity;
  });
  std::vector<std::pair<double, std::size_t>> ranked;
  for (std::size_t d : order) {
    const Award& award = discrete_.at(d);
    const double size = award.granularity;
    long long left = award.partition;
    ranked.clear();
    for (std::size_t k = d_start_[d]; k < d_start_[d + 1]; ++k)
      ranked.emplace_back(gain(d_student_[k], size), k);
    std::sort(ranked.begin(), ranked.end());
    const double folded = static_cast<double>(f_start_[d + 1] - f_start_[d]);
    std::size_t next = 0;
    while (left > 0) {
      // A folded student costs exactly the portion size.
      const bool own = next < ranked.size() && (ranked[next].first < size || counts[d] >= folded);
      if (own) {
        const std::size_t k = ranked[next++].second;
        d_take[k] = 1;
        total[d_student_[k]] += size;
      } else if (counts[d] < folded) {
        counts[d] += 1;
      } else {
        return {};  // more portions than candidates: the programme has no solution
      }
      --left;
    }
  }

  // Pools, narrowest first, to floors still missing and then to targets still missing.
  std::vector<std::size_t> pool_order(pools_.size());
  std::iota(pool_order.begin(), pool_order.end(), 0);
  std::stable_sort(pool_order.begin(), pool_order.end(), [&](std::size_t a, std::size_t b) {
    return p_start_[a + 1] - p_start_[a] < p_start_[b + 1] - p_start_[b];
  });
  std::vector<double> budget(pools_.size());
  for (std::size_t p = 0; p < pools_.size(); ++p) budget[p] = pools_.at(p).available;
  std::vector<double> g_take(pools_.size(), 0.0);
  for (int round = 0; round < 2; ++round) {
    for (std::size_t p : pool_order) {
      const double cap = pools_.at(p).cap;
      if (group_var_[p] != nullptr) {
        // The pooled students' floors first, then their targets (their variable's bounds).
        const double aim = round == 0 ? group_var_[p]->lb() : group_var_[p]->ub();
        const double give = std::min(aim - g_take[p], budget[p]);
        if (give > 0) {
          g_take[p] += give;
          budget[p] -= give;
        }
        if (round == 0 && g_take[p] < group_var_[p]->lb()) return {};
      }
      for (std::size_t k = p_start_[p]; k < p_start_[p + 1] && budget[p] > 0; ++k) {
        const std::size_t i = p_student_[k];
        const double aim =
            round == 0 ? floor[i] : (kind_[i] == Kind::deviating ? targets_[i] : 0.0);
        const double missing = aim - total[i];
        if (!(missing > 0)) continue;
        const double give = std::min({missing, cap - p_take[k], budget[p]});
        if (!(give > 0)) continue;
        p_take[k] += give;
        budget[p] -= give;
        total[i] += give;
      }
    }
  }
  for (std::size_t i = 0; i < n_; ++i)
    if (!pooled_[i] && total[i] < floor[i] * (1 - 1e-12)) return {};

  return values_of(d_take, p_take, g_take, counts, total);
}

std::size_t ReducedProgramme::num_variables() const {
  std::size_t num_vars = 0;
  auto note = [&](const MPVariable* v) {
    if (v != nullptr) num_vars = std::max(num_vars, static_cast<std::size_t>(v->index()) + 1);
  };
  for (const MPVariable* v : d_var_) note(v);
  for (const MPVariable* v : p_var_) note(v);
  for (const MPVariable* v : count_var_) note(v);
  for (const MPVariable* v : excess_var_) note(v);
  for (const MPVariable* v : group_var_) note(v);
  return num_vars;
}

// Values in creation order, with each excess at its least.
std::vector<double> ReducedProgramme::values_of(const std::vector<double>& portions,
                                                const std::vector<double>& pool_money,
                                                const std::vector<double>& shared,
                                                const std::vector<double>& counts,
                                                const std::vector<double>& total) const {
  std::vector<double> values(num_variables(), 0.0);
  for (std::size_t k = 0; k < d_var_.size(); ++k) values[d_var_[k]->index()] = portions[k];
  for (std::size_t k = 0; k < p_var_.size(); ++k) values[p_var_[k]->index()] = pool_money[k];
  for (std::size_t p = 0; p < pools_.size(); ++p)
    if (group_var_[p] != nullptr) values[group_var_[p]->index()] = shared[p];
  for (std::size_t d = 0; d < discrete_.size(); ++d)
    if (count_var_[d] != nullptr) values[count_var_[d]->index()] = counts[d];
  for (std::size_t i = 0; i < n_; ++i)
    if (excess_var_[i] != nullptr)
      values[excess_var_[i]->index()] = std::max(0.0, total[i] - targets_[i]);
  return values;
}

// Why these rows keep exactly the floors a solution of the programme can have: docs/model.md,
// "One result among equal optima".
std::vector<FloorLevel> ReducedProgramme::add_floor_stage(MPSolver& solver,
                                                          const FloorGroups& groups,
                                                          std::span<const double> group_floors) {
  if (!some_floor_below_basic(groups, group_floors)) return {};
  const std::size_t num_groups = groups.basic.size();
  auto below = [&](std::size_t c) {
    return groups.basic[c] > 0 && clearly_below(group_floors[c], groups.basic[c]);
  };
  // The pool of each pooled student, and whether a pool's money goes to one group's pooled
  // students alone.
  std::vector<std::size_t> pool_of(n_, 0);
  std::vector<std::uint8_t> shared(pools_.size(), 0);
  for (std::size_t p = 0; p < pools_.size(); ++p) {
    shared[p] = p_start_[p + 1] > p_start_[p];
    for (std::size_t k = g_start_[p]; k < g_start_[p + 1]; ++k) {
      pool_of[g_student_[k]] = p;
      if (groups.group_of[g_student_[k]] != groups.group_of[g_student_[g_start_[p]]]) shared[p] = 1;
    }
  }
  // The water-filling already gives each such group the most its pools allow when its members
  // are pooled in pools of their own or can receive nothing.
  bool exact = true;
  for (std::size_t i = 0; i < n_ && exact; ++i) {
    if (!below(groups.group_of[i])) continue;
    exact = pooled_[i] ? !shared[pool_of[i]] : s_start_[i + 1] == s_start_[i];
  }
  if (exact) return {};

  std::vector<double> most(num_groups, 0.0);
  for (std::size_t c = 0; c < num_groups; ++c) most[c] = std::max(groups.basic[c], 0.0);
  for (std::size_t k = 0; k < g_student_.size(); ++k) {
    double& m = most[groups.group_of[g_student_[k]]];
    m = std::min(m, g_upper_[k]);
  }
  for (std::size_t i = 0; i < n_; ++i)
    if (!pooled_[i] && s_start_[i + 1] == s_start_[i]) most[groups.group_of[i]] = 0;
  std::vector<FloorLevel> levels;
  level_var_.assign(num_groups, nullptr);
  for (std::size_t c = 0; c < num_groups; ++c) {
    if (!(groups.basic[c] > 0) || groups.members[c] == 0) continue;
    level_var_[c] = solver.MakeNumVar(0, most[c], "");
    levels.push_back({level_var_[c], c, std::clamp(group_floors[c], 0.0, most[c])});
  }
  // A member with variables of its own: its total is at least the level.
  for (std::size_t i = 0; i < n_; ++i) {
    const MPVariable* level = level_var_[groups.group_of[i]];
    if (level == nullptr || pooled_[i] || s_start_[i + 1] == s_start_[i]) continue;
    MPConstraint* row = solver.MakeRowConstraint(0, MPSolver::infinity());
    for (std::size_t s = s_start_[i]; s < s_start_[i + 1]; ++s)
      row->SetCoefficient(s_var_[s], s_amount_[s]);
    row->SetCoefficient(level, -1);
  }
  // Pooled members: the pool's shared money covers the level of each of them.
  std::vector<double> count(num_groups, 0.0);
  for (std::size_t p = 0; p < pools_.size(); ++p) {
    if (group_var_[p] == nullptr) continue;
    std::fill(count.begin(), count.end(), 0.0);
    for (std::size_t k = g_start_[p]; k < g_start_[p + 1]; ++k)
      count[groups.group_of[g_student_[k]]] += 1;
    MPConstraint* row = solver.MakeRowConstraint(-MPSolver::infinity(), 0);
    for (std::size_t c = 0; c < num_groups; ++c)
      if (level_var_[c] != nullptr && count[c] > 0) row->SetCoefficient(level_var_[c], count[c]);
    row->SetCoefficient(group_var_[p], -1);
  }
  return levels;
}

Assignment ReducedProgramme::read(const MPSolver&) const {
  // solution_value is 0 for every variable when the solve found no solution.
  Assignment assignment;
  assignment.portions.assign(discrete_.size(), std::vector<double>(n_, 0.0));
  assignment.amounts.assign(pools_.size(), std::vector<double>(n_, 0.0));
  for (std::size_t d = 0; d < discrete_.size(); ++d) {
    for (std::size_t k = d_start_[d]; k < d_start_[d + 1]; ++k)
      assignment.portions[d][d_student_[k]] = std::round(d_var_[k]->solution_value());
  }
  for (std::size_t p = 0; p < pools_.size(); ++p) {
    for (std::size_t k = p_start_[p]; k < p_start_[p + 1]; ++k)
      assignment.amounts[p][p_student_[k]] = p_var_[k]->solution_value();
  }

  // Why any split keeps the objective: docs/model.md, "Pooled students"; the rule that picks
  // one: "One result among equal optima". Each pooled student receives at least its least and
  // its group's level from the floors' stage (when it ran), and the rest is water-filled.
  std::vector<double> lower, upper;
  for (std::size_t p = 0; p < pools_.size(); ++p) {
    if (group_var_[p] == nullptr) continue;
    const std::size_t first = g_start_[p], last = g_start_[p + 1];
    lower.assign(g_lower_.begin() + first, g_lower_.begin() + last);
    upper.assign(g_upper_.begin() + first, g_upper_.begin() + last);
    if (!level_var_.empty()) {
      for (std::size_t k = first; k < last; ++k) {
        const MPVariable* level = level_var_[groups_->group_of[g_student_[k]]];
        if (level != nullptr)
          lower[k - first] =
              std::max(lower[k - first], std::min(upper[k - first], level->solution_value()));
      }
    }
    const double money = group_var_[p]->solution_value();
    // Levels that add up to more than the money, by the solver's noise, are filled as far as it
    // goes: the pool is never overspent.
    double levels = 0;
    for (double v : lower) levels += v;
    std::vector<double> amounts;
    if (levels > money) {
      std::vector<double> least(g_lower_.begin() + first, g_lower_.begin() + last);
      amounts = water_fill(least, lower, money);
    } else {
      amounts = water_fill(lower, upper, money);
    }
    for (std::size_t k = first; k < last; ++k)
      assignment.amounts[p][g_student_[k]] = amounts[k - first];
  }

  // Why any choice keeps the objective: docs/model.md, "Folded students"; the rule that picks
  // one: "One result among equal optima".
  std::vector<FoldedCandidates> awards;
  std::vector<double> size(discrete_.size());
  std::vector<std::uint8_t> folded(n_, 0);
  for (std::size_t i = 0; i < n_; ++i) folded[i] = kind_[i] == Kind::folded;
  for (std::size_t d = 0; d < discrete_.size(); ++d) {
    size[d] = discrete_.at(d).granularity;
    if (count_var_[d] == nullptr) continue;
    const std::size_t first = f_start_[d], last = f_start_[d + 1];
    const std::size_t portions = static_cast<std::size_t>(std::clamp(
        std::llround(count_var_[d]->solution_value()), 0LL, static_cast<long long>(last - first)));
    awards.push_back(
        {std::span<const std::uint32_t>(f_student_.data() + first, last - first), d, portions});
  }
  const std::vector<std::uint8_t> kept = groups_ != nullptr
                                             ? folded_keepers(*groups_, folded, awards, size)
                                             : std::vector<std::uint8_t>();
  std::vector<std::uint32_t> held(n_, 0);
  const auto receivers = hand_out_folded(awards, kept, held);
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
