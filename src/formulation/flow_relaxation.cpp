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
  // The same network with the amounts as given, for the bound: the supplies, and per node the
  // upper bound of the arcs to the students that leave it (each arc's bounds in money follow from
  // its tail, so none is held per arc).
  std::vector<double> supply, most_to_student;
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
    most_to_student.reserve(nodes);
  }
  auto node = [&](double amount, std::int64_t amount_units, double most = 0) {
    supply.push_back(amount);
    most_to_student.push_back(most);
    return network.add_node(amount_units);
  };
  auto arc = [&](int tail, int head, double low, double high, std::int64_t cost) {
    return network.add_arc(tail, head, units(low),
                           std::isfinite(high) ? units(high) : MinCostFlow::unbounded, cost);
  };
  // A student's two arcs to the sink: money up to the target lowers the deviation by its
  // amount; beyond it, raises it. The floor is met on the first arc as far as the target goes,
  // then on the second.
  auto student_arc_bounds = [&](std::size_t i, bool beyond_target) {
    const double positive = std::max(in.targets[i], 0.0), floor = floor_of(i);
    return beyond_target ? std::pair(std::max(floor - positive, 0.0), infinity)
                         : std::pair(std::min(floor, positive), positive);
  };

  const int sink = node(0, 0);
  std::vector<int> student(n);
  double constant = 0;  // the sum of |t_i|: the deviation of every student who receives nothing
  for (std::size_t i = 0; i < n; ++i) {
    student[i] = node(0, 0);
    constant += std::fabs(in.targets[i]);
    for (const bool beyond : {false, true}) {
      const auto [low, high] = student_arc_bounds(i, beyond);
      arc(student[i], sink, low, high, beyond ? +1 : -1);
    }
  }
  const int first_award_arc = network.num_arcs();
  std::int64_t sent = 0;
  double sent_money = 0;
  // The first arc of each award's arcs to its candidates (in order), and one past the last.
  std::vector<int> portion_arcs, pool_arcs;
  for (const auto& entry : in.discrete) {
    const Award& award = *entry.second;
    // Exactly its portions, each one portion's units.
    const std::int64_t portion = units(award.granularity);
    if (portion <= 0) return result;
    const double amount = award.granularity * static_cast<double>(award.partition);
    const int source = node(amount, portion * award.partition, award.granularity);
    sent += portion * award.partition;
    sent_money += amount;
    portion_arcs.push_back(network.num_arcs());
    for (const std::size_t i : award.candidates) {
      if (i >= n) break;
      arc(source, student[i], 0, award.granularity, 0);
    }
  }
  portion_arcs.push_back(network.num_arcs());
  for (const auto& entry : in.pools) {
    const Award& pool = *entry.second;
    // At most its money: what it keeps goes to the sink on an arc of its own.
    const double most = std::min(pool.cap, pool.available);
    const int source = node(pool.available, units(pool.available), most);
    sent += units(pool.available);
    sent_money += pool.available;
    pool_arcs.push_back(network.num_arcs());
    for (const std::size_t i : pool.candidates) {
      if (i >= n) break;
      arc(source, student[i], 0, most, 0);
    }
    arc(source, sink, 0, infinity, 0);
  }
  pool_arcs.push_back(network.num_arcs());
  // The sink takes all the money.
  supply[static_cast<std::size_t>(sink)] = -sent_money;
  network.set_supply(sink, -sent);

  if (network.solve() != MinCostFlow::Status::optimal) return result;
  std::vector<std::int64_t> potentials(static_cast<std::size_t>(network.num_nodes()));
  for (int v = 0; v < network.num_nodes(); ++v) potentials[v] = network.potential(v);
  result.solved = true;
  const auto bounds_of = [&](int a) -> std::pair<double, double> {
    if (a < first_award_arc) return student_arc_bounds(static_cast<std::size_t>(a / 2), a % 2 != 0);
    if (network.head(a) == sink) return {0.0, infinity};  // a pool's money it keeps
    return {0.0, most_to_student[static_cast<std::size_t>(network.tail(a))]};
  };
  result.bound = constant + dual_bound(network, potentials, supply, bounds_of);
  result.value = constant + static_cast<double>(network.total_cost()) / kFlowUnitsPerMoney;
  for (std::size_t d = 0; d + 1 < portion_arcs.size(); ++d) {
    const double portion = static_cast<double>(units(in.discrete.at(d).granularity));
    std::vector<double>& shares = result.portions.emplace_back();
    shares.reserve(static_cast<std::size_t>(portion_arcs[d + 1] - portion_arcs[d]));
    for (int a = portion_arcs[d]; a < portion_arcs[d + 1]; ++a)
      shares.push_back(static_cast<double>(network.flow(a)) / portion);
  }
  for (std::size_t p = 0; p + 1 < pool_arcs.size(); ++p) {
    std::vector<double>& amounts = result.amounts.emplace_back();
    // The pool's last arc is the money it keeps.
    const int last = pool_arcs[p + 1] - 1;
    amounts.reserve(static_cast<std::size_t>(last - pool_arcs[p]));
    for (int a = pool_arcs[p]; a < last; ++a)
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
