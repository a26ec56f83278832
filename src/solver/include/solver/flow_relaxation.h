#pragma once

// A minimum-cost flow in whole units: the engine behind the relaxations that are networks
// (docs/model.md, "The flow relaxation").

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace bursary {

/// A network of nodes with supplies and arcs with integer bounds and costs, solved to a
/// minimum-cost flow. Supplies add up to 0; a node that may send less than it holds needs an
/// arc of its own to take the rest.
class MinCostFlow {
 public:
  /// An arc bound that stands for "no bound".
  static constexpr std::int64_t unbounded = std::numeric_limits<std::int64_t>::max();

  enum class Status { optimal, infeasible, unbounded };

  MinCostFlow();
  ~MinCostFlow();
  MinCostFlow(const MinCostFlow&) = delete;
  MinCostFlow& operator=(const MinCostFlow&) = delete;

  /// Adds a node that sends supply units (receives them when negative); returns its index.
  int add_node(std::int64_t supply = 0);
  /// Sets the units a node sends.
  void set_supply(int node, std::int64_t supply) { supply_[node] = supply; }
  /// Adds an arc from tail to head carrying lower..upper units (upper may be `unbounded`) at
  /// cost per unit; returns its index.
  int add_arc(int tail, int head, std::int64_t lower, std::int64_t upper, std::int64_t cost);
  /// Reserves room for that many nodes and arcs.
  void reserve(int nodes, int arcs);

  /// Solves by the network simplex method, once (the arcs' bounds are released on the way);
  /// the flows and potentials below are those of the optimum when the status is optimal.
  Status solve();
  /// The units on an arc.
  std::int64_t flow(int arc) const;
  /// The optimum's node potential y: every arc's reduced cost cost + y[head] - y[tail] is at
  /// least 0 where the arc carries less than its upper bound and at most 0 where it carries
  /// more than its lower bound.
  std::int64_t potential(int node) const;
  /// The cost of the optimal flow.
  std::int64_t total_cost() const;

  int num_nodes() const { return static_cast<int>(supply_.size()); }
  int num_arcs() const { return static_cast<int>(tail_.size()); }
  int tail(int arc) const { return tail_[arc]; }
  int head(int arc) const { return head_[arc]; }
  std::int64_t cost(int arc) const { return cost_[arc]; }

 private:
  std::vector<std::int64_t> supply_;
  std::vector<int> tail_, head_;
  std::vector<std::int64_t> lower_, upper_, cost_;
  std::vector<std::int64_t> flow_, potential_;
  std::int64_t total_cost_ = 0;
};

/// The lower bound that the potentials y prove, by weak duality, for the linear programme
/// min sum cost x subject to: out-flow minus in-flow of node v = supply[v], lower <= x <= upper,
/// with the network's costs and the supplies and bounds given here (in any unit, not rounded;
/// bounds(a) is the pair lower, upper of arc a, the upper bound possibly infinite):
/// sum_v y[v] supply[v] + sum_a min(rc_a lower_a, rc_a upper_a), rc_a = cost + y[tail] - y[head]
/// (with y's sign such that this is the larger). Minus infinity when an arc with a negative
/// reduced cost has no upper bound. Summed so that rounding only lowers it.
template <typename ArcBounds>
double dual_bound(const MinCostFlow& network, const std::vector<std::int64_t>& potentials,
                  const std::vector<double>& supply, const ArcBounds& bounds) {
  constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();
  double best = kMinusInfinity;
  for (const int sign : {1, -1}) {
    // Each term in long double; their magnitudes bound the rounding, taken off at the end.
    long double sum = 0, magnitude = 0;
    auto add = [&](long double term) {
      sum += term;
      magnitude += std::fabs(term);
    };
    bool finite = true;
    for (int v = 0; v < network.num_nodes(); ++v)
      add(static_cast<long double>(sign * potentials[v]) * supply[v]);
    for (int a = 0; a < network.num_arcs() && finite; ++a) {
      const std::int64_t reduced =
          network.cost(a) + sign * (potentials[network.head(a)] - potentials[network.tail(a)]);
      if (reduced == 0) continue;
      const auto [lower, upper] = bounds(a);
      if (reduced > 0) add(static_cast<long double>(reduced) * lower);
      if (reduced < 0) {
        if (!std::isfinite(upper))
          finite = false;
        else
          add(static_cast<long double>(reduced) * upper);
      }
    }
    if (!finite) continue;
    const long double slack = magnitude * 64 * std::numeric_limits<long double>::epsilon();
    best = std::max(best, std::nextafter(static_cast<double>(sum - slack), kMinusInfinity));
  }
  return best;
}

}  // namespace bursary
