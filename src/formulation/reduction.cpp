// The reduction record: which students are folded, left without portions, compact or pooled,
// and why, from the inputs alone. Nothing here makes a variable; reduced_programme.cpp builds
// the programme from the record.

#include "reduction.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <unordered_map>

#include "formulation/reduced_programme.h"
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

// The kind of each student, and the folded ones counted.
void classify_kinds(const ProgrammeInputs& in, Reduction& r) {
  const std::size_t n = in.num_students;
  r.kind.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const bool has_floor = in.floors != nullptr && (*in.floors)[i] > 0;
    if (in.targets[i] > 0) {
      r.kind[i] = StudentKind::deviating;
    } else {
      r.kind[i] = has_floor ? StudentKind::linear : StudentKind::folded;
      if (!has_floor) ++r.folded_count;
    }
  }
}

// The eligible pairs, award by award: folded candidates apart, students left without portions
// without their portion pairs.
void list_pairs(const ProgrammeInputs& in, Reduction& r) {
  const std::size_t n = in.num_students;
  r.d_start.assign(1, 0);
  r.f_start.assign(1, 0);
  for (const auto& entry : in.discrete) {
    for (std::size_t i : entry.second->candidates) {
      if (i >= n) break;
      if (r.kind[i] == StudentKind::folded) {
        r.f_student.push_back(static_cast<std::uint32_t>(i));
      } else if (!r.portionless[i]) {
        r.d_student.push_back(static_cast<std::uint32_t>(i));
      }
    }
    r.d_start.push_back(r.d_student.size());
    r.f_start.push_back(r.f_student.size());
  }
  r.p_start.assign(1, 0);
  for (const auto& entry : in.pools) {
    for (std::size_t i : entry.second->candidates) {
      if (i >= n) break;
      if (r.kind[i] != StudentKind::folded) r.p_student.push_back(static_cast<std::uint32_t>(i));
    }
    r.p_start.push_back(r.p_student.size());
  }
}

// The form of each student that is not folded, by the variables it has of its own. A student
// with one variable is compact when the variable's bounds can hold its floor: a portion at least
// as large as the floor, or a floor within the pool's cap. (Otherwise no solution exists, which
// the general rows let the solver prove.)
void classify_forms(const ProgrammeInputs& in, Reduction& r) {
  const std::size_t n = in.num_students;
  std::vector<std::uint8_t> own(n, 0);
  std::vector<double> reach_one(n, 0.0);  // the portion size or pool cap of a single variable
  std::vector<std::uint8_t> portion_one(n, 0);
  auto count_own = [&](std::uint32_t i, double reach, bool portion) {
    if (own[i] < 2) ++own[i];
    reach_one[i] = reach;
    portion_one[i] = portion;
  };
  for (std::size_t d = 0; d < in.discrete.size(); ++d)
    for (std::size_t k = r.d_start[d]; k < r.d_start[d + 1]; ++k)
      count_own(r.d_student[k], in.discrete.at(d).granularity, true);
  for (std::size_t p = 0; p < in.pools.size(); ++p)
    for (std::size_t k = r.p_start[p]; k < r.p_start[p + 1]; ++k)
      count_own(r.p_student[k], in.pools.at(p).cap, false);
  r.form.assign(n, StudentForm::general);
  r.reason.assign(n, StudentReason::several_variables);
  for (std::size_t i = 0; i < n; ++i) {
    if (r.kind[i] == StudentKind::folded) {
      r.form[i] = StudentForm::folded;
      r.reason[i] = StudentReason::no_need_and_no_floor;
    } else if (own[i] == 0) {
      r.form[i] = StudentForm::without_variables;
      r.reason[i] = StudentReason::eligible_for_nothing;
    } else if (own[i] == 1) {
      const double floor = in.floors != nullptr ? (*in.floors)[i] : 0.0;
      if (floor <= 0 || floor <= reach_one[i]) {
        r.form[i] = StudentForm::compact;
        r.reason[i] = portion_one[i] ? StudentReason::one_portion_meets_floor
                                     : StudentReason::one_pool_amount_meets_floor;
        ++r.compact_count;
      } else {
        r.reason[i] = StudentReason::floor_beyond_its_variable;
      }
    }
  }
}

// Compact students whose pool money counts one for one against their deviation share one
// variable per pool, when a pool has many of them (docs/model.md, "Pooled students"); the pool
// pairs of the others stay.
void pool_compact_students(const ProgrammeInputs& in, Reduction& r) {
  const double no_floor = 0.0;
  auto floor_of = [&](std::size_t i) { return in.floors != nullptr ? (*in.floors)[i] : no_floor; };
  r.g_start.assign(1, 0);
  r.pooled.assign(in.num_students, 0);
  std::vector<std::uint32_t> kept;
  std::vector<std::size_t> kept_start(1, 0);
  for (std::size_t p = 0; p < in.pools.size(); ++p) {
    const double cap = in.pools.at(p).cap;
    std::size_t count = 0;
    auto poolable = [&](std::uint32_t i) {
      return r.form[i] == StudentForm::compact && r.kind[i] == StudentKind::deviating &&
             compact_pool_bounds(in.targets[i], floor_of(i), cap).second <= in.targets[i];
    };
    for (std::size_t k = r.p_start[p]; k < r.p_start[p + 1]; ++k) count += poolable(r.p_student[k]);
    for (std::size_t k = r.p_start[p]; k < r.p_start[p + 1]; ++k) {
      const std::uint32_t i = r.p_student[k];
      if (count >= kPooledAtLeast && poolable(i)) {
        r.pooled[i] = 1;
        r.form[i] = StudentForm::pooled;
        r.reason[i] = StudentReason::shares_pool_with_others;
        r.g_student.push_back(i);
        const auto [lower, upper] = compact_pool_bounds(in.targets[i], floor_of(i), cap);
        r.g_lower.push_back(lower);
        r.g_upper.push_back(upper);
      } else {
        kept.push_back(i);
      }
    }
    r.g_start.push_back(r.g_student.size());
    kept_start.push_back(kept.size());
  }
  r.p_student = std::move(kept);
  r.p_start = std::move(kept_start);
}

}  // namespace

std::pair<double, double> compact_pool_bounds(double target, double floor, double cap) {
  return {std::max(floor, 0.0), std::min(cap, std::max(target, floor))};
}

// The three kinds of student: docs/model.md, "The reduced programme"; why folding keeps the
// optimum: "Folded students".
Reduction reduce_students(const ProgrammeInputs& inputs) {
  Reduction r;
  classify_kinds(inputs, r);
  r.portionless = students_without_portions(inputs.num_students, inputs.discrete, inputs.pools,
                                            inputs.targets, inputs.floors, inputs.groups);
  for (std::uint8_t dropped : r.portionless) r.portionless_count += dropped;
  list_pairs(inputs, r);
  classify_forms(inputs, r);
  pool_compact_students(inputs, r);
  return r;
}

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

}  // namespace bursary
