/*
 * Checks the programme that hands out awards so that the students' totals come as close as
 * possible to their targets: discrete awards in whole portions, pools in free amounts. Most tests
 * call backend_call, which goes from awards, targets and optional floors to a Solution. Two drive
 * AwardAssignmentModel step by step to look at its variables and rows: map the awards, create the
 * model, add the constraints, optimise, then read the solution. Results are compared with optima
 * worked out by hand and, in several tests, passed to a helper that recomputes the rules from the
 * returned values.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/errors.h"
#include "formulation/assignment_model.h"
#include "io/table.h"

namespace bursary {
namespace {

using ::testing::ElementsAre;

// Serves both as an unlimited pool total and as the open side of a row or variable bound.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Solver values come back as floating point, so a portion may be 0.9999999 instead of 1. The same
// absolute margin serves counts, money and the objective.
constexpr double kTolerance = 1e-5;

// The number of portions, partition, is (total - holdback) / granularity rounded up, but not more
// than the number of eligible students: 700 in portions of 300 gives 3 with three eligible and 0
// with none. A large holdback makes it negative: (500 - 900) / 300 gives -1.
Award discrete(const std::string& name, std::vector<double> eligible, double total,
               double granularity, double holdback = 0) {
  return Award(name, std::move(eligible), total, true, granularity, holdback, 0);
}

// This helper takes the cap before the holdback, the constructor the other way round. A cap of 0
// does not mean that nothing may be given but that there is no cap of its own. The available money
// is total minus holdback and may be negative.
Award pool(const std::string& name, std::vector<double> eligible, double total, double cap = 0,
           double holdback = 0) {
  return Award(name, std::move(eligible), total, false, 0, holdback, cap);
}

// Reads back every value of a solution and checks every award rule, the floors and that each
// distance is the absolute deviation of the student total from its target.
void expect_award_rules_hold(const Solution& solution, const std::vector<double>& targets,
                             const std::vector<double>* floors = nullptr) {
  const std::size_t n = solution.num_students;
  const Assignment& values = solution.assignment;
  // Filled by both award loops before it is used: a discrete award adds granularity times
  // portions, a pool its amount. The checks on floors and distances need the complete sums, so
  // they come last.
  std::vector<double> totals(n, 0.0);
  // The position in the map is also the first index into portions, and in the pool loop into
  // amounts; the student is the second.
  for (std::size_t d = 0; d < solution.name_to_discrete_prize.size(); ++d) {
    const Award& award = solution.name_to_discrete_prize.at(d);
    SCOPED_TRACE("discrete award " + award.name);
    double portions = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double x = values.portions[d][i];
      EXPECT_NEAR(x, std::round(x), kTolerance) << "student " << i;
      EXPECT_GE(x, -kTolerance);
      // The eligibility entry doubles as the upper bound: 1 allows one portion, 0 none.
      EXPECT_LE(x, award.candidates_bin[i] + kTolerance) << "student " << i;
      portions += x;
      totals[i] += award.granularity * x;
    }
    // Portions must add up to partition exactly, whereas a pool may keep money back and is held
    // only to its available amount.
    EXPECT_NEAR(portions, static_cast<double>(award.partition), kTolerance);
  }
  for (std::size_t p = 0; p < solution.name_to_pool.size(); ++p) {
    const Award& award = solution.name_to_pool.at(p);
    SCOPED_TRACE("pool " + award.name);
    double handed_out = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double y = values.amounts[p][i];
      EXPECT_GE(y, -kTolerance) << "student " << i;
      EXPECT_LE(y, award.cap + kTolerance) << "student " << i;
      // The cap check alone would let an ineligible student receive up to the cap, so zero is
      // demanded separately.
      if (award.candidates_bin[i] == 0) {
        EXPECT_NEAR(y, 0, kTolerance) << "student " << i;
      }
      handed_out += y;
      totals[i] += y;
    }
    EXPECT_LE(handed_out, award.available + kTolerance);
  }
  double deviation = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (floors != nullptr) {
      EXPECT_GE(totals[i], (*floors)[i] - kTolerance) << "floor of student " << i;
    }
    // The programme bounds a distance only from below, by the two signed differences; minimising
    // pushes it down to the absolute value. The equality is therefore a property of an optimal
    // solution, not of one that is merely feasible.
    const double distance = std::abs(totals[i] - targets[i]);
    EXPECT_NEAR(values.distances[i], distance, kTolerance) << "student " << i;
    deviation += distance;
  }
  EXPECT_NEAR(solution.objective, deviation, kTolerance);
}

// With no award the totals are 0, so the distances are |0 - 100|, |0 + 50| and 0, which add up to
// 150. A floor then compares 0 with its own value: 0 and -5 can be met, 1 cannot.
TEST(ModelTest, WithoutAwardsEachDistanceIsTheAbsoluteTarget) {
  const std::vector<Award> awards;
  const std::vector<double> targets = {100, -50, 0};
  const Solution model = backend_call(3, awards, targets);
  ASSERT_EQ(model.status, MPSolver::OPTIMAL);
  EXPECT_NEAR(model.objective, 150, kTolerance);
  EXPECT_THAT((std::vector<double>{model.assignment.distances[0], model.assignment.distances[1],
                                   model.assignment.distances[2]}),
              ElementsAre(100, 50, 0));
  expect_award_rules_hold(model, targets);

  const std::vector<double> floors_at_most_zero = {0, -5, 0};
  EXPECT_EQ(backend_call(3, awards, targets, &floors_at_most_zero).status, MPSolver::OPTIMAL);
  const std::vector<double> one_positive_floor = {0, 0, 1};
  EXPECT_EQ(backend_call(3, awards, targets, &one_positive_floor).status, MPSolver::INFEASIBLE);
}

// Sums over no students are 0, so the rows turn into statements about constants: 0 must equal
// partition for a discrete award and must not exceed the available money for a pool. Hence 500 -
// 600 = -100 still passes for D, because -100 / 300 rounds up to 0, whereas 500 - 501 = -1 already
// fails for the pool.
TEST(ModelTest, WithoutStudentsOnlyEmptySumsRemain) {
  struct Case {
    const char* what;
    std::vector<Award> awards;
    MPSolver::ResultStatus expected;
  };
  const std::vector<double> none;
  std::vector<Case> cases;
  cases.push_back({"nothing", {}, MPSolver::OPTIMAL});
  cases.push_back({"partition 0 and available 0",
                   {discrete("D", {}, 700, 300), pool("P", {}, 500, 0, 500)},
                   MPSolver::OPTIMAL});
  cases.push_back({"available -100 still gives partition 0",
                   {discrete("D", {}, 500, 300, 600)},
                   MPSolver::OPTIMAL});
  cases.push_back({"partition -1", {discrete("D", {}, 500, 300, 900)}, MPSolver::INFEASIBLE});
  cases.push_back(
      {"pool with negative available", {pool("P", {}, 500, 0, 501)}, MPSolver::INFEASIBLE});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Solution model = backend_call(0, c.awards, none);
    EXPECT_EQ(model.status, c.expected);
    // Not even a distance variable exists here, so the status follows from the constant rows
    // alone.
    EXPECT_EQ(model.statistics.variables, 0);
    if (model.status == MPSolver::OPTIMAL) {
      EXPECT_EQ(model.objective, 0);
    }
  }
  // A student table without rows has no students either.
  const Table empty_table;
  EXPECT_EQ(empty_table.row_count(), 0u);
  // cases[1] is the pair with partition 0 and available 0; reordering the list above changes what
  // is checked here.
  EXPECT_EQ(backend_call(empty_table.row_count(), cases[1].awards, none).status, MPSolver::OPTIMAL);
}

// A name is unique within its kind, not across kinds. For discrete awards the sequence A, C, A
// leaves the map order A, C, with A taken from index 4; for pools B, B, A leaves B from index 3
// and A from index 5.
TEST(ModelTest, ARepeatedNameKeepsItsFirstPlaceAndItsLastAward) {
  const std::vector<Award> awards = {
      discrete("A", {1, 0, 0}, 100, 100),  // replaced by the last "A"
      pool("B", {1, 1, 1}, 50, 0, 0),      // replaced by the second "B"
      discrete("C", {0, 0, 1}, 10, 10),
      pool("B", {0, 0, 1}, 40, 0, 0),
      discrete("A", {0, 1, 1}, 600, 300),
      pool("A", {1, 0, 0}, 70),  // a pool may share a discrete award's name
  };
  const std::vector<double> targets = {0, 0, 0};
  // The steps are called one by one, not through backend_call, because the variables are inspected
  // afterwards through built.model. The plain form gives the full grid of awards times students
  // that is counted below.
  AwardAssignmentModel built(3, awards, targets, nullptr, ProgrammeForm::plain);
  built.create_award_mappings();
  built.create_model();
  built.add_constraints();
  ASSERT_EQ(built.optimize(), MPSolver::OPTIMAL);
  const Solution model = built.solution();
  ASSERT_EQ(model.status, MPSolver::OPTIMAL);
  ASSERT_EQ(model.name_to_discrete_prize.size(), 2u);
  EXPECT_EQ(model.name_to_discrete_prize.name_at(0), "A");
  // Comparing addresses shows that the map refers to the caller's awards and holds no copies, so
  // the awards have to outlive the Solution.
  EXPECT_EQ(&model.name_to_discrete_prize.at(0), &awards[4]);
  EXPECT_EQ(model.name_to_discrete_prize.name_at(1), "C");
  EXPECT_EQ(model.name_to_discrete_prize.find("C"), 1u);
  // B exists only as a pool, so the map of discrete awards answers npos.
  EXPECT_EQ(model.name_to_discrete_prize.find("B"), AwardMap::npos);
  ASSERT_EQ(model.name_to_pool.size(), 2u);
  EXPECT_EQ(model.name_to_pool.name_at(0), "B");
  EXPECT_EQ(&model.name_to_pool.at(0), &awards[3]);
  EXPECT_EQ(&model.name_to_pool.at(1), &awards[5]);

  // Only the awards in the maps have variables, discrete awards first, in map order.
  const auto& variables = built.model->variables();
  // Twelve assignment variables and three distances: the discrete ones take indexes 0 to 5, the
  // pools 6 to 11, the distances 12 to 14. Within a block the student runs fastest, so pool A, the
  // second pool, has student 2 at 6 + 1 * 3 + 2 = 11.
  ASSERT_EQ(variables.size(), (2u + 2u) * 3u + 3u);
  EXPECT_EQ(variables[0].name(), "discrete_assignments_0_A");
  EXPECT_EQ(variables[3].name(), "discrete_assignments_0_C");
  EXPECT_EQ(variables[6].name(), "pool_assignments_0_B");
  EXPECT_EQ(variables[11].name(), "pool_assignments_2_A");
  EXPECT_EQ(variables[12].name(), "d_0");

  // The last "A" hands out its two portions of 300 to its two eligible students.
  EXPECT_NEAR(model.assignment.portions[0][0], 0, kTolerance);
  EXPECT_NEAR(model.assignment.portions[0][1], 1, kTolerance);
  EXPECT_NEAR(model.assignment.portions[0][2], 1, kTolerance);
  EXPECT_NEAR(model.assignment.portions[1][2], 1, kTolerance);
  // The targets are 0, so a distance is the money received: 300 for student 1, and 300 from A plus
  // 10 from C for student 2. The pools give nothing, as that would only add to the deviation.
  EXPECT_NEAR(model.objective, 300 + 310, kTolerance);
  expect_award_rules_hold(model, targets);
}

// 700 / 300 rounds up to 3, but with nobody eligible partition drops to 0, which lets the equality
// on the portions be met. Both targets are missed in full: 400 + 100.
TEST(ModelTest, AwardsWithoutEligibleStudentsHandOutNothing) {
  const std::vector<Award> awards = {discrete("D", {0, 0}, 700, 300), pool("P", {0, 0}, 500)};
  ASSERT_EQ(awards[0].partition, 0);
  const std::vector<double> targets = {400, 100};
  const Solution model = backend_call(2, awards, targets);
  ASSERT_EQ(model.status, MPSolver::OPTIMAL);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_NEAR(model.assignment.portions[0][i], 0, kTolerance);
    EXPECT_NEAR(model.assignment.amounts[0][i], 0, kTolerance);
  }
  EXPECT_NEAR(model.objective, 500, kTolerance);
  expect_award_rules_hold(model, targets);
}

TEST(ModelTest, EveryPortionIsHandedOutWhateverTheTargets) {
  // 700 in portions of 300 gives 3 portions, 900 in all, and exactly 3 students are eligible:
  // each gets one although every target is 0.
  const std::vector<Award> awards = {discrete("D", {1, 0, 1, 1}, 700, 300)};
  ASSERT_EQ(awards[0].partition, 3);
  const std::vector<double> targets = {0, 0, 0, 0};
  const Solution model = backend_call(4, awards, targets);
  ASSERT_EQ(model.status, MPSolver::OPTIMAL);
  EXPECT_THAT(
      (std::vector<double>{model.assignment.portions[0][0], model.assignment.portions[0][1],
                           model.assignment.portions[0][2], model.assignment.portions[0][3]}),
      ElementsAre(::testing::DoubleNear(1, kTolerance), ::testing::DoubleNear(0, kTolerance),
                  ::testing::DoubleNear(1, kTolerance), ::testing::DoubleNear(1, kTolerance)));
  EXPECT_NEAR(model.objective, 900, kTolerance);
  expect_award_rules_hold(model, targets);
}

// In order: portions of at least 0 cannot add up to -1; 500 - 600 leaves -100 for a sum of amounts
// that are at least 0; a cap of -5 lies below the lower bound 0; 150 exceeds the 100 in the pool;
// and a student eligible for nothing has the total 0, which is below even 0.01.
TEST(ModelTest, ProgrammesWithoutASolution) {
  struct Case {
    const char* what;
    std::vector<Award> awards;
    std::vector<double> floors;  // empty: no floors
  };
  const std::vector<Case> cases = {
      {"negative partition", {discrete("D", {1, 1}, 500, 300, 900)}, {}},
      {"pool with negative available", {pool("P", {1, 1}, 500, 0, 600)}, {}},
      {"pool with negative cap", {pool("P", {1, 0}, 500, -5)}, {}},
      {"floor above what the pool can give", {pool("P", {1, 0}, 100)}, {150, 0}},
      {"floor of a student eligible for nothing", {pool("P", {1, 0}, 100)}, {0, 0.01}},
  };
  const std::vector<double> targets = {10, 10};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty vector marks a case without floors and is passed on as a null pointer, the value
    // that stands for no floors.
    const auto result = backend_call(2, c.awards, targets, c.floors.empty() ? nullptr : &c.floors);
    EXPECT_EQ(result.status, MPSolver::INFEASIBLE);
  }
}

TEST(ModelTest, SmallInstanceWorkedOutByHand) {
  // Merit: 2 portions of 300 for any of the three students; Need: 400 at most 250 each for
  // students 0 and 1. Targets 600, 500, 0.
  const std::vector<Award> awards = {discrete("Merit", {1, 1, 1}, 600, 300),
                                     pool("Need", {1, 1, 0}, 400, 250)};
  const std::vector<double> targets = {600, 500, 0};
  {
    // Merit to 0 and 1 leaves 300 and 200 to close with at most 400 of Need: deviation 100.
    // Any merit portion to student 2 costs 300 there.
    const Solution model = backend_call(3, awards, targets);
    ASSERT_EQ(model.status, MPSolver::OPTIMAL);
    EXPECT_NEAR(model.objective, 100, kTolerance);
    EXPECT_NEAR(model.assignment.portions[0][0], 1, kTolerance);
    EXPECT_NEAR(model.assignment.portions[0][1], 1, kTolerance);
    EXPECT_NEAR(model.assignment.portions[0][2], 0, kTolerance);
    // The optimum fixes only the sum: an amount from 200 to 250 for student 0, with the rest of
    // the 400 going to student 1, reaches the same deviation of 100.
    EXPECT_NEAR(model.assignment.amounts[0][0] + model.assignment.amounts[0][1], 400, kTolerance);
    expect_award_rules_hold(model, targets);
  }
  {
    // A floor of 300 for student 2 forces one portion there (300 off target); the other portion
    // and the 400 of Need leave 400 between students 0 and 1: 700.
    const std::vector<double> floors = {0, 0, 300};
    const Solution model = backend_call(3, awards, targets, &floors);
    ASSERT_EQ(model.status, MPSolver::OPTIMAL);
    EXPECT_NEAR(model.objective, 700, kTolerance);
    // Which of students 0 and 1 gets the other portion is open, since both choices lead to 700, so
    // just the portion of student 2 is checked.
    EXPECT_NEAR(model.assignment.portions[0][2], 1, kTolerance);
    expect_award_rules_hold(model, targets, &floors);
  }
}

// An infinite cap times an eligibility entry of 0 is nan in floating point, so the bound of an
// ineligible student cannot simply be that product; it has to come out as 0. Student 0 reaches the
// target and student 1 stays 1000 away from it.
TEST(ModelTest, APoolWithoutLimitGivesNothingToIneligibleStudents) {
  // Total infinity and no cap: cap and available are infinite; student 1 is not eligible.
  const std::vector<Award> awards = {pool("Open", {1, 0}, kInf)};
  ASSERT_EQ(awards[0].cap, kInf);
  const std::vector<double> targets = {1000, 1000};
  const Solution model = backend_call(2, awards, targets);
  ASSERT_EQ(model.status, MPSolver::OPTIMAL);
  EXPECT_NEAR(model.assignment.amounts[0][0], 1000, kTolerance);
  EXPECT_NEAR(model.assignment.amounts[0][1], 0, kTolerance);
  EXPECT_NEAR(model.objective, 1000, kTolerance);
}

// The reduced programme is built where it keeps the plain one's optimum, the plain one
// everywhere else, and the solution says which.
TEST(ModelTest, TheReducedFormFallsBackToThePlainOneWhereItWouldNotKeepTheOptimum) {
  struct Case {
    const char* what;
    std::vector<Award> awards;
    std::vector<double> floors;  // empty: no floors
    ProgrammeForm asked;
    ProgrammeForm built;
  };
  const std::vector<Case> cases = {
      {"awards with 0/1 eligibility",
       {discrete("D", {1, 1}, 300, 100), pool("P", {1, 0}, 50)},
       {},
       ProgrammeForm::reduced,
       ProgrammeForm::reduced},
      {"the plain form asked for",
       {pool("P", {1, 0}, 50)},
       {},
       ProgrammeForm::plain,
       ProgrammeForm::plain},
      {"an eligibility entry of 0.5",
       {pool("P", {1, 0.5}, 50)},
       {},
       ProgrammeForm::reduced,
       ProgrammeForm::plain},
      {"a pool with a negative cap",
       {pool("P", {1, 0}, 50, -5)},
       {},
       ProgrammeForm::reduced,
       ProgrammeForm::plain},
      {"a floor for a student eligible for nothing",
       {pool("P", {1, 0}, 50)},
       {0, 10},
       ProgrammeForm::reduced,
       ProgrammeForm::plain},
  };
  const std::vector<double> targets = {40, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Solution solution = backend_call(
        2, c.awards, targets, c.floors.empty() ? nullptr : &c.floors, {.form = c.asked});
    // Only the reported form is compared, not the status. Some cases have no solution, such as the
    // floor of 10 for a student eligible for nothing, and the form must be reported there too.
    EXPECT_EQ(solution.form, c.built);
  }
}

// The rows come in a fixed order: per discrete award its eligibility rows and then its portion
// count, per pool its eligibility rows and then its total, and per student two distance rows
// followed by the floor row. Changing that order breaks this test even if the programme stays
// equivalent.
TEST(ModelTest, BuildsExactlyTheRowsOfThePlainProgramme) {
  const std::vector<Award> awards = {discrete("D", {1, 0}, 500, 200), pool("P", {0, 1}, 90, 60)};
  const std::vector<double> targets = {250, 80};
  const std::vector<double> floors = {10, 20};
  AwardAssignmentModel model(2, awards, targets, &floors, ProgrammeForm::plain);
  model.create_award_mappings();
  model.create_model();
  model.add_constraints();
  ASSERT_EQ(model.optimize(), MPSolver::OPTIMAL);
  const MPSolver& solver = *model.model;

  // (D + P) * n assignment variables, then n distances.
  ASSERT_EQ(solver.NumVariables(), 6);
  const auto& v = solver.variables();
  // Pointers into the solver's own list serve as identities: the expected rows below are matched
  // by address, so model has to stay alive while they are used.
  const MPVariable *x0 = &v[0], *x1 = &v[1], *y0 = &v[2], *y1 = &v[3], *d0 = &v[4], *d1 = &v[5];
  EXPECT_EQ(x1->name(), "discrete_assignments_1_D");
  EXPECT_EQ(y0->name(), "pool_assignments_0_P");
  EXPECT_EQ(d1->name(), "d_1");
  EXPECT_TRUE(x0->integer());
  EXPECT_EQ(x0->ub(), 1);
  EXPECT_FALSE(y0->integer());
  EXPECT_EQ(y1->lb(), 0);
  EXPECT_EQ(y1->ub(), 60);
  EXPECT_EQ(d0->lb(), 0);
  EXPECT_EQ(d0->ub(), kInf);

  // A variable that is not listed is expected to have the coefficient 0. An absolute value takes
  // two such rows; for student 0 they are d0 - 200 x0 - y0 >= -250 and d0 + 200 x0 + y0 >= 250.
  struct Row {
    double lb, ub;
    std::vector<std::pair<const MPVariable*, double>> coefficients;
  };
  const std::vector<Row> rows = {
      {-kInf, 1, {{x0, 1}}},                          // eligibility of D, student 0
      {-kInf, 0, {{x1, 1}}},                          // eligibility of D, student 1
      {1, 1, {{x0, 1}, {x1, 1}}},                     // portions of D: ceil(500/200) > 1
      {-kInf, 0, {{y0, 1}}},                          // eligibility of P, student 0
      {-kInf, 60, {{y1, 1}}},                         // eligibility of P, student 1
      {-kInf, 90, {{y0, 1}, {y1, 1}}},                // total of P
      {-250, kInf, {{d0, 1}, {x0, -200}, {y0, -1}}},  // D_0 >= T_0 - t_0
      {250, kInf, {{d0, 1}, {x0, 200}, {y0, 1}}},     // D_0 >= t_0 - T_0
      {10, kInf, {{x0, 200}, {y0, 1}}},               // T_0 >= f_0
      {-80, kInf, {{d1, 1}, {x1, -200}, {y1, -1}}},
      {80, kInf, {{d1, 1}, {x1, 200}, {y1, 1}}},
      {20, kInf, {{x1, 200}, {y1, 1}}},
  };
  // This has to stop the test on a mismatch, because the loop below indexes constraints() by the
  // number of expected rows.
  ASSERT_EQ(solver.NumConstraints(), static_cast<int>(rows.size()));
  std::size_t nonzeros = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    SCOPED_TRACE("row " + std::to_string(r));
    const MPConstraint& row = solver.constraints()[r];
    EXPECT_EQ(row.lb(), rows[r].lb);
    EXPECT_EQ(row.ub(), rows[r].ub);
    for (const MPVariable& variable : v) {
      double expected = 0;
      for (const auto& [var, coefficient] : rows[r].coefficients) {
        if (var == &variable) expected = coefficient;
      }
      EXPECT_EQ(row.GetCoefficient(&variable), expected) << variable.name();
    }
    nonzeros += rows[r].coefficients.size();
  }
  // The listed coefficients number 24. Comparing the count also notices entries stored as explicit
  // zeros, which the comparison of coefficients would accept.
  EXPECT_EQ(solver.NumNonZeros(), nonzeros);
  for (const MPVariable& variable : v) {
    // Indexes 4 and 5 are the distances; the assignment variables carry no cost of their own.
    EXPECT_EQ(solver.Objective().GetCoefficient(&variable), variable.index() >= 4 ? 1 : 0);
  }
  EXPECT_TRUE(solver.Objective().minimization());
  // T_0 = 200 (one portion, the only one), T_1 = 60 at most: deviation 50 + 20.
  EXPECT_NEAR(solver.Objective().Value(), 70, kTolerance);
  expect_award_rules_hold(model.solution(), targets, &floors);
}

// Targets and floors must be finite, while the available money may be infinite but not nan.
// Checking before the build matters because ordered comparisons with nan are false, so a nan could
// slip through an ordinary range check.
TEST(ModelTest, RefusesValuesThatAreNotNumbersBeforeBuilding) {
  const std::vector<Award> awards = {discrete("Merit", {1, 1}, 600, 300),
                                     pool("Need", {1, 1}, 500, 0, kNaN)};
  const std::vector<Award> numbers_only = {discrete("Merit", {1, 1}, 600, 300)};
  // A pool that a later pool of the same name replaces takes no part and is not checked.
  const std::vector<Award> replaced = {pool("Need", {1, 1}, 500, 0, kNaN), pool("Need", {1, 1}, 5)};
  const std::vector<double> targets = {100, 200};
  const std::vector<double> nan_target = {100, kNaN};
  const std::vector<double> infinite_target = {-kInf, 0};
  const std::vector<double> floors = {0, 0};
  const std::vector<double> nan_floor = {kNaN, 0};
  // The vectors are held by pointer and must outlive the cases. The floors pointer also decides
  // the wording for a bad target: without floors the message speaks of the feasibility pass and
  // the basic amounts, with floors of the student file and the award policy.
  struct Case {
    const std::vector<Award>* awards;
    const std::vector<double>* targets;
    const std::vector<double>* floors;
    std::string message;
  };
  const Case cases[] = {
      {&numbers_only, &nan_target, nullptr,
       "The target of student 2 (0-based index 1) is nan, not a finite number; the feasibility "
       "pass aims at the basic amounts, and a blank \"amount\" cell in the basic-amount policy "
       "is the usual cause"},
      {&numbers_only, &infinite_target, &floors,
       "The target of student 1 (0-based index 0) is -inf, not a finite number; a blank "
       "\"Adjusted Excess\" cell in the student file (when no student has need) or a blank "
       "\"total\" or \"holdback\" cell in the award policy is the usual cause"},
      {&numbers_only, &targets, &nan_floor,
       "The floor of student 1 (0-based index 0) is nan, not a finite number; the floors come "
       "from the totals of the feasibility pass"},
      {&awards, &targets, nullptr,
       "Award \"Need\" has no number as its available money (total 500 minus holdback nan); a "
       "blank \"holdback\" or \"total\" cell in the award policy is the usual cause"},
  };
  for (const Case& c : cases) {
    try {
      backend_call(2, *c.awards, *c.targets, c.floors);
      // Reached only when the call returned normally. An exception of an unrelated type is not
      // caught here; it ends the test and leaves the remaining cases unchecked.
      ADD_FAILURE() << "no ValueError for: " << c.message;
    } catch (const ValueError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  EXPECT_EQ(backend_call(2, replaced, targets).status, MPSolver::OPTIMAL);
  // One target for two students: the length has to match the student count, and a mismatch is
  // refused with the same error class.
  const std::vector<double> short_targets = {100};
  EXPECT_THROW(backend_call(2, numbers_only, short_targets), ValueError);
}

}  // namespace
}  // namespace bursary
