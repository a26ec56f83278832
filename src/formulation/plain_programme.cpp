/*
 * Builds the unreduced assignment programme in an MPSolver and turns its solution back into
 * portions, amounts and distances per student. add_variables fills x_ and y_, indexed by award and
 * then student, and the row builders, the floor stage and read all rely on them, so it must run
 * first. add_student_rows creates the distance variables that read needs. Before read returns, it
 * deals the folded students' portions again, since the solver's choice among them is arbitrary.
 */
#include "plain_programme.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

namespace bursary {

namespace {

// Forms solver names in one reused buffer, so that naming costs no allocation per variable.
class VariableNamer {
 public:
  /// prefix followed by the student index in decimal ("d_3").
  const std::string& operator()(std::string_view prefix, std::size_t student) {
    name_.assign(prefix);
    // Room for the 20 digits of the largest 64-bit index. to_chars writes no terminating zero, so
    // the append goes by the end pointer it returns.
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, student);
    name_.append(digits, result.ptr);
    return name_;
  }
  /// prefix, the student index, "_" and the award name ("pool_assignments_3_Fund").
  const std::string& operator()(std::string_view prefix, std::size_t student,
                                std::string_view award_name) {
    (*this)(prefix, student);
    name_ += '_';
    name_ += award_name;
    return name_;
  }

 private:
  // Each call overwrites this buffer, so a returned reference holds its name no longer than until
  // the next call.
  std::string name_;
};

}  // namespace

// The plain programme, row by row: docs/model.md, "The plain programme".
void PlainProgramme::add_variables(MPSolver& solver) {
  const std::size_t n = in_.num_students;
  VariableNamer namer;
  // Every student gets a variable, eligible or not, so that x_[d][i] can be addressed by student
  // index directly; the eligibility rows rule out the rest.
  x_.assign(in_.discrete.size(), {});
  for (std::size_t d = 0; d < in_.discrete.size(); ++d) {
    const std::string& award_name = in_.discrete.name_at(d);
    x_[d].reserve(n);
    for (std::size_t i = 0; i < n; ++i)
      x_[d].push_back(solver.MakeBoolVar(namer("discrete_assignments_", i, award_name)));
  }
  y_.assign(in_.pools.size(), {});
  for (std::size_t p = 0; p < in_.pools.size(); ++p) {
    const Award& pool = in_.pools.at(p);
    y_[p].reserve(n);
    for (std::size_t i = 0; i < n; ++i)
      y_[p].push_back(solver.MakeNumVar(0.0, pool.cap, namer("pool_assignments_", i, pool.name)));
  }
}

void PlainProgramme::add_award_rows(MPSolver& solver) {
  const std::size_t n = in_.num_students;
  const double infinity = MPSolver::infinity();
  for (std::size_t d = 0; d < in_.discrete.size(); ++d) {
    const Award& award = in_.discrete.at(d);
    for (std::size_t i = 0; i < n; ++i) {
      // An entry of 0 forces the Boolean to 0 and an entry of 1 leaves it free.
      MPConstraint* eligibility = solver.MakeRowConstraint(-infinity, award.candidates_bin[i]);
      eligibility->SetCoefficient(x_[d][i], 1.0);
    }
    const double portions = static_cast<double>(award.partition);
    // Equal bounds make this an equation: every portion must be handed out. An award with 3
    // portions and 2 eligible students makes the programme infeasible.
    MPConstraint* count = solver.MakeRowConstraint(portions, portions);
    for (std::size_t i = 0; i < n; ++i) count->SetCoefficient(x_[d][i], 1.0);
  }
  for (std::size_t p = 0; p < in_.pools.size(); ++p) {
    const Award& pool = in_.pools.at(p);
    for (std::size_t i = 0; i < n; ++i) {
      const double eligible = pool.candidates_bin[i];
      // An ineligible student gets nothing, also from a pool without limit (inf * 0 is NaN).
      const double bound = eligible == 0 ? 0.0 : pool.cap * eligible;
      MPConstraint* eligibility = solver.MakeRowConstraint(-infinity, bound);
      eligibility->SetCoefficient(y_[p][i], 1.0);
    }
    // Bounded from above alone, so a pool may keep money that would bring no total nearer its
    // target.
    MPConstraint* pool_total = solver.MakeRowConstraint(-infinity, pool.available);
    for (std::size_t i = 0; i < n; ++i) pool_total->SetCoefficient(y_[p][i], 1.0);
  }
}

void PlainProgramme::add_student_rows(MPSolver& solver) {
  const std::size_t n = in_.num_students;
  const double infinity = MPSolver::infinity();
  VariableNamer namer;
  distance_.clear();
  distance_.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    distance_.push_back(solver.MakeNumVar(0.0, infinity, namer("d_", i)));

  // Adds the student total T_i, each term times sign, to a row.
  auto add_total = [&](MPConstraint* row, std::size_t i, double sign) {
    // x counts portions and needs the portion size to become money; y is money already and enters
    // with the bare sign.
    for (std::size_t d = 0; d < in_.discrete.size(); ++d)
      row->SetCoefficient(x_[d][i], sign * in_.discrete.at(d).granularity);
    for (std::size_t p = 0; p < in_.pools.size(); ++p) row->SetCoefficient(y_[p][i], sign);
  };
  for (std::size_t i = 0; i < n; ++i) {
    const double target = in_.targets[i];
    // The two rows together hold D_i at or above |T_i - t_i|, and minimising presses it down onto
    // that value. With a target of 500 and a total of 450 they ask for D_i >= -50 and D_i >= 50,
    // so D_i becomes 50.
    MPConstraint* above = solver.MakeRowConstraint(-target, infinity);  // D_i >= T_i - t_i
    above->SetCoefficient(distance_[i], 1.0);
    add_total(above, i, -1.0);
    MPConstraint* below = solver.MakeRowConstraint(target, infinity);  // D_i >= t_i - T_i
    below->SetCoefficient(distance_[i], 1.0);
    add_total(below, i, 1.0);
    if (in_.floors != nullptr) {
      MPConstraint* floor = solver.MakeRowConstraint((*in_.floors)[i], infinity);  // T_i >= f_i
      add_total(floor, i, 1.0);
    }
  }

  MPObjective* objective = solver.MutableObjective();
  for (const MPVariable* distance : distance_) objective->SetCoefficient(distance, 1.0);
  objective->SetMinimization();
}

Assignment PlainProgramme::read(const MPSolver&) const {
  // solution_value is 0 for every variable when the solve found no solution.
  auto values_of = [](const std::vector<const MPVariable*>& variables) {
    std::vector<double> values(variables.size());
    for (std::size_t k = 0; k < variables.size(); ++k) values[k] = variables[k]->solution_value();
    return values;
  };
  Assignment assignment;
  assignment.portions.reserve(x_.size());
  for (const auto& column : x_) assignment.portions.push_back(values_of(column));
  assignment.amounts.reserve(y_.size());
  for (const auto& column : y_) assignment.amounts.push_back(values_of(column));
  assignment.distances = values_of(distance_);
  // Comes last because it rewrites both the portions and the distances filled in above.
  hand_out_folded_again(assignment);
  return assignment;
}

// Students with a target of at most 0 and no floor above 0 count only through how many portions
// of each award they hold (docs/model.md, "Folded students"); their portions go by the same tie
// rules as in the reduced form, so that both forms hand them out alike.
void PlainProgramme::hand_out_folded_again(Assignment& assignment) const {
  const std::size_t n = in_.num_students;
  std::vector<std::uint8_t> folded(n, 0);
  // With a target of at most 0 and a total of at least 0, the distance is simply total minus
  // target. Moving a portion of 100 from one such student to another lowers one distance by 100
  // and raises the other by 100, so the objective stays the same.
  for (std::size_t i = 0; i < n; ++i)
    folded[i] = in_.targets[i] <= 0 && (in_.floors == nullptr || (*in_.floors)[i] <= 0);
  std::vector<std::vector<std::uint32_t>> candidates(in_.discrete.size());
  std::vector<FoldedCandidates> awards;
  std::vector<double> size(in_.discrete.size());
  for (std::size_t d = 0; d < in_.discrete.size(); ++d) {
    const Award& award = in_.discrete.at(d);
    size[d] = award.granularity;
    std::size_t portions = 0;
    // Stays true while each folded student's entry is 0 or 1 and its value is within 1e-6 of a
    // whole number. One exception ends the loop, and the award keeps the portions the solver gave
    // it.
    bool flags = true;
    for (std::size_t i = 0; i < n && flags; ++i) {
      if (!folded[i]) continue;
      const double b = award.candidates_bin[i], x = assignment.portions[d][i];
      flags = (b == 0 || b == 1) && std::fabs(x - std::round(x)) < 1e-6;
      if (b == 1) {
        candidates[d].push_back(static_cast<std::uint32_t>(i));
        // Rounded one by one, so values such as 0.9999999 and 1 count as 2 portions.
        portions += static_cast<std::size_t>(std::llround(x));
      }
    }
    if (!flags || candidates[d].empty()) continue;
    // Cleared first, because the hand-out below writes a 1 for the receivers and nothing for the
    // others.
    for (std::uint32_t i : candidates[d]) assignment.portions[d][i] = 0;
    // The entry refers to candidates[d] through a span, so that list must not change or move until
    // the hand-out is done. Its indices are ascending, as the hand-out expects.
    awards.push_back({candidates[d], d, portions});
  }
  const std::vector<std::uint8_t> kept = in_.groups != nullptr
                                             ? folded_keepers(*in_.groups, folded, awards, size)
                                             : std::vector<std::uint8_t>();
  std::vector<std::uint32_t> held(n, 0);
  const auto receivers = hand_out_folded(awards, kept, held);
  // Skipped awards have no entry in awards, so a is not the award's position: if award 0 was
  // skipped, receivers[0] belongs to award 1.
  for (std::size_t a = 0; a < awards.size(); ++a)
    for (std::uint32_t i : receivers[a]) assignment.portions[awards[a].award][i] = 1;
  // The solver's distances no longer fit the folded students' new totals. The other students'
  // portions were not touched, so theirs stand.
  for (std::size_t i = 0; i < n; ++i) {
    if (!folded[i]) continue;
    double total = 0;
    for (std::size_t d = 0; d < in_.discrete.size(); ++d)
      total += assignment.portions[d][i] * in_.discrete.at(d).granularity;
    for (std::size_t p = 0; p < in_.pools.size(); ++p) total += assignment.amounts[p][i];
    assignment.distances[i] = std::fabs(total - in_.targets[i]);
  }
}

std::vector<FloorLevel> PlainProgramme::add_floor_stage(MPSolver& solver, const FloorGroups& groups,
                                                        std::span<const double> group_floors) {
  // An empty result means that nothing was added to the solver.
  if (!some_floor_below_basic(groups, group_floors)) return {};
  std::vector<FloorLevel> levels;
  std::vector<const MPVariable*> level_of(groups.basic.size(), nullptr);
  for (std::size_t c = 0; c < groups.basic.size(); ++c) {
    // Such a group gets no level variable; its null entry in level_of makes the loop over the
    // students pass its members by.
    if (!(groups.basic[c] > 0) || groups.members[c] == 0) continue;
    level_of[c] = solver.MakeNumVar(0, groups.basic[c], "level_" + std::to_string(c));
    // The floor is clamped to the variable's own bounds: with a basic amount of 1000, a floor of
    // 1200 is entered as 1000.
    levels.push_back({level_of[c], c, std::clamp(group_floors[c], 0.0, groups.basic[c])});
  }
  for (std::size_t i = 0; i < in_.num_students; ++i) {
    const MPVariable* level = level_of[groups.group_of[i]];
    if (level == nullptr) continue;
    // Total minus level must be at least 0 for every member, so the level cannot exceed the
    // group's smallest total: members at 300 and 450 hold it to 300.
    MPConstraint* row = solver.MakeRowConstraint(0, MPSolver::infinity());
    for (std::size_t d = 0; d < x_.size(); ++d)
      row->SetCoefficient(x_[d][i], in_.discrete.at(d).granularity);
    for (std::size_t p = 0; p < y_.size(); ++p) row->SetCoefficient(y_[p][i], 1);
    row->SetCoefficient(level, -1);
  }
  return levels;
}

}  // namespace bursary
