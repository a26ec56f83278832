// Steps 1 to 4 and 6 of the proposal search (step 5, the exchanges, is portion_exchanges.cpp).

#include "portion_search.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace bursary {

PortionSearch::PortionSearch(const PortionProblem& problem, const PortionSearchSettings& settings,
                             std::function<bool()> must_end)
    : problem_(problem), settings_(settings), must_end_(std::move(must_end)) {
  const std::size_t n = num_students(), num_discrete = problem.sizes.size();
  const std::size_t num_pools = problem.money.size(), num_entries = problem.entry_student.size();
  order_.resize(num_discrete);
  std::iota(order_.begin(), order_.end(), 0);
  std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
    return problem.sizes[a] > problem.sizes[b];
  });
  pool_of_.resize(problem.pool_student.size());
  for (std::size_t p = 0; p < num_pools; ++p)
    for (std::size_t k = problem.pool_start[p]; k < problem.pool_start[p + 1]; ++k)
      pool_of_[k] = static_cast<std::uint32_t>(p);
  // Each student's pool entries, and its portion entries.
  auto by_student = [n](std::span<const std::uint32_t> student, std::vector<std::size_t>& start,
                        std::vector<std::size_t>& list) {
    start.assign(n + 1, 0);
    for (const std::uint32_t i : student) ++start[i + 1];
    for (std::size_t i = 0; i < n; ++i) start[i + 1] += start[i];
    list.resize(student.size());
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (std::size_t k = 0; k < student.size(); ++k) list[fill[student[k]]++] = k;
  };
  by_student(problem.pool_student, entry_start_, entries_);
  by_student(problem.entry_student, own_start_, own_);
  award_of_.resize(num_entries);
  for (std::size_t d = 0; d < num_discrete; ++d)
    for (std::size_t k = problem.entry_start[d]; k < problem.entry_start[d + 1]; ++k)
      award_of_[k] = static_cast<std::uint32_t>(d);
  pivots_.resize(num_discrete * num_discrete);
  giver_ends_.resize(num_discrete);
  receiver_ends_.resize(num_discrete);
  back_of_.resize(n);
  taken_of_.resize(n);
}

// Step by step: docs/model.md, "The proposed solutions".
bool PortionSearch::run(const PortionStart& start, bool pass_on) {
  passing_on_ = pass_on;
  if (!start_from(start) || !round(start)) return false;
  balance();
  // Moves, then exchanges, in each round: each move and exchange lowers the objective by at
  // least what was reckoned (the money given back only leaves more for the student who takes
  // up, and what is handed on lowers the others' deviation one for one), so the rounds end.
  // Handing money on, the moves alone: they find what it gains, the exchanges cost far more.
  const int rounds =
      pass_on ? std::min(settings_.rounds, settings_.passing_rounds) : settings_.rounds;
  for (int r = 0; r < rounds; ++r) {
    bool moved = move();
    if (!pass_on && exchange()) moved = true;
    if (!moved || cut_short()) break;
    balance();
  }
  return !cut_short() && keeps_floors();
}

bool PortionSearch::cut_short() {
  if (!cut_short_ && must_end_) cut_short_ = must_end_();
  return cut_short_;
}

// Money beyond this total only adds deviation: the target, or the floor when above it.
double PortionSearch::level(std::size_t i) const {
  return std::max(problem_.targets[i], problem_.floors[i]);
}

// The student's part of the objective, a missed floor weighing far more than any deviation.
double PortionSearch::cost(std::size_t i, double t) const {
  return std::fabs(t - problem_.targets[i]) +
         settings_.floor_weight * std::max(0.0, problem_.floors[i] - t);
}

bool PortionSearch::start_from(const PortionStart& start) {
  const std::size_t num_pools = problem_.money.size();
  std::vector<double>& y = state_.pool_money;
  std::vector<double>& left = state_.left;
  y = start.pool_money;
  state_.shared.assign(num_pools, 0.0);
  left.resize(num_pools);
  state_.total.assign(num_students(), 0.0);
  for (std::size_t p = 0; p < num_pools; ++p) {
    const std::size_t first = problem_.pool_start[p], last = problem_.pool_start[p + 1];
    left[p] = problem_.money[p];
    if (problem_.has_shared[p]) {
      state_.shared[p] = start.shared[p];
      left[p] -= state_.shared[p];
    }
    for (std::size_t k = first; k < last; ++k) left[p] -= y[k];
    // Beyond the money (within the relaxation's tolerance): taken back, the last students first.
    for (std::size_t k = last; k > first && left[p] < 0; --k) {
      const double back = std::min(-left[p], y[k - 1] - problem_.pool_lower[k - 1]);
      y[k - 1] -= back;
      left[p] += back;
    }
    if (left[p] < 0 && problem_.has_shared[p]) {
      const double back = std::min(-left[p], state_.shared[p] - problem_.shared_lower[p]);
      state_.shared[p] -= back;
      left[p] += back;
    }
    if (left[p] < -1e-9 * std::max(1.0, problem_.money[p])) return false;
    left[p] = std::max(left[p], 0.0);
  }
  holding_.assign(num_students(), 0);
  for (std::size_t k = 0; k < y.size(); ++k) {
    state_.total[problem_.pool_student[k]] += y[k];
    if (y[k] > problem_.pool_lower[k]) ++holding_[problem_.pool_student[k]];
  }
  return true;
}

bool PortionSearch::round(const PortionStart& start) {
  const std::size_t num_discrete = problem_.sizes.size();
  state_.take.assign(problem_.entry_student.size(), 0);
  state_.counts.assign(num_discrete, 0);
  struct Ranked {
    bool held;
    double share, change;
    std::size_t entry;
  };
  std::vector<Ranked> ranked;
  for (const std::size_t d : order_) {
    const double size = problem_.sizes[d];
    const long long portions = problem_.portions[d];
    ranked.clear();
    long long held = 0;
    for (std::size_t k = problem_.entry_start[d]; k < problem_.entry_start[d + 1]; ++k) {
      const std::size_t i = problem_.entry_student[k];
      const bool fixed = problem_.held[k];
      held += fixed;
      ranked.push_back(
          {fixed, start.shares[k], cost(i, state_.total[i] + size) - cost(i, state_.total[i]), k});
    }
    std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
      if (a.held != b.held) return a.held;
      if (a.share != b.share) return a.share > b.share;
      if (a.change != b.change) return a.change < b.change;
      return a.entry < b.entry;
    });
    const long long to_folded = start.folded_counts[d];
    const long long candidates = static_cast<long long>(ranked.size());
    const long long own = std::max(std::min(portions - to_folded, candidates),
                                   std::max(portions - problem_.folded[d], held));
    if (own > candidates || portions - own < 0)
      return false;  // more portions than candidates, or more held than portions
    for (long long r = 0; r < own; ++r) {
      const std::size_t k = ranked[static_cast<std::size_t>(r)].entry;
      state_.take[k] = 1;
      state_.total[problem_.entry_student[k]] += size;
    }
    state_.counts[d] = portions - own;
  }
  return true;
}

// Pool money beyond a student's level goes back to its pools.
void PortionSearch::give_back(std::size_t i) {
  double over = state_.total[i] - level(i);
  for (std::size_t e = entry_start_[i]; e < entry_start_[i + 1] && over > 0; ++e) {
    const std::size_t k = entries_[e];
    const double back = std::min(over, state_.pool_money[k] - problem_.pool_lower[k]);
    if (!(back > 0)) continue;
    state_.pool_money[k] -= back;
    if (!(state_.pool_money[k] > problem_.pool_lower[k])) --holding_[i];
    state_.left[pool_of_[k]] += back;
    state_.total[i] -= back;
    over -= back;
  }
}

// Pool money left in its pools, to bring a student up to aim.
void PortionSearch::take_up(std::size_t i, double aim) {
  for (std::size_t e = entry_start_[i]; e < entry_start_[i + 1]; ++e) {
    const double missing = aim - state_.total[i];
    if (!(missing > 0)) return;
    const std::size_t k = entries_[e];
    const double give = std::min(
        {missing, problem_.pool_upper[k] - state_.pool_money[k], state_.left[pool_of_[k]]});
    if (!(give > 0)) continue;
    if (!(state_.pool_money[k] > problem_.pool_lower[k])) ++holding_[i];
    state_.pool_money[k] += give;
    state_.left[pool_of_[k]] -= give;
    state_.total[i] += give;
  }
}

// What a student's pools could still give it, and what it could give back.
double PortionSearch::can_take(std::size_t i) const {
  double most = 0;
  for (std::size_t e = entry_start_[i]; e < entry_start_[i + 1]; ++e) {
    const std::size_t k = entries_[e];
    most += std::max(
        0.0, std::min(problem_.pool_upper[k] - state_.pool_money[k], state_.left[pool_of_[k]]));
  }
  return most;
}

double PortionSearch::can_give_back(std::size_t i) const {
  double most = 0;
  for (std::size_t e = entry_start_[i]; e < entry_start_[i + 1]; ++e)
    most += state_.pool_money[entries_[e]] - problem_.pool_lower[entries_[e]];
  return most;
}

// Every student's money beyond its level back, then floors, then targets, the pooled students
// (whose pool money counts one for one) with the others.
void PortionSearch::balance() {
  const std::size_t n = num_students();
  for (std::size_t i = 0; i < n; ++i) give_back(i);
  for (std::size_t i = 0; i < n; ++i) take_up(i, problem_.floors[i]);
  for (std::size_t i = 0; i < n; ++i) take_up(i, level(i));
  for (std::size_t p = 0; p < problem_.money.size(); ++p) {
    if (!problem_.has_shared[p]) continue;
    const double give = std::min(problem_.shared_upper[p] - state_.shared[p], state_.left[p]);
    if (!(give > 0)) continue;
    state_.shared[p] += give;
    state_.left[p] -= give;
  }
  count_short();
}

// How far a student is below its level.
double PortionSearch::shortfall(std::size_t i) const {
  return std::max(0.0, level(i) - state_.total[i]);
}

// Per pool, what its students are short of and could still take from it (within their caps),
// counted afresh.
void PortionSearch::count_short() {
  if (!passing_on_) return;
  short_of_pool_.assign(problem_.money.size(), 0.0);
  short_of_entry_.assign(problem_.pool_student.size(), 0.0);
  short_entries_.assign(problem_.money.size(), {});
  for (std::size_t i = 0; i < num_students(); ++i) recount(i);
}

// A student's part of its pools' shortfall, after its total or its pool money changed.
void PortionSearch::recount(std::size_t i) {
  if (!passing_on_) return;
  const double below = shortfall(i);
  for (std::size_t e = entry_start_[i]; e < entry_start_[i + 1]; ++e) {
    const std::size_t k = entries_[e];
    const double part =
        std::min(below, std::max(0.0, problem_.pool_upper[k] - state_.pool_money[k]));
    const std::size_t p = pool_of_[k];
    short_of_pool_[p] += part - short_of_entry_[k];
    if (part > 0 && !(short_of_entry_[k] > 0)) short_entries_[p].insert(k);
    if (!(part > 0) && short_of_entry_[k] > 0) short_entries_[p].erase(k);
    short_of_entry_[k] = part;
  }
}

// Of the money a student would give back on receiving a portion of this size, what the others
// in one of its pools are short of: handed on to them, it lowers their deviation one for one.
// One pool only, as two pools may count the same student short.
double PortionSearch::passed_on(std::size_t i, double size) const {
  if (!passing_on_ || holding_[i] == 0) return 0;
  double over = state_.total[i] + size - level(i), most = 0;
  std::uint32_t seen = 0;  // the entries that give it money, of holding_[i]
  for (std::size_t e = entry_start_[i]; e < entry_start_[i + 1] && over > 0 && seen < holding_[i];
       ++e) {
    const std::size_t k = entries_[e];
    const double back = std::min(over, state_.pool_money[k] - problem_.pool_lower[k]);
    if (!(back > 0)) continue;
    ++seen;
    over -= back;
    most = std::max(most, std::min(back, short_of_pool_[pool_of_[k]] - short_of_entry_[k]));
  }
  return most;
}

// The money left in a student's pools, handed to their students still below their floors and
// levels, in file order.
void PortionSearch::pass_on(std::size_t i) {
  if (!passing_on_) return;
  for (std::size_t e = entry_start_[i]; e < entry_start_[i + 1]; ++e) {
    const std::size_t p = pool_of_[entries_[e]];
    const std::set<std::size_t>& short_ones = short_entries_[p];
    // recount() drops only the entry just served from this pool's set.
    for (auto next = short_ones.begin(); next != short_ones.end() && state_.left[p] > 0;) {
      const std::size_t j = problem_.pool_student[*next++];
      take_up(j, problem_.floors[j]);
      take_up(j, level(j));
      recount(j);
    }
  }
}

// The change of a student's part of the objective when its total moves by this much: money
// beyond its level given back, up to back, when it rises; pool money taken up towards its
// level, up to taken, when it falls.
double PortionSearch::shift_by(std::size_t i, double change, double back, double taken) const {
  const double total = state_.total[i];
  const double after = total + change;
  const double moved = change >= 0 ? after - std::clamp(after - level(i), 0.0, back)
                                   : after + std::clamp(level(i) - after, 0.0, taken);
  return cost(i, moved) - cost(i, total);
}

// The change when a student receives a portion of this size and gives back what takes it
// beyond its level, or loses one and takes up what its pools have left.
double PortionSearch::receive(std::size_t i, double size) const {
  return shift_by(i, size, can_give_back(i), 0);
}

double PortionSearch::lose(std::size_t i, double size) const {
  return shift_by(i, -size, 0, can_take(i));
}

// A student's total raised by a move, the money beyond its level given back; or lowered, the
// pool money left taken up.
void PortionSearch::raise(std::size_t i, double amount) {
  state_.total[i] += amount;
  give_back(i);
  recount(i);
}

void PortionSearch::lower(std::size_t i, double amount) {
  state_.total[i] -= amount;
  take_up(i, problem_.floors[i]);
  take_up(i, level(i));
  recount(i);
}

bool PortionSearch::move() {
  bool moved = false;
  for (const std::size_t d : order_)
    if (move_award(d)) moved = true;
  return moved;
}

// The best move of one portion of d from a student who holds one to an eligible student without
// one (a folded student costs the portion size), while it lowers the objective.
bool PortionSearch::move_award(std::size_t d) {
  const double size = problem_.sizes[d];
  const long long folded = problem_.folded[d];
  const long long moves = settings_.moves_per_portion * (problem_.portions[d] + 1);
  bool moved = false;
  // Each move scans the award's entries: at 20,000 x 500 an award's moves take up to seconds.
  for (long long m = 0; m < moves && !cut_short(); ++m) {
    std::size_t from = kFolded, to = kFolded;
    double loss_change = 0, gain_change = 0;
    for (std::size_t k = problem_.entry_start[d]; k < problem_.entry_start[d + 1]; ++k) {
      const std::size_t i = problem_.entry_student[k];
      if (state_.take[k]) {
        if (problem_.held[k]) continue;
        const double change = lose(i, size);
        if (from == kFolded || change < loss_change) {
          from = k;
          loss_change = change;
        }
      } else if (problem_.allowed[k]) {
        double change = receive(i, size);
        // What is handed on is at most what takes the student beyond its level: asked only
        // where it could make this the best receiver.
        if (passing_on_ &&
            (to == kFolded || change - (state_.total[i] + size - level(i)) < gain_change))
          change -= passed_on(i, size);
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
      if (change < best - settings_.least_gain) {
        best = change;
        best_from = f;
        best_to = t;
      }
    };
    long long& count = state_.counts[d];
    if (from != kFolded && to != kFolded) offer(from, to, loss_change + gain_change);
    if (from != kFolded && count < folded) offer(from, kFolded, loss_change + size);
    if (count > 0 && to != kFolded) offer(kFolded, to, gain_change - size);
    if (best_from == kFolded && best_to == kFolded) break;
    if (best_to == kFolded) {
      ++count;
    } else {
      state_.take[best_to] = 1;
      raise(problem_.entry_student[best_to], size);
    }
    if (best_from == kFolded) {
      --count;
    } else {
      state_.take[best_from] = 0;
      lower(problem_.entry_student[best_from], size);
    }
    if (best_to != kFolded) pass_on(problem_.entry_student[best_to]);
    moved = true;
  }
  return moved;
}

double PortionSearch::deviation() const {
  double sum = 0;
  for (std::size_t i = 0; i < num_students(); ++i) sum += cost(i, state_.total[i]);
  for (std::size_t d = 0; d < problem_.sizes.size(); ++d)
    sum += problem_.sizes[d] * static_cast<double>(state_.counts[d]);
  for (const double shared : state_.shared) sum += shared;
  return sum;
}

double PortionSearch::deviation_of(const PortionStart& start) const {
  std::vector<double> total(num_students(), 0.0);
  for (std::size_t k = 0; k < start.shares.size(); ++k)
    total[problem_.entry_student[k]] += start.shares[k] * size_of(k);
  for (std::size_t k = 0; k < start.pool_money.size(); ++k)
    total[problem_.pool_student[k]] += start.pool_money[k];
  double sum = 0;
  for (std::size_t i = 0; i < num_students(); ++i) sum += cost(i, total[i]);
  for (std::size_t d = 0; d < problem_.sizes.size(); ++d)
    sum += problem_.sizes[d] * static_cast<double>(start.folded_counts[d]);
  for (const double shared : start.shared) sum += shared;
  return sum;
}

bool PortionSearch::keeps_floors() const {
  // A pooled student's floor is its least share of the pool's shared money.
  for (std::size_t i = 0; i < num_students(); ++i) {
    const double floor = problem_.floors[i];
    if (!problem_.pooled[i] && state_.total[i] < floor - 1e-9 * std::max(1.0, floor)) return false;
  }
  return true;
}

}  // namespace bursary
