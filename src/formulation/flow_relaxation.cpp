#include "formulation/flow_relaxation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "formulation/reduced_programme.h"
#include "reduction.h"
#include "solver/flow_relaxation.h"

namespace bursary {

namespace {

// Inputs whose money adds up to more than this many units (about 10^12 money units) are left to
// the linear programme: the sums of the flow must stay far from the int64 limit.
constexpr double kMostUnits = 1e18;

// An amount in whole units, rounded to the nearest.
std::int64_t units(double money) { return std::llround(money * kFlowUnitsPerMoney); }

}  // namespace

// The network and why its optimum is the relaxation's: docs/model.md, "The flow relaxation".
FlowRelaxation solve_flow_relaxation(const ProgrammeInputs& in) {
  FlowRelaxation result;
  const std::size_t n = in.num_students;
  const double infinity = std::numeric_limits<double>::infinity();
  auto floor_of = [&](std::size_t i) {
    return in.floors != nullptr ? std::max((*in.floors)[i], 0.0) : 0.0;
  };

  double money = 0;
  for (std::size_t i = 0; i < n; ++i) money += std::fabs(in.targets[i]) + floor_of(i);
  for (const auto& entry : in.discrete)
    money += entry.second->granularity * static_cast<double>(entry.second->partition);
  for (const auto& entry : in.pools) money += std::max(entry.second->available, 0.0);
  if (!(money * kFlowUnitsPerMoney < kMostUnits)) return result;

  MinCostFlow network;
  // The same network with the amounts as given, for the bound: supplies and arc bounds.
  std::vector<double> supply, lower, upper;
  {
    // Room for every node and arc at once: the large networks are built without copies.
    std::size_t nodes = 1 + n + in.discrete.size() + in.pools.size(), arcs = 2 * n;
    for (const AwardMap* map : {&in.discrete, &in.pools}) {
      for (const auto& entry : *map) {
        const std::vector<std::size_t>& candidates = entry.second->candidates;
        arcs += static_cast<std::size_t>(std::lower_bound(candidates.begin(), candidates.end(), n) -
                                         candidates.begin());
      }
    }
    arcs += in.pools.size();
    network.reserve(static_cast<int>(nodes), static_cast<int>(arcs));
    supply.reserve(nodes);
    lower.reserve(arcs);
    upper.reserve(arcs);
  }
  auto node = [&](double amount, std::int64_t amount_units) {
    supply.push_back(amount);
    return network.add_node(amount_units);
  };
  auto arc = [&](int tail, int head, double low, double high, std::int64_t cost) {
    lower.push_back(low);
    upper.push_back(high);
    return network.add_arc(tail, head, units(low),
                           std::isfinite(high) ? units(high) : MinCostFlow::unbounded, cost);
  };

  const int sink = node(0, 0);
  std::vector<int> student(n);
  double constant = 0;  // the sum of |t_i|: the deviation of every student who receives nothing
  for (std::size_t i = 0; i < n; ++i) {
    student[i] = node(0, 0);
    const double target = in.targets[i], positive = std::max(target, 0.0), floor = floor_of(i);
    constant += std::fabs(target);
    // Money up to the target lowers the deviation by its amount; beyond it, raises it. The
    // floor is met on the first arc as far as the target goes, then on the second.
    arc(student[i], sink, std::min(floor, positive), positive, -1);
    arc(student[i], sink, std::max(floor - positive, 0.0), infinity, +1);
  }
  std::int64_t sent = 0;
  double sent_money = 0;
  std::vector<std::vector<int>> portion_arcs, pool_arcs;
  for (const auto& entry : in.discrete) {
    const Award& award = *entry.second;
    // Exactly its portions, each one portion's units.
    const std::int64_t portion = units(award.granularity);
    if (portion <= 0) return result;
    const double amount = award.granularity * static_cast<double>(award.partition);
    const int source = node(amount, portion * award.partition);
    sent += portion * award.partition;
    sent_money += amount;
    std::vector<int>& arcs = portion_arcs.emplace_back();
    for (const std::size_t i : award.candidates) {
      if (i >= n) break;
      arcs.push_back(arc(source, student[i], 0, award.granularity, 0));
    }
  }
  for (const auto& entry : in.pools) {
    const Award& pool = *entry.second;
    // At most its money: what it keeps goes to the sink on an arc of its own.
    const int source = node(pool.available, units(pool.available));
    sent += units(pool.available);
    sent_money += pool.available;
    const double most = std::min(pool.cap, pool.available);
    std::vector<int>& arcs = pool_arcs.emplace_back();
    for (const std::size_t i : pool.candidates) {
      if (i >= n) break;
      arcs.push_back(arc(source, student[i], 0, most, 0));
    }
    arc(source, sink, 0, infinity, 0);
  }
  // The sink takes all the money.
  supply[static_cast<std::size_t>(sink)] = -sent_money;
  network.set_supply(sink, -sent);

  if (network.solve() != MinCostFlow::Status::optimal) return result;
  std::vector<std::int64_t> potentials(static_cast<std::size_t>(network.num_nodes()));
  for (int v = 0; v < network.num_nodes(); ++v) potentials[v] = network.potential(v);
  result.solved = true;
  result.bound = constant + dual_bound(network, potentials, supply, lower, upper);
  result.value = constant + static_cast<double>(network.total_cost()) / kFlowUnitsPerMoney;
  std::size_t d = 0;
  for (const auto& entry : in.discrete) {
    const double portion = static_cast<double>(units(entry.second->granularity));
    std::vector<double>& shares = result.portions.emplace_back();
    for (const int a : portion_arcs[d])
      shares.push_back(static_cast<double>(network.flow(a)) / portion);
    ++d;
  }
  for (const std::vector<int>& arcs : pool_arcs) {
    std::vector<double>& amounts = result.amounts.emplace_back();
    for (const int a : arcs)
      amounts.push_back(static_cast<double>(network.flow(a)) / kFlowUnitsPerMoney);
  }
  return result;
}

}  // namespace bursary

namespace bursary {

// The flow's values on this programme's variables: each eligible pair's share as its own
// variable's value, summed into the award's count for folded students and into the pool's
// shared variable for pooled ones; a pair without a variable (a student left without portions)
// drops its share, which the proposals then hand out again.
RelaxedSolution ReducedProgramme::network_relaxation() const {
  const FlowRelaxation flow =
      solve_flow_relaxation(ProgrammeInputs{n_, discrete_, pools_, targets_, floors_});
  if (!flow.solved) return {};
  const Reduction& r = *reduction_;
  std::vector<double> portions(d_var_.size(), 0.0), pool_money(p_var_.size(), 0.0);
  std::vector<double> shared(pools_.size(), 0.0), counts(discrete_.size(), 0.0), total(n_, 0.0);
  // Walks an award's candidates (ascending) beside one ascending list of its students.
  auto merge = [&](const Award& award, const std::vector<double>& values,
                   std::span<const std::uint32_t> students, auto&& take) {
    std::size_t k = 0;
    for (std::size_t c = 0; c < values.size(); ++c) {
      const std::size_t i = award.candidates[c];
      while (k < students.size() && students[k] < i) ++k;
      if (k < students.size() && students[k] == i) take(k, values[c]);
    }
  };
  auto span_of = [](const std::vector<std::uint32_t>& list, std::size_t first, std::size_t last) {
    return std::span<const std::uint32_t>(list.data() + first, last - first);
  };
  for (std::size_t d = 0; d < discrete_.size(); ++d) {
    const Award& award = discrete_.at(d);
    const std::vector<double>& share = flow.portions[d];
    for (std::size_t c = 0; c < share.size(); ++c)
      total[award.candidates[c]] += share[c] * award.granularity;
    merge(award, share, span_of(r.d_student, r.d_start[d], r.d_start[d + 1]),
          [&](std::size_t k, double x) { portions[r.d_start[d] + k] = x; });
    merge(award, share, span_of(r.f_student, r.f_start[d], r.f_start[d + 1]),
          [&](std::size_t, double x) { counts[d] += x; });
  }
  for (std::size_t p = 0; p < pools_.size(); ++p) {
    const Award& pool = pools_.at(p);
    const std::vector<double>& amount = flow.amounts[p];
    for (std::size_t c = 0; c < amount.size(); ++c) total[pool.candidates[c]] += amount[c];
    merge(pool, amount, span_of(r.p_student, r.p_start[p], r.p_start[p + 1]),
          [&](std::size_t k, double y) { pool_money[r.p_start[p] + k] = y; });
    merge(pool, amount, span_of(r.g_student, r.g_start[p], r.g_start[p + 1]),
          [&](std::size_t, double y) { shared[p] += y; });
  }
  return {flow.bound, values_of(portions, pool_money, shared, counts, total)};
}

}  // namespace bursary
