// The builder of the reduced programme: its variables and rows, made from the reduction record
// (reduction.h) in the order docs/model.md, "The reduced programme", lists them. The hand-out
// after the solve is in disaggregation.cpp, the greedy start in greedy_start.cpp, the separated
// cut in separated_cut.cpp and the proposed solutions in reduced_proposal.cpp.

#include "formulation/reduced_programme.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "formulation/tie_rules.h"
#include "model/award.h"
#include "reduction.h"

namespace bursary {

ReducedProgramme::ReducedProgramme(const ProgrammeInputs& inputs)
    : n_(inputs.num_students),
      discrete_(inputs.discrete),
      pools_(inputs.pools),
      targets_(inputs.targets),
      floors_(inputs.floors),
      groups_(inputs.groups),
      reduction_(std::make_unique<const Reduction>(reduce_students(inputs))) {}

ReducedProgramme::~ReducedProgramme() = default;

std::size_t ReducedProgramme::folded_students() const noexcept { return reduction_->folded_count; }
std::size_t ReducedProgramme::compact_students() const noexcept {
  return reduction_->compact_count;
}
std::size_t ReducedProgramme::pooled_students() const noexcept {
  return reduction_->g_student.size();
}
std::size_t ReducedProgramme::portionless_students() const noexcept {
  return reduction_->portionless_count;
}

void ReducedProgramme::add_variables(MPSolver& solver) {
  const Reduction& r = *reduction_;
  auto floor_of = [&](std::size_t i) { return floors_ != nullptr ? (*floors_)[i] : 0.0; };
  const std::string no_name;
  d_var_.resize(r.d_student.size());
  count_var_.assign(discrete_.size(), nullptr);
  for (std::size_t d = 0; d < discrete_.size(); ++d) {
    for (std::size_t k = r.d_start[d]; k < r.d_start[d + 1]; ++k) {
      // A compact student's floor above 0 is met by its one portion alone.
      const std::size_t i = r.d_student[k];
      const bool floor_held = r.compact(i) && floors_ != nullptr && (*floors_)[i] > 0;
      d_var_[k] = floor_held ? solver.MakeIntVar(1, 1, no_name) : solver.MakeBoolVar(no_name);
    }
    const std::size_t folded = r.f_start[d + 1] - r.f_start[d];
    if (folded > 0) count_var_[d] = solver.MakeIntVar(0, static_cast<double>(folded), no_name);
  }
  p_var_.resize(r.p_student.size());
  for (std::size_t p = 0; p < pools_.size(); ++p) {
    const double cap = pools_.at(p).cap;
    for (std::size_t k = r.p_start[p]; k < r.p_start[p + 1]; ++k) {
      const std::size_t i = r.p_student[k];
      const auto [lower, upper] = r.compact(i) ? compact_pool_bounds(targets_[i], floor_of(i), cap)
                                               : std::pair<double, double>(0, cap);
      p_var_[k] = solver.MakeNumVar(lower, upper, no_name);
    }
  }
  group_var_.assign(pools_.size(), nullptr);
  for (std::size_t p = 0; p < pools_.size(); ++p) {
    if (r.g_start[p] == r.g_start[p + 1]) continue;
    double lower = 0, upper = 0;
    for (std::size_t k = r.g_start[p]; k < r.g_start[p + 1]; ++k) {
      lower += r.g_lower[k];
      upper += r.g_upper[k];
    }
    group_var_[p] = solver.MakeNumVar(lower, std::max(lower, upper), no_name);
  }
}

// Why rows may be left out: docs/model.md, "Variables only for eligible pairs".
void ReducedProgramme::add_award_rows(MPSolver& solver) {
  const Reduction& r = *reduction_;
  for (std::size_t d = 0; d < discrete_.size(); ++d) {
    if (r.d_start[d] == r.d_start[d + 1] && count_var_[d] == nullptr) continue;  // 0 = 0 holds
    const double portions = static_cast<double>(discrete_.at(d).partition);
    MPConstraint* count = solver.MakeRowConstraint(portions, portions);
    for (std::size_t k = r.d_start[d]; k < r.d_start[d + 1]; ++k)
      count->SetCoefficient(d_var_[k], 1);
    if (count_var_[d] != nullptr) count->SetCoefficient(count_var_[d], 1);
  }
  for (std::size_t p = 0; p < pools_.size(); ++p) {
    const Award& pool = pools_.at(p);
    // The row binds only when the caps of its candidates add up to more than its money.
    double reach = pool.cap * static_cast<double>(r.p_start[p + 1] - r.p_start[p]);
    if (group_var_[p] != nullptr) reach += group_var_[p]->ub();
    if ((r.p_start[p] == r.p_start[p + 1] && group_var_[p] == nullptr) || reach <= pool.available)
      continue;
    MPConstraint* total = solver.MakeRowConstraint(-MPSolver::infinity(), pool.available);
    for (std::size_t k = r.p_start[p]; k < r.p_start[p + 1]; ++k)
      total->SetCoefficient(p_var_[k], 1);
    if (group_var_[p] != nullptr) total->SetCoefficient(group_var_[p], 1);
  }
}

// Each student's own variables with their amounts (portion size or 1), student-major, and per
// student the most pool money it can reach.
std::vector<double> ReducedProgramme::index_own_variables() {
  const Reduction& r = *reduction_;
  std::vector<std::size_t>& start = s_start_;
  start.assign(n_ + 1, 0);
  for (std::uint32_t i : r.d_student) ++start[i + 1];
  for (std::uint32_t i : r.p_student) ++start[i + 1];
  for (std::size_t i = 0; i < n_; ++i) start[i + 1] += start[i];
  s_var_.assign(start[n_], nullptr);
  s_award_.assign(start[n_], 0);
  // Per award, what one unit of its variables gives a student and, for a pool, the most it gives.
  award_amount_.assign(discrete_.size() + pools_.size(), 1.0);
  award_most_.assign(discrete_.size() + pools_.size(), 0.0);
  for (std::size_t d = 0; d < discrete_.size(); ++d) award_amount_[d] = discrete_.at(d).granularity;
  for (std::size_t p = 0; p < pools_.size(); ++p)
    award_most_[discrete_.size() + p] = std::min(pools_.at(p).cap, pools_.at(p).available);
  std::vector<double> reach(n_, 0.0);
  std::vector<std::size_t> fill(start.begin(), start.end() - 1);
  for (std::size_t d = 0; d < discrete_.size(); ++d) {
    for (std::size_t k = r.d_start[d]; k < r.d_start[d + 1]; ++k) {
      const std::size_t slot = fill[r.d_student[k]]++;
      s_var_[slot] = d_var_[k];
      s_award_[slot] = static_cast<std::uint32_t>(d);
    }
  }
  for (std::size_t p = 0; p < pools_.size(); ++p) {
    const std::uint32_t award = static_cast<std::uint32_t>(discrete_.size() + p);
    for (std::size_t k = r.p_start[p]; k < r.p_start[p + 1]; ++k) {
      const std::size_t slot = fill[r.p_student[k]]++;
      s_var_[slot] = p_var_[k];
      s_award_[slot] = award;
      reach[r.p_student[k]] += award_most_[award];
    }
  }
  return reach;
}

// Adds scale * T_i to a row.
void ReducedProgramme::add_total(MPConstraint* row, std::size_t i, double scale) const {
  for (std::size_t s = s_start_[i]; s < s_start_[i + 1]; ++s)
    row->SetCoefficient(s_var_[s], scale * s_amount(s));
}

// The excess variable of a deviating student with variables of its own, its row, its share of
// the objective and its cuts. sizes are its portion sizes and reach the pool money it can reach.
void ReducedProgramme::add_excess_rows(MPSolver& solver, std::size_t i,
                                       const DeviationEnvelope& envelope,
                                       const std::vector<double>& sizes, double reach,
                                       ReachableTotals& reachable) {
  MPObjective* objective = solver.MutableObjective();
  const double infinity = MPSolver::infinity();
  const double target = targets_[i];
  const MPVariable* excess = solver.MakeNumVar(0, infinity, "");
  excess_var_[i] = excess;
  MPConstraint* row = solver.MakeRowConstraint(-target, infinity);
  row->SetCoefficient(excess, 1);
  add_total(row, i, -1);
  objective->SetCoefficient(excess, 2);
  for (std::size_t s = s_start_[i]; s < s_start_[i + 1]; ++s)
    objective->SetCoefficient(s_var_[s], -s_amount(s));
  // Validity: docs/model.md, "The large-portion cut".
  // A portion larger than the target leaves at least its excess over the target, whatever
  // else the student receives: E_i >= sum over such portions of (size - t_i) x.
  bool has_large = false;
  for (std::size_t s = s_start_[i]; s < s_start_[i + 1] && !has_large; ++s)
    has_large = s_portion(s) && s_amount(s) > target;
  if (has_large) {
    MPConstraint* excess_cut = solver.MakeRowConstraint(0, infinity);
    excess_cut->SetCoefficient(excess, 1);
    for (std::size_t s = s_start_[i]; s < s_start_[i + 1]; ++s)
      if (s_portion(s) && s_amount(s) > target)
        excess_cut->SetCoefficient(s_var_[s], -(s_amount(s) - target));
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
  if (reach > 0) {
    // Validity: docs/model.md, "The portions-only chord".
    // Pool money that another student takes leaves this one with its portions alone: with G
    // the portion money, |T - t| >= |G - t| - Y >= intercept + slope G - Y for the chord of
    // the portions alone, that is 2E - (1 + slope) G >= intercept - t (Y cancels).
    const DeviationEnvelope portions_only =
        deviation_envelope(sizes, 0, target, -infinity, reachable);
    if (portions_only.has_cut) {
      MPConstraint* cut = solver.MakeRowConstraint(portions_only.intercept - target, infinity);
      cut->SetCoefficient(excess, 2);
      for (std::size_t s = s_start_[i]; s < s_start_[i + 1]; ++s)
        if (s_portion(s)) cut->SetCoefficient(s_var_[s], -(1 + portions_only.slope) * s_amount(s));
      ++cut_count_;
    }
  }
}

void ReducedProgramme::add_student_rows(MPSolver& solver) {
  const Reduction& r = *reduction_;
  const std::vector<double> reach = index_own_variables();
  const std::vector<std::size_t>& start = s_start_;
  const std::vector<const MPVariable*>& var = s_var_;
  auto amount = [this](std::size_t s) { return s_amount(s); };
  auto is_portion = [this](std::size_t s) { return s_portion(s); };

  MPObjective* objective = solver.MutableObjective();
  const double infinity = MPSolver::infinity();
  double constant = 0;
  excess_var_.assign(n_, nullptr);
  std::vector<double> sizes;
  ReachableTotals reachable;  // shared by the students with the same portion sizes
  for (std::size_t i = 0; i < n_; ++i) {
    const double target = targets_[i];
    const double floor = floors_ != nullptr ? (*floors_)[i] : -infinity;
    if (r.kind[i] == StudentKind::folded) {
      constant -= target;  // deviation = T_i - t_i; T_i lives in the award counts
      continue;
    }
    if (r.pooled[i]) {
      constant += target;  // deviation = t_i - v_i; v_i lives in the pool's shared variable
      continue;
    }
    if (r.compact(i)) {
      // One variable v with its floor in its bounds. A portion: the deviation is t at v = 0 and
      // |g - t| at v = 1. Pool money: t - v while v <= t; above t only when the floor fixes v.
      const std::size_t s = start[i];
      double cost = amount(s);
      if (r.kind[i] == StudentKind::linear) {
        constant -= target;
      } else if (is_portion(s)) {
        constant += target;
        cost = std::fabs(amount(s) - target) - target;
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
      if (is_portion(s)) sizes.push_back(amount(s));
    const DeviationEnvelope envelope =
        deviation_envelope(sizes, reach[i], target, floor, reachable);
    if (r.kind[i] == StudentKind::linear) {
      constant -= target;
      for (std::size_t s = start[i]; s < start[i + 1]; ++s)
        objective->SetCoefficient(var[s], amount(s));
    } else if (start[i] == start[i + 1]) {
      constant += target;  // eligible for nothing: deviation = t_i
    } else {
      // deviation = t_i - T_i + 2 E_i with E_i >= T_i - t_i and E_i >= 0.
      // Why E_i replaces D_i and its two rows: docs/model.md, "The excess variable".
      constant += target;
      add_excess_rows(solver, i, envelope, sizes, reach[i], reachable);
    }
    if (floor > 0) {
      // Validity: docs/model.md, "Raised floors".
      // A portion at least as large as the floor meets it alone, so its coefficient can be cut
      // down to the floor: the same integer points, a tighter relaxation.
      MPConstraint* row = solver.MakeRowConstraint(envelope.floor, infinity);
      for (std::size_t s = start[i]; s < start[i + 1]; ++s)
        row->SetCoefficient(var[s],
                            is_portion(s) ? std::min(amount(s), envelope.floor) : amount(s));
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

  // The rounding cut in the feasibility pass only (docs/model.md, "The rounding cut").
  rounding_cuts_ = floors_ == nullptr;
  std::vector<double> start_values = greedy_start();
  if (!start_values.empty()) solver.SetHint(std::move(start_values));
  solver.SetCutSeparator([this](std::span<const double> values) { return separate(values); });
  solver.SetSolutionProposer(
      [this](std::span<const double> relaxation, std::span<const double> incumbent,
             const EndCheck& must_end) { return propose(relaxation, incumbent, must_end); });
  solver.SetNetworkRelaxation([this] { return network_relaxation(); });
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
  const Reduction& r = *reduction_;
  const std::size_t num_groups = groups.basic.size();
  auto below = [&](std::size_t c) {
    return groups.basic[c] > 0 && clearly_below(group_floors[c], groups.basic[c]);
  };
  // The pool of each pooled student, and whether a pool's money goes to one group's pooled
  // students alone.
  std::vector<std::size_t> pool_of(n_, 0);
  std::vector<std::uint8_t> shared(pools_.size(), 0);
  for (std::size_t p = 0; p < pools_.size(); ++p) {
    shared[p] = r.p_start[p + 1] > r.p_start[p];
    for (std::size_t k = r.g_start[p]; k < r.g_start[p + 1]; ++k) {
      pool_of[r.g_student[k]] = p;
      if (groups.group_of[r.g_student[k]] != groups.group_of[r.g_student[r.g_start[p]]])
        shared[p] = 1;
    }
  }
  // The water-filling already gives each such group the most its pools allow when its members
  // are pooled in pools of their own or can receive nothing.
  bool exact = true;
  for (std::size_t i = 0; i < n_ && exact; ++i) {
    if (!below(groups.group_of[i])) continue;
    exact = r.pooled[i] ? !shared[pool_of[i]] : s_start_[i + 1] == s_start_[i];
  }
  if (exact) return {};

  std::vector<double> most(num_groups, 0.0);
  for (std::size_t c = 0; c < num_groups; ++c) most[c] = std::max(groups.basic[c], 0.0);
  for (std::size_t k = 0; k < r.g_student.size(); ++k) {
    double& m = most[groups.group_of[r.g_student[k]]];
    m = std::min(m, r.g_upper[k]);
  }
  for (std::size_t i = 0; i < n_; ++i)
    if (!r.pooled[i] && s_start_[i + 1] == s_start_[i]) most[groups.group_of[i]] = 0;
  // Where every group's first floor already reaches the most its level can be, the first
  // solution is the stage's optimum: nothing is left to search. A member with variables of its
  // own holds its level to the most those variables can give it.
  std::vector<double> reachable = most;
  for (std::size_t i = 0; i < n_; ++i) {
    if (r.pooled[i] || s_start_[i + 1] == s_start_[i]) continue;
    double reach = 0;
    for (std::size_t s = s_start_[i]; s < s_start_[i + 1]; ++s)
      reach += s_portion(s) ? s_var_[s]->ub() * s_amount(s)
                            : std::min(s_var_[s]->ub(), award_most_[s_award_[s]]);
    double& m = reachable[groups.group_of[i]];
    m = std::min(m, reach);
  }
  bool at_most = true;
  for (std::size_t c = 0; c < num_groups && at_most; ++c)
    at_most = !(groups.basic[c] > 0) || groups.members[c] == 0 ||
              !clearly_below(group_floors[c], reachable[c]);
  if (at_most) return {};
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
    if (level == nullptr || r.pooled[i] || s_start_[i + 1] == s_start_[i]) continue;
    MPConstraint* row = solver.MakeRowConstraint(0, MPSolver::infinity());
    for (std::size_t s = s_start_[i]; s < s_start_[i + 1]; ++s)
      row->SetCoefficient(s_var_[s], s_amount(s));
    row->SetCoefficient(level, -1);
  }
  // Pooled members: the pool's shared money covers the level of each of them.
  std::vector<double> count(num_groups, 0.0);
  for (std::size_t p = 0; p < pools_.size(); ++p) {
    if (group_var_[p] == nullptr) continue;
    std::fill(count.begin(), count.end(), 0.0);
    for (std::size_t k = r.g_start[p]; k < r.g_start[p + 1]; ++k)
      count[groups.group_of[r.g_student[k]]] += 1;
    MPConstraint* row = solver.MakeRowConstraint(-MPSolver::infinity(), 0);
    for (std::size_t c = 0; c < num_groups; ++c)
      if (level_var_[c] != nullptr && count[c] > 0) row->SetCoefficient(level_var_[c], count[c]);
    row->SetCoefficient(group_var_[p], -1);
  }
  return levels;
}

}  // namespace bursary
