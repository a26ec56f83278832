// The greedy start of the reduced programme: a first solution that keeps every rule, handed to
// the solver as its hint before the search begins.

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>
#include <vector>

#include "formulation/reduced_programme.h"
#include "model/award.h"
#include "reduction.h"

namespace bursary {

// Step by step: docs/model.md, "The greedy start".
// A start that keeps every rule: portions first (largest sizes first, each to the students it
// brings closest to their targets, floors first), then pool money to what is still missing.
// Empty when a floor stays out of reach.
std::vector<double> ReducedProgramme::greedy_start() const {
  const Reduction& r = *reduction_;
  const std::size_t num_discrete = discrete_.size();
  std::vector<double> total(n_, 0.0);
  std::vector<double> floor(n_, 0.0);
  if (floors_ != nullptr)
    for (std::size_t i = 0; i < n_; ++i) floor[i] = std::max((*floors_)[i], 0.0);
  std::vector<double> d_take(r.d_student.size(), 0.0), p_take(r.p_student.size(), 0.0);
  std::vector<double> counts(num_discrete, 0.0);

  // Change of the objective when student i receives `amount` more.
  auto gain = [&](std::size_t i, double amount) {
    const double before = total[i], after = total[i] + amount;
    double change = r.kind[i] == StudentKind::deviating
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
    for (std::size_t k = r.d_start[d]; k < r.d_start[d + 1]; ++k)
      ranked.emplace_back(gain(r.d_student[k], size), k);
    std::sort(ranked.begin(), ranked.end());
    const double folded = static_cast<double>(r.f_start[d + 1] - r.f_start[d]);
    std::size_t next = 0;
    while (left > 0) {
      // A folded student costs exactly the portion size.
      const bool own = next < ranked.size() && (ranked[next].first < size || counts[d] >= folded);
      if (own) {
        const std::size_t k = ranked[next++].second;
        d_take[k] = 1;
        total[r.d_student[k]] += size;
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
    return r.p_start[a + 1] - r.p_start[a] < r.p_start[b + 1] - r.p_start[b];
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
      for (std::size_t k = r.p_start[p]; k < r.p_start[p + 1] && budget[p] > 0; ++k) {
        const std::size_t i = r.p_student[k];
        const double aim =
            round == 0 ? floor[i] : (r.kind[i] == StudentKind::deviating ? targets_[i] : 0.0);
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
    if (!r.pooled[i] && total[i] < floor[i] * (1 - 1e-12)) return {};

  return values_of(d_take, p_take, g_take, counts, total);
}

}  // namespace bursary
