// The flow relaxation is the linear relaxation of the plain programme: the same optimum as CLP
// finds for that LP, a bound that never lies above it, and a search that proves the same
// optima with the flow as without it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "formulation/assignment_model.h"
#include "formulation/flow_relaxation.h"
#include "formulation/reduced_programme.h"
#include "solver/mip_solver.h"
#include "support/random_instance.h"

namespace bursary {
namespace {

using testing_support::Instance;
using testing_support::Random;
using testing_support::random_instance;

// The plain programme with every portion variable continuous in [0, 1], solved by CLP: its
// optimum, or NaN when it has no solution.
double plain_lp_optimum(const ProgrammeInputs& in) {
  std::unique_ptr<MPSolver> solver = MPSolver::CreateSolver("CBC");
  const std::size_t n = in.num_students;
  std::vector<std::vector<MPVariable*>> x, y;
  for (const auto& entry : in.discrete) {
    const Award& award = *entry.second;
    MPConstraint* count = solver->MakeRowConstraint(static_cast<double>(award.partition),
                                                    static_cast<double>(award.partition));
    std::vector<MPVariable*>& column = x.emplace_back();
    for (std::size_t i = 0; i < n; ++i) {
      column.push_back(solver->MakeNumVar(0, award.candidates_bin[i], ""));
      count->SetCoefficient(column.back(), 1);
    }
  }
  for (const auto& entry : in.pools) {
    const Award& pool = *entry.second;
    MPConstraint* money = solver->MakeRowConstraint(-MPSolver::infinity(), pool.available);
    std::vector<MPVariable*>& column = y.emplace_back();
    for (std::size_t i = 0; i < n; ++i) {
      column.push_back(solver->MakeNumVar(0, pool.cap * pool.candidates_bin[i], ""));
      money->SetCoefficient(column.back(), 1);
    }
  }
  MPObjective* objective = solver->MutableObjective();
  for (std::size_t i = 0; i < n; ++i) {
    MPVariable* distance = solver->MakeNumVar(0, MPSolver::infinity(), "");
    objective->SetCoefficient(distance, 1);
    const double t = in.targets[i];
    MPConstraint* above = solver->MakeRowConstraint(-t, MPSolver::infinity());
    MPConstraint* below = solver->MakeRowConstraint(t, MPSolver::infinity());
    above->SetCoefficient(distance, 1);
    below->SetCoefficient(distance, 1);
    MPConstraint* floor = in.floors != nullptr
                              ? solver->MakeRowConstraint((*in.floors)[i], MPSolver::infinity())
                              : nullptr;
    auto add = [&](MPVariable* v, double amount) {
      above->SetCoefficient(v, -amount);
      below->SetCoefficient(v, amount);
      if (floor != nullptr) floor->SetCoefficient(v, amount);
    };
    std::size_t d = 0;
    for (const auto& entry : in.discrete) add(x[d++][i], entry.second->granularity);
    for (std::size_t p = 0; p < y.size(); ++p) add(y[p][i], 1);
  }
  objective->SetMinimization();
  if (solver->Solve() != MPSolver::OPTIMAL) return std::nan("");
  return objective->Value();
}

// The instance's award maps, the later award of a name in the place of the earlier.
struct Maps {
  AwardMap discrete, pools;
  explicit Maps(const Instance& instance) {
    for (const Award& award : instance.awards) (award.is_discrete ? discrete : pools).insert(award);
  }
};

// Now and then targets in cents, so that the units are finer than the money.
Instance with_cents(Instance instance, std::uint64_t seed) {
  Random random(seed + 1000);
  if (seed % 2 == 0)
    for (double& t : instance.targets)
      if (t > 0) t += static_cast<double>(random.integer(1, 99)) / 100;
  return instance;
}

TEST(FlowRelaxation, OptimumIsThePlainLinearRelaxations) {
  int with_floors = 0, without_floors = 0, without_solution = 0, with_folded = 0, with_pooled = 0;
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    const Instance instance = with_cents(random_instance(seed), seed);
    const Maps maps(instance);
    const std::vector<double>* floors = instance.has_floors ? &instance.floors : nullptr;
    if (!reduced_form_applies(instance.students, maps.discrete, maps.pools, instance.targets,
                              floors))
      continue;
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    const ProgrammeInputs inputs{instance.students, maps.discrete, maps.pools, instance.targets,
                                 floors};
    const ReducedProgramme reduced(inputs);
    with_folded += reduced.folded_students() > 0;
    with_pooled += reduced.pooled_students() > 0;
    const double lp = plain_lp_optimum(inputs);
    const FlowRelaxation flow = solve_flow_relaxation(inputs);
    ASSERT_EQ(flow.solved, !std::isnan(lp));
    if (!flow.solved) {
      ++without_solution;
      continue;
    }
    (floors != nullptr ? with_floors : without_floors) += 1;
    const double tolerance = 1e-6 * std::max(1.0, lp);
    EXPECT_NEAR(flow.value, lp, tolerance);
    EXPECT_LE(flow.bound, lp + 1e-9 * std::max(1.0, lp));
    EXPECT_NEAR(flow.bound, lp, tolerance);
  }
  // Both passes, programmes without a solution, folded and pooled students all took part.
  EXPECT_GT(with_floors, 30);
  EXPECT_GT(without_floors, 30);
  EXPECT_GT(without_solution, 5);
  EXPECT_GT(with_folded, 30);
  EXPECT_GT(with_pooled, 10);
}

TEST(FlowRelaxation, ASearchTheFlowEndsIsProvenWithoutIt) {
  int ended_by_flow = 0;
  for (std::uint64_t seed = 1; seed <= 150; ++seed) {
    const Instance instance = with_cents(random_instance(seed), seed);
    const std::vector<double>* floors = instance.has_floors ? &instance.floors : nullptr;
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    PassOptions with_flow, without_flow;
    with_flow.parameters.network_relaxation = NetworkRelaxationUse::always;
    without_flow.parameters.network_relaxation = NetworkRelaxationUse::never;
    const Solution flow =
        backend_call(instance.students, instance.awards, instance.targets, floors, with_flow);
    if (!flow.statistics.search.ended_by.starts_with("flow")) continue;
    ++ended_by_flow;
    ASSERT_EQ(flow.status, MPSolver::OPTIMAL);
    const Solution search =
        backend_call(instance.students, instance.awards, instance.targets, floors, without_flow);
    ASSERT_EQ(search.status, MPSolver::OPTIMAL);
    EXPECT_FALSE(search.statistics.search.ended_by.starts_with("flow"));
    // Both within the default gap of the optimum.
    const double allowed = 1e-4 * std::max(1.0, search.objective) + 1e-6;
    EXPECT_NEAR(flow.objective, search.objective, 2 * allowed);
    EXPECT_GE(flow.objective, search.best_bound - 1e-6);
    EXPECT_GE(search.objective, flow.best_bound - 1e-6);
  }
  EXPECT_GT(ended_by_flow, 20);
}

// A random instance of 40 to 80 students and four to six awards, each open to half of them or
// more: wide enough that the start and the flow leave most pairs at 0.
Instance wide_instance(std::uint64_t seed) {
  Random random(seed + 5000);
  Instance instance;
  instance.students = static_cast<std::size_t>(random.integer(40, 80));
  const std::size_t n = instance.students;
  const long long num_awards = random.integer(4, 6);
  for (long long a = 0; a < num_awards; ++a) {
    std::vector<double> eligible(n, 0.0);
    const double share = random.pick(std::vector<double>{0.5, 0.8, 1.0});
    for (std::size_t i = 0; i < n; ++i) eligible[i] = random.chance(share) ? 1.0 : 0.0;
    const std::string name = "award " + std::to_string(a);
    if (random.chance(0.6)) {
      const double size = random.pick(std::vector<double>{250, 500, 1000, 300});
      const double portions = static_cast<double>(random.integer(5, 25));
      instance.awards.emplace_back(name, eligible, size * portions, true, size, 0, 0);
    } else {
      const double total = static_cast<double>(random.integer(20, 200)) * 100;
      const double cap = random.chance(0.4) ? 0 : static_cast<double>(random.integer(2, 15)) * 100;
      instance.awards.emplace_back(name, eligible, total, false, 0, 0, cap);
    }
  }
  instance.targets.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    instance.targets[i] = random.chance(0.1) ? -100 : static_cast<double>(random.integer(1, 1500));
  instance.has_floors = random.chance(0.3);
  if (instance.has_floors) {
    instance.floors.resize(n);
    for (std::size_t i = 0; i < n; ++i) instance.floors[i] = random.chance(0.3) ? 250 : 0;
  }
  return instance;
}

// The root LP's restricted master with the flow's columns brought in at its first pricing pass
// (on every programme, however small) reaches the same optimum as the root LP solved from
// nothing, and the search the same optimal objective.
TEST(FlowRelaxation, TheRootLpFromTheFlowHasTheSameOptimum) {
  int widened = 0;
  for (std::uint64_t seed = 1; seed <= 50; ++seed) {
    const Instance instance = with_cents(wide_instance(seed), seed);
    const std::vector<double>* floors = instance.has_floors ? &instance.floors : nullptr;
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    PassOptions from_flow, from_nothing;
    from_flow.parameters.network_relaxation = NetworkRelaxationUse::always;
    from_flow.parameters.search.master_min_columns = 0;
    from_flow.parameters.search.master_columns_per_row = 0;
    from_flow.parameters.search.master_flow_columns = 1;
    from_nothing.parameters.network_relaxation = NetworkRelaxationUse::never;
    const Solution flow =
        backend_call(instance.students, instance.awards, instance.targets, floors, from_flow);
    if (flow.statistics.search.flow_columns == 0)
      continue;  // ended before its root LP, or no flow column joined
    ++widened;
    const Solution search =
        backend_call(instance.students, instance.awards, instance.targets, floors, from_nothing);
    ASSERT_EQ(flow.status, search.status);
    if (!search.has_solution()) continue;
    EXPECT_NEAR(flow.lp_bound, search.lp_bound, 1e-7 * std::max(1.0, std::fabs(search.lp_bound)));
    const double allowed = 1e-4 * std::max(1.0, search.objective) + 1e-6;
    EXPECT_NEAR(flow.objective, search.objective, 2 * allowed);
    EXPECT_GE(flow.objective, search.best_bound - 1e-6);
    EXPECT_GE(search.objective, flow.best_bound - 1e-6);
  }
  EXPECT_GT(widened, 15);
}

}  // namespace
}  // namespace bursary
