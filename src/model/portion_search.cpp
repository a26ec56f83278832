// Solutions the reduced programme proposes to the search from the relaxation's values: portions
// rounded where the relaxation puts them, then moved one at a time between students, swapped
// between two or passed along a chain of three while that lowers the deviation, with pool money
// given back and taken up as the totals change.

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
// Scans for exchanges per round, and pivots reckoned per scan at most, per eligible pair.
constexpr int kExchangeScans = 4;
constexpr long long kExchangeWork = 32;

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
  // Each pool entry's bounds, read once: the moves below ask for them at every step.
  std::vector<double> y_lb(p_var_.size()), y_ub(p_var_.size());
  for (std::size_t k = 0; k < p_var_.size(); ++k) {
    y_lb[k] = p_var_[k]->lb();
    y_ub[k] = p_var_[k]->ub();
  }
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
      const double back = std::min(-left[p], y[k - 1] - y_lb[k - 1]);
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
      const double back = std::min(over, y[k] - y_lb[k]);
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
      const double give = std::min({missing, y_ub[k] - y[k], left[pool_of[k]]});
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
      most += std::max(0.0, std::min(y_ub[k] - y[k], left[pool_of[k]]));
    }
    return most;
  };
  auto can_give_back = [&](std::size_t i) {
    double most = 0;
    for (std::size_t e = entry_start[i]; e < entry_start[i + 1]; ++e)
      most += y[entries[e]] - y_lb[entries[e]];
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

  // The change of a student's part of the objective when its total moves by this much: money
  // beyond its level given back, up to back, when it rises; pool money taken up towards its
  // level, up to taken, when it falls.
  auto shift_by = [&](std::size_t i, double change, double back, double taken) {
    const double after = total[i] + change;
    const double moved = change >= 0 ? after - std::clamp(after - level(i), 0.0, back)
                                     : after + std::clamp(level(i) - after, 0.0, taken);
    return cost(i, moved) - cost(i, total[i]);
  };
  // The change when a student receives a portion of this size and gives back what takes it
  // beyond its level, or loses one and takes up what its pools have left.
  auto receive = [&](std::size_t i, double size) { return shift_by(i, size, can_give_back(i), 0); };
  auto lose = [&](std::size_t i, double size) { return shift_by(i, -size, 0, can_take(i)); };

  // A student's total raised by a move, the money beyond its level given back; or lowered, the
  // pool money left taken up.
  auto raise = [&](std::size_t i, double amount) {
    total[i] += amount;
    give_back(i);
  };
  auto lower = [&](std::size_t i, double amount) {
    total[i] -= amount;
    take_up(i, floor[i]);
    take_up(i, level(i));
  };

  constexpr std::size_t kFolded = static_cast<std::size_t>(-1);
  // Exchanges of portions between two or three students, where single moves change the totals
  // too much. A pivot student gives a portion of award x and receives one of award y, both
  // eligible, its total moving by g[y] - g[x]. A swap pairs the pivot of (L, S), g[L] > g[S],
  // with the pivot of (S, L); a chain takes y from a student who holds it and passes x on to a
  // student without it (which need not be eligible for y). A folded student may stand for the
  // other side of a swap, for the student who gives y or for the one who receives x. One scan
  // over every student's held and eligible portions finds the best pivot of each pair of awards;
  // the exchanges that lower the objective are then taken, the best first, each reckoned again
  // with the totals as they are (a chain's ends among the two best of the scan) and taken only
  // while it still lowers the objective.
  const std::size_t num_entries = d_var_.size();
  std::vector<std::uint32_t> award_of(num_entries);
  for (std::size_t d = 0; d < num_discrete; ++d)
    for (std::size_t k = d_start_[d]; k < d_start_[d + 1]; ++k)
      award_of[k] = static_cast<std::uint32_t>(d);
  std::vector<std::size_t> own_start(n_ + 1, 0), own(num_entries);
  for (std::size_t k = 0; k < num_entries; ++k) ++own_start[d_student_[k] + 1];
  for (std::size_t i = 0; i < n_; ++i) own_start[i + 1] += own_start[i];
  {
    std::vector<std::size_t> fill(own_start.begin(), own_start.end() - 1);
    for (std::size_t k = 0; k < num_entries; ++k) own[fill[d_student_[k]]++] = k;
  }
  auto size_of = [&](std::size_t k) { return discrete_.at(award_of[k]).granularity; };
  // Per entry: 1 when a floor holds its portion, 1 when the student may receive it.
  std::vector<std::uint8_t> fixed(num_entries), allowed(num_entries);
  for (std::size_t k = 0; k < num_entries; ++k) {
    fixed[k] = d_var_[k]->lb() > 0.5;
    allowed[k] = d_var_[k]->ub() > 0.5;
  }
  auto held_free = [&](std::size_t k) { return take[k] && !fixed[k]; };
  auto open_to = [&](std::size_t k) { return !take[k] && allowed[k]; };
  std::vector<std::size_t> gives, receives;
  auto folded_of = [&](std::size_t d) {
    return static_cast<long long>(f_start_[d + 1] - f_start_[d]);
  };
  // A pivot: the entries it gives and receives; found false for a folded student (or none).
  struct Pivot {
    std::size_t give = kFolded, receive = kFolded;
    double change = 0;
    bool found = false;
  };
  std::vector<Pivot> pivots(num_discrete * num_discrete);
  std::vector<std::size_t> touched;
  auto reckon = [&](Pivot& pivot) {
    if (!pivot.found) return;
    if (!held_free(pivot.give) || !open_to(pivot.receive)) {
      pivot.found = false;
      return;
    }
    const std::size_t i = d_student_[pivot.give];
    pivot.change =
        shift_by(i, size_of(pivot.receive) - size_of(pivot.give), can_give_back(i), can_take(i));
  };
  // The best swap of L and S: its two pivots, one of them possibly folded.
  auto best_swap = [&](std::size_t large, std::size_t small, Pivot& down, Pivot& up) {
    const double delta = discrete_.at(large).granularity - discrete_.at(small).granularity;
    const bool folded_down = counts[large] > 0 && counts[small] < folded_of(small);
    const bool folded_up = counts[small] > 0 && counts[large] < folded_of(large);
    double best = 0;
    Pivot best_down, best_up;
    auto offer = [&](const Pivot& dn, const Pivot& u, double change) {
      if (change < best - kLeast) {
        best = change;
        best_down = dn;
        best_up = u;
      }
    };
    if (down.found && up.found) offer(down, up, down.change + up.change);
    if (down.found && folded_up) offer(down, Pivot{}, down.change + delta);
    if (folded_down && up.found) offer(Pivot{}, up, up.change - delta);
    down = best_down;
    up = best_up;
    return best;
  };
  // The two best students to give a portion of d (or to receive one), a folded one among them.
  struct End {
    std::size_t entry = kFolded;
    double change = 0;
    bool found = false;
  };
  struct Ends {
    End first, second;
    void offer(std::size_t entry, double change) {
      if (!first.found || change < first.change) {
        second = first;
        first = {entry, change, true};
      } else if (!second.found || change < second.change) {
        second = {entry, change, true};
      }
    }
  };
  // What each student could give back and take up, as the scan finds them.
  std::vector<double> back_of(n_), taken_of(n_);
  auto givers = [&](std::size_t d) {
    Ends ends;
    const double size = discrete_.at(d).granularity;
    if (counts[d] > 0) ends.offer(kFolded, -size);
    for (std::size_t k = d_start_[d]; k < d_start_[d + 1]; ++k)
      if (held_free(k)) ends.offer(k, shift_by(d_student_[k], -size, 0, taken_of[d_student_[k]]));
    return ends;
  };
  auto receivers = [&](std::size_t d) {
    Ends ends;
    const double size = discrete_.at(d).granularity;
    if (counts[d] < folded_of(d)) ends.offer(kFolded, size);
    for (std::size_t k = d_start_[d]; k < d_start_[d + 1]; ++k)
      if (open_to(k)) ends.offer(k, shift_by(d_student_[k], size, back_of[d_student_[k]], 0));
    return ends;
  };
  std::vector<Ends> giver_ends(num_discrete), receiver_ends(num_discrete);
  // The two ends of an award found in the scan, reckoned again: one whose portion moved since
  // drops out, as does a folded one the count no longer allows.
  auto again = [&](const Ends& ends, std::size_t d, bool giving) {
    const double size = discrete_.at(d).granularity;
    Ends now;
    for (const End& end : {ends.first, ends.second}) {
      if (!end.found) continue;
      if (end.entry == kFolded) {
        if (giving ? counts[d] > 0 : counts[d] < folded_of(d))
          now.offer(kFolded, giving ? -size : size);
      } else if (giving ? held_free(end.entry) : open_to(end.entry)) {
        const std::size_t i = d_student_[end.entry];
        now.offer(end.entry, giving ? lose(i, size) : receive(i, size));
      }
    }
    return now;
  };
  // Whether two students share a pool.
  auto share_pool = [&](std::size_t i, std::size_t j) {
    for (std::size_t a = entry_start[i]; a < entry_start[i + 1]; ++a)
      for (std::size_t b = entry_start[j]; b < entry_start[j + 1]; ++b)
        if (pool_of[entries[a]] == pool_of[entries[b]]) return true;
    return false;
  };
  // The best chain through a pivot of (x, y): y's giver and x's receiver, not the same student.
  // When the pivot's total falls too, the giver shares no pool with it: each of the two takes up
  // what it was reckoned to take.
  auto best_chain = [&](const Pivot& pivot, const Ends& from, const Ends& to, End& giver,
                        End& receiver) {
    double best = 0;
    giver = receiver = End{};
    if (!pivot.found) return best;
    const bool falls = size_of(pivot.give) > size_of(pivot.receive);
    for (const End& g : {from.first, from.second})
      for (const End& r : {to.first, to.second}) {
        if (!g.found || !r.found) continue;
        if (g.entry != kFolded && r.entry != kFolded && d_student_[g.entry] == d_student_[r.entry])
          continue;
        if (falls && g.entry != kFolded && share_pool(d_student_[g.entry], d_student_[pivot.give]))
          continue;
        const double change = g.change + pivot.change + r.change;
        if (change < best - kLeast) {
          best = change;
          giver = g;
          receiver = r;
        }
      }
    return best;
  };
  struct Exchange {
    double change;
    bool chain;
    std::size_t pair;
  };
  std::vector<Exchange> exchanges;
  // Moves a pivot's portions, its total raised now or lowered after the others' (lowered
  // totals take up pool money only after every raised one has given back).
  auto turn = [&](const Pivot& pivot) {
    take[pivot.give] = 0;
    take[pivot.receive] = 1;
    const double change = size_of(pivot.receive) - size_of(pivot.give);
    if (change > 0) raise(d_student_[pivot.give], change);
  };
  auto settle = [&](const Pivot& pivot) {
    const double change = size_of(pivot.receive) - size_of(pivot.give);
    if (change < 0) lower(d_student_[pivot.give], -change);
  };
  auto exchange_portions = [&] {
    bool exchanged = false;
    for (int scan = 0; scan < kExchangeScans; ++scan) {
      for (std::size_t i = 0; i < n_; ++i) {
        back_of[i] = can_give_back(i);
        taken_of[i] = can_take(i);
      }
      long long work = 0;
      for (std::size_t i = 0; i < n_ && work < kExchangeWork * static_cast<long long>(num_entries);
           ++i) {
        gives.clear();
        receives.clear();
        for (std::size_t a = own_start[i]; a < own_start[i + 1]; ++a) {
          if (held_free(own[a])) gives.push_back(own[a]);
          if (open_to(own[a])) receives.push_back(own[a]);
        }
        if (gives.empty() || receives.empty()) continue;
        const double back = back_of[i], taken = taken_of[i];
        for (const std::size_t kg : gives) {
          for (const std::size_t kr : receives) {
            ++work;
            const std::size_t pair = award_of[kg] * num_discrete + award_of[kr];
            const double change = shift_by(i, size_of(kr) - size_of(kg), back, taken);
            Pivot& pivot = pivots[pair];
            if (!pivot.found) touched.push_back(pair);
            if (!pivot.found || change < pivot.change) pivot = {kg, kr, change, true};
          }
        }
      }
      exchanges.clear();
      for (std::size_t d = 0; d < num_discrete; ++d) {
        giver_ends[d] = givers(d);
        receiver_ends[d] = receivers(d);
      }
      for (const std::size_t pair : touched) {
        const std::size_t out = pair / num_discrete, in = pair % num_discrete;
        const double size_out = discrete_.at(out).granularity,
                     size_in = discrete_.at(in).granularity;
        // A swap once per pair of awards: from the pivot of the larger award, or from the
        // smaller's when the larger has none.
        const std::size_t reverse = in * num_discrete + out;
        if (size_out != size_in && (size_out > size_in || !pivots[reverse].found)) {
          const std::size_t large = size_out > size_in ? out : in,
                            small = size_out > size_in ? in : out;
          Pivot down = pivots[large * num_discrete + small],
                up = pivots[small * num_discrete + large];
          const double change = best_swap(large, small, down, up);
          if (change < -kLeast) exchanges.push_back({change, false, large * num_discrete + small});
        }
        {
          End giver, receiver;
          const double change =
              best_chain(pivots[pair], giver_ends[in], receiver_ends[out], giver, receiver);
          if (change < -kLeast) exchanges.push_back({change, true, pair});
        }
      }
      std::sort(exchanges.begin(), exchanges.end(), [](const Exchange& a, const Exchange& b) {
        if (a.change != b.change) return a.change < b.change;
        if (a.chain != b.chain) return b.chain;
        return a.pair < b.pair;
      });
      bool taken_any = false;
      for (const Exchange& ex : exchanges) {
        const std::size_t out = ex.pair / num_discrete, in = ex.pair % num_discrete;
        if (!ex.chain) {
          Pivot down = pivots[ex.pair], up = pivots[in * num_discrete + out];
          reckon(down);
          reckon(up);
          if (!(best_swap(out, in, down, up) < -kLeast)) continue;
          if (up.found) {
            turn(up);
          } else {
            --counts[in];
            ++counts[out];
          }
          if (down.found) {
            turn(down);
            settle(down);
          } else {
            --counts[out];
            ++counts[in];
          }
        } else {
          Pivot pivot = pivots[ex.pair];
          reckon(pivot);
          End giver, receiver;
          if (!(best_chain(pivot, again(giver_ends[in], in, true),
                           again(receiver_ends[out], out, false), giver, receiver) < -kLeast))
            continue;
          turn(pivot);
          if (receiver.entry == kFolded) {
            ++counts[out];
          } else {
            take[receiver.entry] = 1;
            raise(d_student_[receiver.entry], size_of(receiver.entry));
          }
          if (giver.entry == kFolded) {
            --counts[in];
          } else {
            take[giver.entry] = 0;
            lower(d_student_[giver.entry], size_of(giver.entry));
          }
          settle(pivot);
        }
        taken_any = true;
      }
      for (const std::size_t pair : touched) pivots[pair] = Pivot{};
      touched.clear();
      if (!taken_any) break;
      exchanged = true;
    }
    return exchanged;
  };
  // Moves of one portion from a student who holds one to an eligible student without one (a
  // folded student costs the portion size), the best first, while they lower the objective;
  // after them in each round, the exchanges. Each move lowers the objective by at least what was
  // reckoned: the money given back only leaves more for the student who takes up.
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
            if (fixed[k]) continue;
            const double change = lose(i, size);
            if (from == kFolded || change < loss_change) {
              from = k;
              loss_change = change;
            }
          } else if (allowed[k]) {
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
          raise(i, size);
        }
        if (best_from == kFolded) {
          --counts[d];
        } else {
          const std::size_t i = d_student_[best_from];
          take[best_from] = 0;
          lower(i, size);
        }
        moved = true;
      }
    }
    if (exchange_portions()) moved = true;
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
