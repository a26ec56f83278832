#include "solver/flow_relaxation.h"

#include <cassert>
#include <cmath>
#include <limits>

#include <lemon/network_simplex.h>
#include <lemon/smart_graph.h>

namespace bursary {

MinCostFlow::MinCostFlow() = default;
MinCostFlow::~MinCostFlow() = default;

int MinCostFlow::add_node(std::int64_t supply) {
  supply_.push_back(supply);
  return num_nodes() - 1;
}

int MinCostFlow::add_arc(int tail, int head, std::int64_t lower, std::int64_t upper,
                         std::int64_t cost) {
  assert(tail >= 0 && tail < num_nodes() && head >= 0 && head < num_nodes() && lower <= upper);
  tail_.push_back(tail);
  head_.push_back(head);
  lower_.push_back(lower);
  upper_.push_back(upper);
  cost_.push_back(cost);
  return num_arcs() - 1;
}

void MinCostFlow::reserve(int nodes, int arcs) {
  supply_.reserve(static_cast<std::size_t>(nodes));
  for (auto* v : {&tail_, &head_}) v->reserve(static_cast<std::size_t>(arcs));
  for (auto* v : {&lower_, &upper_, &cost_}) v->reserve(static_cast<std::size_t>(arcs));
}

namespace {

// One of MinCostFlow's arrays read as a LEMON arc or node map (the arcs and nodes are added in
// index order, so an item's id is its index): NetworkSimplex copies each map into arrays of its
// own, so no map of the graph's own is needed beside them.
template <typename Item>
struct ArrayMap {
  using Key = Item;
  using Value = std::int64_t;
  const std::vector<std::int64_t>* values;
  Value operator[](const Item& item) const {
    return (*values)[static_cast<std::size_t>(lemon::SmartDigraph::id(item))];
  }
};

}  // namespace

MinCostFlow::Status MinCostFlow::solve() {
  using Graph = lemon::SmartDigraph;
  Graph graph;
  graph.reserveNode(num_nodes());
  graph.reserveArc(num_arcs());
  for (int v = 0; v < num_nodes(); ++v) graph.addNode();
  for (int a = 0; a < num_arcs(); ++a)
    graph.addArc(graph.nodeFromId(tail_[a]), graph.nodeFromId(head_[a]));

  lemon::NetworkSimplex<Graph, std::int64_t, std::int64_t> simplex(graph);
  simplex.lowerMap(ArrayMap<Graph::Arc>{&lower_})
      .upperMap(ArrayMap<Graph::Arc>{&upper_})
      .costMap(ArrayMap<Graph::Arc>{&cost_})
      .supplyMap(ArrayMap<Graph::Node>{&supply_});
  // The simplex holds the bounds now: not held twice while it runs.
  std::vector<std::int64_t>().swap(lower_);
  std::vector<std::int64_t>().swap(upper_);
  switch (simplex.run()) {
    case lemon::NetworkSimplex<Graph, std::int64_t, std::int64_t>::INFEASIBLE:
      return Status::infeasible;
    case lemon::NetworkSimplex<Graph, std::int64_t, std::int64_t>::UNBOUNDED:
      return Status::unbounded;
    case lemon::NetworkSimplex<Graph, std::int64_t, std::int64_t>::OPTIMAL:
      break;
  }
  flow_.resize(tail_.size());
  for (int a = 0; a < num_arcs(); ++a) flow_[a] = simplex.flow(graph.arcFromId(a));
  // LEMON's reduced cost is cost + pi[tail] - pi[head]: y = -pi in this class's terms.
  potential_.resize(supply_.size());
  for (int v = 0; v < num_nodes(); ++v) potential_[v] = -simplex.potential(graph.nodeFromId(v));
  total_cost_ = simplex.totalCost<std::int64_t>();
  return Status::optimal;
}

std::int64_t MinCostFlow::flow(int arc) const { return flow_[arc]; }
std::int64_t MinCostFlow::potential(int node) const { return potential_[node]; }
std::int64_t MinCostFlow::total_cost() const { return total_cost_; }

}  // namespace bursary
