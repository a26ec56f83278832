// Step 5 of the proposal search: swaps and chains of portions between students.

#include <algorithm>
#include <span>
#include <vector>

#include "portion_search.h"

namespace bursary {

// Exchanges of portions between two or three students, where single moves change the totals too
// much. A pivot student gives a portion of award x and receives one of award y, both eligible,
// its total moving by g[y] - g[x]. A swap pairs the pivot of (L, S), g[L] > g[S], with the pivot
// of (S, L); a chain takes y from a student who holds it and passes x on to a student without it
// (which need not be eligible for y). A folded student may stand for the other side of a swap,
// for the student who gives y or for the one who receives x. One scan over every student's held
// and eligible portions finds the best pivot of each pair of awards; the exchanges that lower the
// objective are then taken, the best first, each reckoned again with the totals as they are (a
// chain's ends among the two best of the scan) and taken only while it still lowers the
// objective.
bool PortionSearch::exchange() {
  bool exchanged = false;
  for (int s = 0; s < settings_.exchange_scans && !cut_short(); ++s) {
    if (!scan(/*swaps=*/true, /*chains=*/true)) break;
    exchanged = true;
  }
  return exchanged;
}

bool PortionSearch::swap() { return scan(/*swaps=*/true, /*chains=*/false); }

bool PortionSearch::chain() { return scan(/*swaps=*/false, /*chains=*/true); }

void PortionSearch::Ends::offer(std::size_t entry, double change) {
  if (!first.found || change < first.change) {
    second = first;
    first = {entry, change, true};
  } else if (!second.found || change < second.change) {
    second = {entry, change, true};
  }
}

// The best pivot of each pair of awards, each student's pairs reckoned with what it could give
// back and take up, up to exchange_work pivots per eligible pair.
void PortionSearch::find_pivots() {
  const std::size_t n = num_students(), num_discrete = problem_.sizes.size();
  const long long most_work =
      settings_.exchange_work * static_cast<long long>(problem_.entry_student.size());
  std::vector<std::size_t> gives, receives;
  long long work = 0;
  for (std::size_t i = 0; i < n && work < most_work; ++i) {
    gives.clear();
    receives.clear();
    for (std::size_t a = own_start_[i]; a < own_start_[i + 1]; ++a) {
      if (held_free(own_[a])) gives.push_back(own_[a]);
      if (open_to(own_[a])) receives.push_back(own_[a]);
    }
    if (gives.empty() || receives.empty()) continue;
    const double back = back_of_[i], taken = taken_of_[i];
    for (const std::size_t kg : gives) {
      for (const std::size_t kr : receives) {
        ++work;
        const std::size_t pair = award_of_[kg] * num_discrete + award_of_[kr];
        const double change = shift_by(i, size_of(kr) - size_of(kg), back, taken);
        Pivot& pivot = pivots_[pair];
        if (!pivot.found) touched_.push_back(pair);
        if (!pivot.found || change < pivot.change) pivot = {kg, kr, change, true};
      }
    }
  }
}

// One scan: the pivots, then the swaps and chains (as asked) that lower the objective, taken the
// best first (swaps before chains, then pair order, on equal changes). Whether one was taken.
bool PortionSearch::scan(bool swaps, bool chains) {
  const std::size_t n = num_students(), num_discrete = problem_.sizes.size();
  for (std::size_t i = 0; i < n; ++i) {
    back_of_[i] = can_give_back(i);
    taken_of_[i] = can_take(i);
  }
  find_pivots();
  exchanges_.clear();
  for (std::size_t d = 0; d < num_discrete; ++d) {
    giver_ends_[d] = givers(d);
    receiver_ends_[d] = receivers(d);
  }
  const double least = settings_.least_gain;
  for (const std::size_t pair : touched_) {
    const std::size_t out = pair / num_discrete, in = pair % num_discrete;
    const double size_out = problem_.sizes[out], size_in = problem_.sizes[in];
    // A swap once per pair of awards: from the pivot of the larger award, or from the smaller's
    // when the larger has none.
    const std::size_t reverse = in * num_discrete + out;
    if (swaps && size_out != size_in && (size_out > size_in || !pivots_[reverse].found)) {
      const std::size_t large = size_out > size_in ? out : in,
                        small = size_out > size_in ? in : out;
      Pivot down = pivots_[large * num_discrete + small],
            up = pivots_[small * num_discrete + large];
      const double change = best_swap(large, small, down, up);
      if (change < -least) exchanges_.push_back({change, false, large * num_discrete + small});
    }
    if (chains) {
      End giver, receiver;
      const double change =
          best_chain(pivots_[pair], giver_ends_[in], receiver_ends_[out], giver, receiver);
      if (change < -least) exchanges_.push_back({change, true, pair});
    }
  }
  std::sort(exchanges_.begin(), exchanges_.end(), [](const Exchange& a, const Exchange& b) {
    if (a.change != b.change) return a.change < b.change;
    if (a.chain != b.chain) return b.chain;
    return a.pair < b.pair;
  });
  bool taken_any = false;
  for (const Exchange& ex : exchanges_)
    if (ex.chain ? take_chain(ex.pair) : take_swap(ex.pair)) taken_any = true;
  for (const std::size_t pair : touched_) pivots_[pair] = Pivot{};
  touched_.clear();
  return taken_any;
}

// A pivot reckoned again with the totals as they are; not found once its portions moved.
void PortionSearch::reckon(Pivot& pivot) const {
  if (!pivot.found) return;
  if (!held_free(pivot.give) || !open_to(pivot.receive)) {
    pivot.found = false;
    return;
  }
  const std::size_t i = problem_.entry_student[pivot.give];
  pivot.change =
      shift_by(i, size_of(pivot.receive) - size_of(pivot.give), can_give_back(i), can_take(i));
}

// The best swap of L and S: its two pivots, one of them possibly folded.
double PortionSearch::best_swap(std::size_t large, std::size_t small, Pivot& down,
                                Pivot& up) const {
  const double delta = problem_.sizes[large] - problem_.sizes[small];
  const std::vector<long long>& counts = state_.counts;
  const bool folded_down = counts[large] > 0 && counts[small] < problem_.folded[small];
  const bool folded_up = counts[small] > 0 && counts[large] < problem_.folded[large];
  double best = 0;
  Pivot best_down, best_up;
  auto offer = [&](const Pivot& dn, const Pivot& u, double change) {
    if (change < best - settings_.least_gain) {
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
}

// The two best students to give a portion of d (or to receive one), a folded one among them.
PortionSearch::Ends PortionSearch::givers(std::size_t d) const {
  Ends ends;
  const double size = problem_.sizes[d];
  if (state_.counts[d] > 0) ends.offer(kFolded, -size);
  for (std::size_t k = problem_.entry_start[d]; k < problem_.entry_start[d + 1]; ++k) {
    const std::size_t i = problem_.entry_student[k];
    if (held_free(k)) ends.offer(k, shift_by(i, -size, 0, taken_of_[i]));
  }
  return ends;
}

PortionSearch::Ends PortionSearch::receivers(std::size_t d) const {
  Ends ends;
  const double size = problem_.sizes[d];
  if (state_.counts[d] < problem_.folded[d]) ends.offer(kFolded, size);
  for (std::size_t k = problem_.entry_start[d]; k < problem_.entry_start[d + 1]; ++k) {
    const std::size_t i = problem_.entry_student[k];
    if (!open_to(k)) continue;
    double change = shift_by(i, size, back_of_[i], 0);
    // Handed on at most what takes the student beyond its level: asked only where it could
    // place the student among the two best.
    if (passing_on_ &&
        (!ends.second.found || change - (state_.total[i] + size - level(i)) < ends.second.change))
      change -= passed_on(i, size);
    ends.offer(k, change);
  }
  return ends;
}

// The two ends of an award found in the scan, reckoned again: one whose portion moved since drops
// out, as does a folded one the count no longer allows.
PortionSearch::Ends PortionSearch::again(const Ends& ends, std::size_t d, bool giving) const {
  const double size = problem_.sizes[d];
  const long long count = state_.counts[d];
  Ends now;
  for (const End& end : {ends.first, ends.second}) {
    if (!end.found) continue;
    if (end.entry == kFolded) {
      if (giving ? count > 0 : count < problem_.folded[d])
        now.offer(kFolded, giving ? -size : size);
    } else if (giving ? held_free(end.entry) : open_to(end.entry)) {
      const std::size_t i = problem_.entry_student[end.entry];
      now.offer(end.entry, giving ? lose(i, size) : receive(i, size) - passed_on(i, size));
    }
  }
  return now;
}

// Whether two students share a pool.
bool PortionSearch::share_pool(std::size_t i, std::size_t j) const {
  for (std::size_t a = entry_start_[i]; a < entry_start_[i + 1]; ++a)
    for (std::size_t b = entry_start_[j]; b < entry_start_[j + 1]; ++b)
      if (pool_of_[entries_[a]] == pool_of_[entries_[b]]) return true;
  return false;
}

// The best chain through a pivot of (x, y): y's giver and x's receiver, not the same student.
// When the pivot's total falls too, the giver shares no pool with it: each of the two takes up
// what it was reckoned to take.
double PortionSearch::best_chain(const Pivot& pivot, const Ends& from, const Ends& to, End& giver,
                                 End& receiver) const {
  double best = 0;
  giver = receiver = End{};
  if (!pivot.found) return best;
  const std::span<const std::uint32_t> student = problem_.entry_student;
  const bool falls = size_of(pivot.give) > size_of(pivot.receive);
  for (const End& g : {from.first, from.second})
    for (const End& r : {to.first, to.second}) {
      if (!g.found || !r.found) continue;
      if (g.entry != kFolded && r.entry != kFolded && student[g.entry] == student[r.entry])
        continue;
      if (falls && g.entry != kFolded && share_pool(student[g.entry], student[pivot.give]))
        continue;
      const double change = g.change + pivot.change + r.change;
      if (change < best - settings_.least_gain) {
        best = change;
        giver = g;
        receiver = r;
      }
    }
  return best;
}

// Moves a pivot's portions, its total raised now or lowered after the others' (lowered totals
// take up pool money only after every raised one has given back).
void PortionSearch::turn(const Pivot& pivot) {
  state_.take[pivot.give] = 0;
  state_.take[pivot.receive] = 1;
  const double change = size_of(pivot.receive) - size_of(pivot.give);
  if (change > 0) raise(problem_.entry_student[pivot.give], change);
}

void PortionSearch::settle(const Pivot& pivot) {
  const double change = size_of(pivot.receive) - size_of(pivot.give);
  if (change < 0) lower(problem_.entry_student[pivot.give], -change);
}

// The swap listed for this pair (large * awards + small), reckoned again and taken while it still
// lowers the objective.
bool PortionSearch::take_swap(std::size_t pair) {
  const std::size_t num_discrete = problem_.sizes.size();
  const std::size_t out = pair / num_discrete, in = pair % num_discrete;
  Pivot down = pivots_[pair], up = pivots_[in * num_discrete + out];
  reckon(down);
  reckon(up);
  if (!(best_swap(out, in, down, up) < -settings_.least_gain)) return false;
  std::vector<long long>& counts = state_.counts;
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
  return true;
}

// The chain listed for this pivot's pair (gives * awards + receives), its ends looked for again,
// taken while it still lowers the objective.
bool PortionSearch::take_chain(std::size_t pair) {
  const std::size_t num_discrete = problem_.sizes.size();
  const std::size_t out = pair / num_discrete, in = pair % num_discrete;
  Pivot pivot = pivots_[pair];
  reckon(pivot);
  End giver, receiver;
  if (!(best_chain(pivot, again(giver_ends_[in], in, true), again(receiver_ends_[out], out, false),
                   giver, receiver) < -settings_.least_gain))
    return false;
  turn(pivot);
  if (receiver.entry == kFolded) {
    ++state_.counts[out];
  } else {
    state_.take[receiver.entry] = 1;
    raise(problem_.entry_student[receiver.entry], size_of(receiver.entry));
  }
  if (giver.entry == kFolded) {
    --state_.counts[in];
  } else {
    state_.take[giver.entry] = 0;
    lower(problem_.entry_student[giver.entry], size_of(giver.entry));
  }
  settle(pivot);
  if (receiver.entry != kFolded) pass_on(problem_.entry_student[receiver.entry]);
  return true;
}

}  // namespace bursary
