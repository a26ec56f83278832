// The reduced programme keeps the plain programme's promise: same status, same optimum, and a
// solution that keeps every award rule and floor. Its cuts are checked against every total a
// small case can reach.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "formulation/assignment_model.h"
#include "formulation/reduced_programme.h"
#include "support/random_instance.h"

namespace bursary {
namespace {

using testing_support::Instance;
using testing_support::Random;
using testing_support::random_instance;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Every subset sum of the sizes.
std::vector<double> subset_sums(const std::vector<double>& sizes) {
  std::vector<double> sums = {0};
  for (double size : sizes) {
    const std::size_t count = sums.size();
    for (std::size_t k = 0; k < count; ++k) sums.push_back(sums[k] + size);
  }
  return sums;
}

// Checks an envelope against every reachable total: each is a subset sum G plus pool money in
// [0, reach], at or above the floor. |T - t| minus a line is convex in T, so on each interval
// its least value lies at an end or at the target.
void expect_valid(const std::vector<double>& sizes, double reach, double target, double floor,
                  const DeviationEnvelope& envelope) {
  SCOPED_TRACE(::testing::Message() << "target " << target << ", floor " << floor << ", reach "
                                    << reach << ", " << sizes.size() << " sizes");
  const double tolerance = 1e-7 * std::max(1.0, std::fabs(target));
  EXPECT_GE(envelope.floor, floor);
  double least_gap = kInf;
  for (double g : subset_sums(sizes)) {
    const double low = g, high = g + reach;
    // No reachable total lies in [floor, raised floor).
    if (envelope.floor > floor) {
      EXPECT_FALSE(high >= floor && low < envelope.floor - tolerance)
          << "the raised floor " << envelope.floor << " skips the reachable total "
          << std::max(low, floor);
    }
    if (!envelope.has_cut) continue;
    const double from = std::max(low, std::isinf(floor) ? low : floor);
    if (from > high) continue;
    std::vector<double> points = {from};
    if (std::isfinite(high)) points.push_back(high);
    if (target > from && target < high) points.push_back(target);
    for (double total : points) {
      const double gap = std::fabs(total - target) - (envelope.intercept + envelope.slope * total);
      EXPECT_GE(gap, -tolerance) << "the cut is above the deviation at total " << total;
      least_gap = std::min(least_gap, gap);
    }
  }
  if (envelope.has_cut) {
    EXPECT_NEAR(least_gap, 0, tolerance) << "the cut touches no reachable total";
  }
}

struct EnvelopeCase {
  std::vector<double> sizes;
  double reach, target, floor;
  bool has_cut;
  double intercept, slope, raised_floor;
};

TEST(DeviationEnvelope, WorkedCases) {
  const std::vector<EnvelopeCase> cases = {
      // Two 500 portions, target 700: totals 0, 500, 1000 give D >= 100 + 0.2 T.
      {{500, 500}, 0, 700, -kInf, true, 100, 0.2, -kInf},
      // Pool money of 150 closes part of the gap: lo = 650, hi = 1000.
      {{500, 500}, 150, 700, -kInf, true, 50 - (300.0 - 50) / 350 * 650, (300.0 - 50) / 350, -kInf},
      // The target itself is reachable: no cut.
      {{500, 250}, 0, 750, -kInf, false, 0, 0, -kInf},
      // Enough pool money fills every gap.
      {{1000}, 1000, 1700, -kInf, false, 0, 0, -kInf},
      // A floor of 600 between 500 and 1000 rises to 1000, above the target 700: no cut.
      {{500, 500}, 0, 700, 600, false, 0, 0, 1000},
      // A floor that can be met stays.
      {{500, 500}, 0, 700, 500, true, 100, 0.2, 500},
      // Nothing reaches the floor: it stays for the solver to prove.
      {{500}, 0, 300, 800, false, 0, 0, 800},
      // No target above 0: no cut.
      {{500}, 0, 0, -kInf, false, 0, 0, -kInf},
  };
  for (const EnvelopeCase& c : cases) {
    const DeviationEnvelope e = deviation_envelope(c.sizes, c.reach, c.target, c.floor);
    SCOPED_TRACE(::testing::Message() << "target " << c.target << ", floor " << c.floor);
    EXPECT_EQ(e.has_cut, c.has_cut);
    if (c.has_cut) {
      EXPECT_NEAR(e.intercept, c.intercept, 1e-6);
      EXPECT_NEAR(e.slope, c.slope, 1e-12);
    }
    EXPECT_EQ(e.floor, c.raised_floor);
    expect_valid(c.sizes, c.reach, c.target, c.floor, e);
  }
}

// Floors and targets that stand on a reachable total, reached by sums and products a last place
// off, stay on it: floating-point noise neither raises a floor by a portion nor adds a cut.
TEST(DeviationEnvelope, AmountsALastPlaceOffAGridPointStandOnIt) {
  struct OnGrid {
    const char* what;
    std::vector<double> sizes;
    double target, floor;
    bool has_cut;
    double raised_floor;
  };
  const std::vector<OnGrid> cases = {
      {"1343 * 0.72 is 966.9599999999999 in doubles",
       {1329.12, 966.96},
       2000,
       966.96,
       true,
       966.96},
      {"700.7 + 200.2 is 900.9000000000001", {700.7, 200.2, 100.1}, 0, 700.7 + 200.2, false, 900.9},
      {"0.1 + 0.2 is 0.30000000000000004", {0.1, 0.2}, 0, 0.1 + 0.2, false, 0.3},
      {"3 * 0.1 is 0.30000000000000004", {0.1, 0.1, 0.1}, 0, 3 * 0.1, false, 0.3},
      {"a floor between two totals still rises", {1329.12, 966.96}, 2000, 967, true, 1329.12},
      {"a target on a total a last place off has no cut",
       {700.7, 200.2},
       700.7 + 200.2,
       -kInf,
       false,
       -kInf},
      {"a target on 0.3 made of 0.1 + 0.2", {0.1, 0.2, 0.5}, 0.1 + 0.2, -kInf, false, -kInf},
  };
  for (const OnGrid& c : cases) {
    SCOPED_TRACE(c.what);
    const DeviationEnvelope e = deviation_envelope(c.sizes, 0, c.target, c.floor);
    EXPECT_EQ(e.has_cut, c.has_cut);
    EXPECT_EQ(e.floor, c.raised_floor);
  }
}

TEST(DeviationEnvelope, EveryCutHoldsOnEveryReachableTotal) {
  const std::vector<double> portion_sizes = {250, 500, 1000, 2500, 300, 0.25, 750};
  const std::vector<double> reaches = {0, 0, 100, 250, 700, 2000, kInf};
  int cuts = 0, raised_floors = 0;
  // Searches kept from case to case (lists repeat in other orders, with higher and lower targets)
  // give the envelope a fresh search gives.
  ReachableTotals shared;
  for (std::uint64_t seed = 1; seed <= 3000; ++seed) {
    Random random(seed);
    std::vector<double> sizes;
    const long long k = random.integer(0, 7);
    const bool cents = random.chance(0.1);
    for (long long j = 0; j < k; ++j)
      sizes.push_back(cents ? random.pick(std::vector<double>{0.25, 0.5, 1.75})
                            : random.pick(portion_sizes));
    const double reach = cents ? random.pick(std::vector<double>{0.0, 0.1}) : random.pick(reaches);
    double total = 0;
    for (double s : sizes) total += s;
    const std::vector<double> sums = subset_sums(sizes);
    // Targets and floors at reachable totals, just beside them, and anywhere.
    auto anywhere = [&]() {
      switch (random.integer(0, 3)) {
        case 0:
          return random.pick(sums);
        case 1:
          return random.pick(sums) + (random.chance(0.5) ? 1 : -1) * (cents ? 0.01 : 1.0);
        default:
          return std::round(random.uniform() * (total + 1500) * 100) / 100;
      }
    };
    const double target = random.chance(0.1) ? 0.0 : anywhere();
    const double floor = random.chance(0.4) ? -kInf : random.chance(0.2) ? 0.0 : anywhere();
    const DeviationEnvelope envelope = deviation_envelope(sizes, reach, target, floor);
    expect_valid(sizes, reach, target, floor, envelope);
    const DeviationEnvelope kept = deviation_envelope(sizes, reach, target, floor, shared);
    EXPECT_EQ(kept.has_cut, envelope.has_cut);
    EXPECT_EQ(kept.intercept, envelope.intercept);
    EXPECT_EQ(kept.slope, envelope.slope);
    EXPECT_EQ(kept.floor, envelope.floor);
    if (HasFailure()) {
      ADD_FAILURE() << "seed " << seed;
      return;
    }
    cuts += envelope.has_cut;
    raised_floors += envelope.floor > floor;
  }
  // The cases reach both kinds of strengthening often.
  EXPECT_GT(cuts, 200);
  EXPECT_GT(raised_floors, 200);
}

// Each student's total from the solution's values.
std::vector<double> totals_of(const Solution& model) {
  std::vector<double> totals(model.num_students, 0.0);
  for (std::size_t d = 0; d < model.name_to_discrete_prize.size(); ++d)
    for (std::size_t i = 0; i < model.num_students; ++i)
      totals[i] += model.assignment.portions[d][i] * model.name_to_discrete_prize.at(d).granularity;
  for (std::size_t p = 0; p < model.name_to_pool.size(); ++p)
    for (std::size_t i = 0; i < model.num_students; ++i)
      totals[i] += model.assignment.amounts[p][i];
  return totals;
}

// Every award rule and floor, read from the solution's values, and the objective they add up to.
void expect_keeps_every_rule(const Instance& instance, const Solution& model, double objective) {
  const double tol = 1e-6;
  for (std::size_t d = 0; d < model.name_to_discrete_prize.size(); ++d) {
    const Award& award = model.name_to_discrete_prize.at(d);
    double portions = 0;
    for (std::size_t i = 0; i < instance.students; ++i) {
      const double x = model.assignment.portions[d][i];
      EXPECT_TRUE(x == 0 || x == 1) << award.name << " gives " << x << " to student " << i;
      if (award.candidates_bin[i] == 0) {
        EXPECT_EQ(x, 0) << award.name << " reaches ineligible student " << i;
      }
      portions += x;
    }
    EXPECT_EQ(portions, static_cast<double>(award.partition)) << award.name;
  }
  for (std::size_t p = 0; p < model.name_to_pool.size(); ++p) {
    const Award& pool = model.name_to_pool.at(p);
    double paid = 0;
    for (std::size_t i = 0; i < instance.students; ++i) {
      const double y = model.assignment.amounts[p][i];
      EXPECT_GE(y, -tol) << pool.name;
      EXPECT_LE(y, pool.cap + tol) << pool.name;
      if (pool.candidates_bin[i] == 0) {
        EXPECT_EQ(y, 0) << pool.name << " reaches ineligible student " << i;
      }
      paid += y;
    }
    EXPECT_LE(paid, pool.available + tol) << pool.name;
  }
  const std::vector<double> totals = totals_of(model);
  double deviation = 0;
  for (std::size_t i = 0; i < instance.students; ++i) {
    if (instance.has_floors) {
      EXPECT_GE(totals[i], instance.floors[i] - tol) << "floor of student " << i;
    }
    deviation += std::fabs(totals[i] - instance.targets[i]);
  }
  EXPECT_NEAR(deviation, objective, tol * std::max(1.0, std::fabs(objective)));
}

// How many students the reduced programme gives no row (one variable of their own), how many of
// those share a pool's variable, and how many it leaves without portion variables, for inputs
// where the reduced form applies.
struct Shortcuts {
  std::size_t compact = 0, pooled = 0, portionless = 0;
};
Shortcuts student_shortcuts(std::size_t n, const std::vector<Award>& awards,
                            const std::vector<double>& targets, const std::vector<double>* floors) {
  AwardMap discrete, pools;
  for (const Award& award : awards) (award.is_discrete ? discrete : pools).insert(award);
  if (!reduced_form_applies(n, discrete, pools, targets, floors)) return {};
  const ReducedProgramme programme(ProgrammeInputs{n, discrete, pools, targets, floors});
  return {programme.compact_students(), programme.pooled_students(),
          programme.portionless_students()};
}

TEST(ReducedProgramme, SameStatusAndOptimumAsThePlainProgramme) {
  int optimal = 0, infeasible = 0, built_reduced = 0;
  Shortcuts taken;
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    const Instance instance = random_instance(seed);
    SCOPED_TRACE(::testing::Message()
                 << "seed " << seed << ": " << instance.students << " students, "
                 << instance.awards.size() << " awards" << (instance.has_floors ? ", floors" : ""));
    const std::vector<double>* floors = instance.has_floors ? &instance.floors : nullptr;
    const Solution plain = backend_call(instance.students, instance.awards, instance.targets,
                                        floors, {.form = ProgrammeForm::plain});
    const Solution reduced = backend_call(instance.students, instance.awards, instance.targets,
                                          floors, {.form = ProgrammeForm::reduced});
    ASSERT_EQ(status_name(reduced.status), std::string(status_name(plain.status)));
    built_reduced += reduced.form == ProgrammeForm::reduced;
    const Shortcuts here =
        student_shortcuts(instance.students, instance.awards, instance.targets, floors);
    taken.compact += here.compact;
    taken.pooled += here.pooled;
    taken.portionless += here.portionless;
    if (plain.status != MPSolver::OPTIMAL) {
      ++infeasible;
      continue;
    }
    ++optimal;
    const double plain_objective = plain.objective;
    const double reduced_objective = reduced.objective;
    EXPECT_NEAR(reduced_objective, plain_objective,
                1e-6 * std::max(1.0, std::fabs(plain_objective)));
    expect_keeps_every_rule(instance, reduced, reduced_objective);
    for (std::size_t i = 0; i < instance.students; ++i)
      EXPECT_NEAR(reduced.assignment.distances[i],
                  std::fabs(totals_of(reduced)[i] - instance.targets[i]), 1e-6);
    if (HasFailure()) return;
  }
  // The seeds cover both outcomes, and most take the reduced form rather than its fallback.
  EXPECT_GT(optimal, 100) << infeasible << " infeasible";
  EXPECT_GT(infeasible, 5) << optimal << " optimal";
  EXPECT_GT(built_reduced, 150);
  // Every shortcut for students is taken often.
  EXPECT_GT(taken.compact, 100u);
  EXPECT_GT(taken.pooled, 50u);
  EXPECT_GT(taken.portionless, 50u);
}

// Small instances whose amounts are whole cents (portions only, small groups, no pool to fill a
// gap), with exact multiples for totals and floors added up in doubles from the portions the
// students could receive: the reduced programme, with its raised floors and cuts on exact grid
// points, keeps the plain programme's status and optimum on the same portion counts and floors.
TEST(ReducedProgramme, CentValuedPortionsKeepThePlainOptimum) {
  const std::vector<long long> tricky_cents = {96696,  132912, 10010, 70070, 20020, 800861,
                                               177379, 646829, 72,    1,     30,    10};
  int optimal = 0, raised = 0;
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    Random random(seed);
    const std::size_t n = static_cast<std::size_t>(random.integer(3, 6));
    Instance instance;
    instance.students = n;
    const long long num_awards = random.integer(1, 3);
    std::vector<std::vector<double>> sizes_of(n);
    for (long long a = 0; a < num_awards; ++a) {
      std::vector<double> eligible(n, 0.0);
      for (std::size_t i = 0; i < n; ++i) eligible[i] = random.chance(0.7) ? 1.0 : 0.0;
      const long long cents =
          random.chance(0.6) ? random.pick(tricky_cents) : random.integer(1, 200000);
      const long long portions = random.integer(1, 3);
      const double size = static_cast<double>(cents) / 100;
      const double total = static_cast<double>(cents * portions) / 100;  // an exact multiple
      instance.awards.emplace_back("award " + std::to_string(a), eligible, total, true, size, 0, 0);
      for (std::size_t i = 0; i < n; ++i)
        if (eligible[i] != 0) sizes_of[i].push_back(size);
    }
    instance.targets.resize(n);
    for (std::size_t i = 0; i < n; ++i)
      instance.targets[i] = static_cast<double>(random.integer(0, 300000)) / 100;
    instance.has_floors = true;
    instance.floors.assign(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      // A floor made of portions, added in doubles as the levelling of a feasibility pass may.
      if (!random.chance(0.6)) continue;
      for (double size : sizes_of[i])
        if (random.chance(0.5)) instance.floors[i] += size;
    }
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    const Solution plain = backend_call(n, instance.awards, instance.targets, &instance.floors,
                                        {.form = ProgrammeForm::plain});
    const Solution reduced = backend_call(n, instance.awards, instance.targets, &instance.floors,
                                          {.form = ProgrammeForm::reduced});
    ASSERT_EQ(status_name(reduced.status), std::string(status_name(plain.status)));
    raised += static_cast<int>(reduced.statistics.cuts > 0);
    if (plain.status != MPSolver::OPTIMAL) continue;
    ++optimal;
    EXPECT_NEAR(reduced.objective, plain.objective, 1e-6 * std::max(1.0, plain.objective));
    expect_keeps_every_rule(instance, reduced, reduced.objective);
    if (HasFailure()) return;
  }
  EXPECT_GT(optimal, 100);
  EXPECT_GT(raised, 50);
}

// Students with one variable of their own need no row: the variable's bounds carry the floor and
// keep the deviation linear. Of students eligible for the same awards, only as many as can
// receive a portion keep portion variables. Each case against the plain programme, with the
// students that take each shortcut counted.
TEST(ReducedProgramme, StudentShortcutsKeepTheOptimum) {
  struct Case {
    const char* what;
    bool discrete;
    double total, size, cap;  // one award for every student
    std::vector<double> targets;
    std::vector<double> floors;  // empty: none
    const char* status;
    double objective;
    std::size_t compact, portionless;
  };
  const std::vector<Case> cases = {
      {"money up to the targets", false, 5000, 0, 1000, {600, 900}, {}, "OPTIMAL", 0, 2, 0},
      {"a cap below the target", false, 5000, 0, 500, {600, 900}, {}, "OPTIMAL", 500, 2, 0},
      {"too little money", false, 800, 0, 0, {600, 600}, {}, "OPTIMAL", 400, 2, 0},
      {"floor over target", false, 5000, 0, 1000, {600, 300}, {800, 0}, "OPTIMAL", 200, 2, 0},
      {"floor takes money", false, 1000, 0, 0, {100, 900}, {700, 0}, "OPTIMAL", 1200, 2, 0},
      {"floor without need", false, 5000, 0, 1000, {-100, 0}, {300, 0}, "OPTIMAL", 400, 1, 0},
      {"floor over the cap", false, 5000, 0, 1000, {600, 300}, {1200, 0}, "INFEASIBLE", 0, 1, 0},
      // One portion for two students without floors: only the larger target keeps a variable.
      {"to the larger target", true, 500, 500, 0, {300, 800}, {}, "OPTIMAL", 600, 1, 1},
      {"portion over targets", true, 500, 500, 0, {100, 200}, {}, "OPTIMAL", 400, 1, 1},
      {"two for three", true, 1000, 500, 0, {300, 800, 500}, {}, "OPTIMAL", 600, 2, 1},
      {"equal targets", true, 1000, 500, 0, {400, 400, 400}, {}, "OPTIMAL", 600, 2, 1},
      {"floor the portion meets", true, 500, 500, 0, {800, 300}, {400, 0}, "OPTIMAL", 600, 2, 0},
      {"floor over the portion", true, 1000, 500, 0, {800, 300}, {600, 0}, "INFEASIBLE", 0, 1, 0},
      {"floors for too many", true, 500, 500, 0, {800, 300}, {400, 400}, "INFEASIBLE", 0, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t n = c.targets.size();
    const std::vector<Award> awards = {
        Award("only", std::vector<double>(n, 1.0), c.total, c.discrete, c.size, 0, c.cap)};
    const std::vector<double>* floors = c.floors.empty() ? nullptr : &c.floors;
    const Solution plain =
        backend_call(n, awards, c.targets, floors, {.form = ProgrammeForm::plain});
    const Solution reduced =
        backend_call(n, awards, c.targets, floors, {.form = ProgrammeForm::reduced});
    ASSERT_EQ(reduced.form, ProgrammeForm::reduced);
    const Shortcuts taken = student_shortcuts(n, awards, c.targets, floors);
    EXPECT_EQ(taken.compact, c.compact);
    EXPECT_EQ(taken.portionless, c.portionless);
    EXPECT_EQ(status_name(plain.status), std::string(c.status));
    EXPECT_EQ(status_name(reduced.status), std::string(c.status));
    if (reduced.status != MPSolver::OPTIMAL) continue;
    EXPECT_NEAR(plain.objective, c.objective, 1e-6);
    EXPECT_NEAR(reduced.objective, c.objective, 1e-6);
    const Instance instance{n, awards, c.targets, c.floors, floors != nullptr};
    expect_keeps_every_rule(instance, reduced, reduced.objective);
  }
}

// Students whose pool money counts one for one share the pool's variable; its value is
// water-filled among them: each its floor first, then the smallest amounts raised together, each
// up to its target or the cap, whatever their order in the file.
TEST(ReducedProgramme, PooledStudentsReceiveThePoolWaterFilled) {
  const std::vector<double> targets = {600, 300, 900, 400};
  const std::vector<double> floors = {0, 200, 0, 0};
  struct Case {
    double pool;
    std::vector<double> amounts;
  };
  // 1200: level 300 for all; 1900: student 1 stops at its target 300 and student 3 at 400, the
  // others reach 600 (student 0's target, below student 2's cap of 700).
  for (const Case& c : {Case{1200, {300, 300, 300, 300}}, Case{1900, {600, 300, 600, 400}}}) {
    SCOPED_TRACE(c.pool);
    const std::vector<Award> awards = {
        Award("pool", std::vector<double>(4, 1.0), c.pool, false, 0, 0, 700)};
    const Solution solution = backend_call(4, awards, targets, &floors, {});
    ASSERT_EQ(status_name(solution.status), std::string("OPTIMAL"));
    EXPECT_EQ(student_shortcuts(4, awards, targets, &floors).pooled, 4u);
    for (std::size_t i = 0; i < 4; ++i)
      EXPECT_NEAR(solution.assignment.amounts[0][i], c.amounts[i], 1e-9) << "student " << i;
    double deviation = 0;
    for (std::size_t i = 0; i < 4; ++i) deviation += std::fabs(targets[i] - c.amounts[i]);
    EXPECT_NEAR(solution.objective, deviation, 1e-6);
  }
}

// Of many students eligible for the same few portions and pool money, only as many as the
// portions keep portion variables, and the rest need no row: the same optimum as the plain
// programme, with needs drawn at random.
TEST(ReducedProgramme, ManyStudentsFewPortionsKeepTheOptimum) {
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    Random random(seed);
    const std::size_t n = 60;
    std::vector<double> everyone(n, 1.0), some(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) some[i] = random.chance(0.5) ? 1.0 : 0.0;
    const std::vector<Award> awards = {
        Award("portions", everyone, 1500, true, 500, 0, 0),
        Award("more portions", some, 2000, true, 1000, 0, 0),
        Award("pool", some, 6000, false, 0, 0, random.chance(0.5) ? 800 : 0)};
    std::vector<double> targets(n);
    for (double& t : targets)
      t = random.chance(0.3) ? 0 : static_cast<double>(random.integer(1, 30)) * 50;
    std::vector<double> floors(n, 0.0);
    for (std::size_t i = 0; i < n; i += 3) floors[i] = some[i] == 1 ? 300 : 0;
    for (const std::vector<double>* f : {static_cast<const std::vector<double>*>(nullptr),
                                         static_cast<const std::vector<double>*>(&floors)}) {
      const Solution plain = backend_call(n, awards, targets, f, {.form = ProgrammeForm::plain});
      const Solution reduced =
          backend_call(n, awards, targets, f, {.form = ProgrammeForm::reduced});
      ASSERT_EQ(status_name(reduced.status), std::string(status_name(plain.status)));
      EXPECT_GT(student_shortcuts(n, awards, targets, f).portionless, 20u);
      if (plain.status != MPSolver::OPTIMAL) continue;
      EXPECT_NEAR(reduced.objective, plain.objective, 1e-6 * std::max(1.0, plain.objective));
      const Instance instance{n, awards, targets, f ? floors : std::vector<double>{}, f != nullptr};
      expect_keeps_every_rule(instance, reduced, reduced.objective);
    }
  }
}

// A reduced programme built into a solver, with the award maps it refers to.
struct Built {
  AwardMap discrete, pools;
  std::unique_ptr<MPSolver> solver = MPSolver::CreateSolver("CBC");
  std::unique_ptr<ReducedProgramme> programme;

  Built(std::size_t n, const std::vector<Award>& awards, const std::vector<double>& targets,
        const std::vector<double>* floors) {
    for (const Award& award : awards) (award.is_discrete ? discrete : pools).insert(award);
    if (!reduced_form_applies(n, discrete, pools, targets, floors)) return;
    programme =
        std::make_unique<ReducedProgramme>(ProgrammeInputs{n, discrete, pools, targets, floors});
    programme->add_variables(*solver);
    programme->add_award_rows(*solver);
    programme->add_student_rows(*solver);
  }

  double objective_of(const std::vector<double>& values) const {
    double sum = solver->Objective().offset();
    for (const MPVariable& v : solver->variables())
      sum += solver->Objective().GetCoefficient(&v) * values[static_cast<std::size_t>(v.index())];
    return sum;
  }

  // Every bound, integrality and row of the programme as built, at these values.
  void expect_keeps_every_rule(const std::vector<double>& values) const {
    ASSERT_EQ(values.size(), solver->variables().size());
    for (const MPVariable& v : solver->variables()) {
      const double x = values[static_cast<std::size_t>(v.index())];
      EXPECT_GE(x, v.lb() - 1e-9) << "variable " << v.index();
      EXPECT_LE(x, v.ub() + 1e-9) << "variable " << v.index();
      if (v.integer()) {
        EXPECT_EQ(x, std::round(x)) << "variable " << v.index();
      }
    }
    for (const MPConstraint& row : solver->constraints()) {
      double sum = 0;
      for (const MPVariable& v : solver->variables())
        sum += row.GetCoefficient(&v) * values[static_cast<std::size_t>(v.index())];
      // Relative to the finite bounds only: an infinite one would allow anything.
      auto size = [](double bound) { return std::isfinite(bound) ? std::fabs(bound) : 0.0; };
      const double tol = 1e-6 * std::max({1.0, size(row.lb()), size(row.ub())});
      if (std::isfinite(row.lb())) {
        EXPECT_GE(sum, row.lb() - tol) << "row " << row.index();
      }
      if (std::isfinite(row.ub())) {
        EXPECT_LE(sum, row.ub() + tol) << "row " << row.index();
      }
    }
  }
};

// The proposed solutions keep every rule of the programme, from any values within the bounds in
// place of the relaxation's; from the greedy start they are never worse than it.
TEST(ReducedProgramme, ProposedSolutionsKeepEveryRule) {
  int proposed = 0, better_than_start = 0;
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    const Instance instance = random_instance(seed);
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    const Built built(instance.students, instance.awards, instance.targets,
                      instance.has_floors ? &instance.floors : nullptr);
    if (built.programme == nullptr) continue;
    Random random(seed);
    std::vector<double> relaxation;
    for (const MPVariable& v : built.solver->variables())
      relaxation.push_back(std::isfinite(v.ub()) ? v.lb() + (v.ub() - v.lb()) * random.uniform()
                                                 : v.lb() + 1000 * random.uniform());
    const std::vector<double> start = built.programme->greedy_start();
    const auto candidates = built.programme->propose(relaxation, start);
    EXPECT_EQ(built.programme->propose(relaxation, start), candidates) << "not deterministic";
    for (const std::vector<double>& candidate : candidates) {
      built.expect_keeps_every_rule(candidate);
      ++proposed;
    }
    if (!start.empty()) {
      const auto from_start = built.programme->propose({}, start);
      ASSERT_EQ(from_start.size(), 1u);
      const double before = built.objective_of(start), after = built.objective_of(from_start[0]);
      EXPECT_LE(after, before + 1e-6 * std::max(1.0, before));
      better_than_start += after < before - 1e-6;
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(proposed, 150);
  EXPECT_GT(better_than_start, 5);
}

// The greedy start gives the one portion to the student it brings closest to the target; moving
// it to the other student, with the pool money the first can take instead, is better, and the
// proposal finds that from the start as from the relaxation's values.
TEST(ReducedProgramme, ProposalMovesAPortionAndThePoolMoneyTogether) {
  const std::vector<Award> awards = {Award("portion", {1.0, 1.0}, 500, true, 500, 0, 0),
                                     Award("pool", {1.0, 0.0}, 400, false, 0, 0, 0)};
  const std::vector<double> targets = {600, 450};
  const Built built(2, awards, targets, nullptr);
  ASSERT_NE(built.programme, nullptr);
  const std::vector<double> start = built.programme->greedy_start();
  ASSERT_FALSE(start.empty());
  EXPECT_NEAR(built.objective_of(start), 450, 1e-9);  // 600 from portion and pool, 450 short
  const std::vector<double> halves(built.solver->variables().size(), 0.5);
  for (const auto& candidates :
       {built.programme->propose({}, start), built.programme->propose(halves, {})}) {
    ASSERT_EQ(candidates.size(), 1u);
    built.expect_keeps_every_rule(candidates[0]);
    EXPECT_NEAR(built.objective_of(candidates[0]), 200 + 50, 1e-9);
  }
  const Solution solved = backend_call(2, awards, targets, nullptr, {});
  EXPECT_NEAR(solved.objective, 250, 1e-6);
}

// Two students eligible for a portion of 900 and one of 300, targets 1000 and 500, the
// variables x[900,0], x[900,1], x[300,0], x[300,1], E[0], E[1]. At x[900,0] = 0.9 and
// x[300,0] = 0.5 student 0's cuts are broken by 30 and 10, under a tenth of its target; at
// x[900,1] = 0.6 student 1's by 240, near half of its. With cuts for more than a tenth of its
// two students, the main pass (with floors) takes the deep cut alone, or the shallow ones when
// none is deep; the feasibility pass takes every cut, each student's rounding cut first.
TEST(ReducedProgramme, TheMainPassSeparatesTheDeepCutsWhenThereAreAny) {
  const std::vector<Award> awards = {Award("large", {1.0, 1.0}, 900, true, 900, 0, 0),
                                     Award("small", {1.0, 1.0}, 300, true, 300, 0, 0)};
  const std::vector<double> targets = {1000, 500};
  const std::vector<double> floors = {0, 0};
  struct Case {
    const char* what;
    const std::vector<double>* floors;
    double large_1;                     // x[900,1]
    std::vector<std::size_t> students;  // whose E each cut holds, in order
  };
  const Case cases[] = {
      {"main pass, a deep cut", &floors, 0.6, {1}},
      {"main pass, shallow cuts alone", &floors, 0, {0, 0}},
      {"feasibility pass", nullptr, 0.6, {0, 0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Built built(2, awards, targets, c.floors);
    ASSERT_NE(built.programme, nullptr);
    ASSERT_EQ(built.solver->variables().size(), 6u);
    const std::vector<double> values = {0.9, c.large_1, 0.5, 0, 0, 0};
    const std::vector<CutRow> cuts = built.programme->separate(values);
    ASSERT_EQ(cuts.size(), c.students.size());
    for (std::size_t k = 0; k < cuts.size(); ++k) {
      EXPECT_EQ(cuts[k].columns.front(), static_cast<int>(4 + c.students[k]));
      double activity = 0;
      for (std::size_t q = 0; q < cuts[k].columns.size(); ++q)
        activity += cuts[k].values[q] * values[static_cast<std::size_t>(cuts[k].columns[q])];
      EXPECT_LT(activity, cuts[k].lower) << "cut " << k << " holds at the values";
    }
  }
}

// Roundings from which moving any one portion only adds deviation, and the exchange that reaches
// the optimum: a swap of portions of different sizes, or a chain that passes a portion on to a
// student not eligible for the first. Every award must be given; the portions come first among
// the variables, award by award, each award's eligible students in order.
struct ExchangeCase {
  const char* name;
  std::vector<Award> awards;
  std::vector<double> targets;
  std::vector<double> rounded, best;  // the portion variables
  double optimum;
};

TEST(ReducedProgramme, ProposalExchangesPortionsWhereSingleMovesAreStuck) {
  const std::vector<ExchangeCase> cases = {
      // Large to 0 and small to 1 (deviation 150 + 150); either portion moved alone leaves one
      // student 350 or 450 short and the other as far over.
      {"swap",
       {Award("large", {1.0, 1.0}, 500, true, 500, 0, 0),
        Award("small", {1.0, 1.0}, 300, true, 300, 0, 0)},
       {350, 450},
       {1, 0, 0, 1},
       {0, 1, 1, 0},
       100},
      // First to 0 and second to 1 (499 + 0 + 480); student 1 takes the first and passes the
      // second on to student 2, who is not eligible for the first.
      {"chain",
       {Award("first", {1.0, 1.0, 0.0}, 500, true, 500, 0, 0),
        Award("second", {0.0, 1.0, 1.0}, 500, true, 500, 0, 0)},
       {1, 500, 480},
       {1, 0, 1, 0},
       {0, 1, 0, 1},
       1 + 20},
  };
  for (const ExchangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Built built(c.targets.size(), c.awards, c.targets, nullptr);
    ASSERT_NE(built.programme, nullptr);
    const std::size_t num_portions = c.rounded.size();
    std::vector<double> values(built.solver->variables().size(), 0.0);
    ASSERT_GE(values.size(), num_portions);
    for (std::size_t k = 0; k < num_portions; ++k) {
      ASSERT_TRUE(built.solver->variables()[k].integer());
      values[k] = c.rounded[k];
    }
    const auto candidates = built.programme->propose(values, {});
    ASSERT_EQ(candidates.size(), 1u);
    built.expect_keeps_every_rule(candidates[0]);
    EXPECT_EQ(std::vector<double>(candidates[0].begin(), candidates[0].begin() + num_portions),
              c.best);
    EXPECT_NEAR(built.objective_of(candidates[0]), c.optimum, 1e-9);
    const Solution solved = backend_call(c.targets.size(), c.awards, c.targets, nullptr, {});
    EXPECT_NEAR(solved.objective, c.optimum, 1e-6);
  }
}

}  // namespace
}  // namespace bursary
