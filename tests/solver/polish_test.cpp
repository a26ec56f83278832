// A polish that starts from the continuous part solved for a candidate's integers gives the
// solution the polish from nothing gives, value for value, and a part solved for other integers
// is not taken for them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <ClpSimplex.hpp>

#include "cbc_backend.h"
#include "polish.h"
#include "programme.h"
#include "restriction.h"
#include "search_control.h"
#include "support/random_instance.h"

namespace bursary::detail {
namespace {

using testing_support::Random;

// Binary columns and continuous ones with costs from {-1, 0, 1} (many equal optima, so that
// which vertex comes back depends on how it is solved), rows around a point that keeps them,
// some of them equalities; and that point, its integers whole.
struct Case {
  Programme programme;
  std::vector<double> point;
};

Case random_case(std::uint64_t seed) {
  Random random(seed);
  Case c;
  Programme& p = c.programme;
  const int integers = static_cast<int>(random.integer(1, 6));
  const int continuous = static_cast<int>(random.integer(2, 14));
  for (int j = 0; j < integers + continuous; ++j) {
    const bool integer = j < integers;
    const double upper = integer ? 1 : static_cast<double>(random.integer(1, 5)) * 500;
    p.col_lb.push_back(0);
    p.col_ub.push_back(upper);
    p.col_cost.push_back(static_cast<double>(random.integer(-1, 1)) * (integer ? 300 : 1));
    p.col_integer.push_back(integer ? 1 : 0);
    p.col_names.add("");
    c.point.push_back(integer ? static_cast<double>(random.integer(0, 1))
                              : std::round(random.uniform() * upper * 100) / 100);
  }
  const int rows = static_cast<int>(random.integer(1, 8));
  const std::vector<double> coefficients = {1, 1, -1, 2, 0.5, 250};
  for (int r = 0; r < rows; ++r) {
    double activity = 0;
    for (int j = 0; j < p.num_cols(); ++j) {
      if (!random.chance(0.5)) continue;
      const double a = random.pick(coefficients);
      p.entries.add(r, j, a);
      activity += a * c.point[j];
    }
    const double room = static_cast<double>(random.integer(0, 3)) * 200;
    p.row_lb.push_back(random.chance(0.3) ? activity : -std::numeric_limits<double>::infinity());
    p.row_ub.push_back(activity + room);
    p.row_names.add("");
  }
  p.maximize = random.chance(0.3);
  p.build_matrix();
  return c;
}

TEST(Polish, FromTheSolvedPartGivesTheValuesOfAPolishFromNothing) {
  int reused = 0, differing_integers = 0;
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    const Case c = random_case(seed);
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    Outcome from_nothing;
    adopt(c.programme, c.point, /*snap=*/true, /*polished=*/true, from_nothing);

    // The part solved for the point's own integers, as a re-solved candidate leaves it.
    std::vector<double> candidate = c.point;
    std::unique_ptr<ContinuousPart> part;
    if (!solve_continuous(c.programme, candidate, /*tight=*/false, &part)) continue;
    ASSERT_NE(part, nullptr);
    Outcome from_part;
    adopt(c.programme, c.point, /*snap=*/true, /*polished=*/true, from_part, std::move(part));
    EXPECT_EQ(from_part.solution, from_nothing.solution);
    EXPECT_EQ(from_part.objective_value, from_nothing.objective_value);
    ++reused;

    // A part solved for other integers is no start for these.
    std::vector<double> other = c.point;
    other[0] = 1 - other[0];
    std::unique_ptr<ContinuousPart> stale;
    if (!solve_continuous(c.programme, other, /*tight=*/false, &stale)) continue;
    Outcome with_stale;
    adopt(c.programme, c.point, /*snap=*/true, /*polished=*/true, with_stale, std::move(stale));
    EXPECT_EQ(with_stale.solution, from_nothing.solution);
    ++differing_integers;
    if (HasFailure()) return;
  }
  EXPECT_GT(reused, 150);
  EXPECT_GT(differing_integers, 50);
}

// A polish that starts after the time limit has passed still polishes (the search has proven
// its solution, and the files must not depend on when the limit fell); one the stop callback has
// ended leaves the solution as found and says so.
TEST(Polish, PastTheTimeLimitPolishesAndAfterAStopDoesNot) {
  int polished = 0;
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    const Case c = random_case(seed);
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    Outcome unwatched;
    adopt(c.programme, c.point, /*snap=*/true, /*polished=*/true, unwatched);
    if (unwatched.solution == c.point) continue;  // nothing for the polish to move
    ++polished;
    for (const bool stopped : {false, true}) {
      SolveParameters parameters;
      parameters.time_limit_seconds = 0;  // passed before the polish starts
      if (stopped) parameters.stop = [] { return true; };
      SolveStats stats;
      SearchControl control(parameters, c.programme, stats);
      ASSERT_TRUE(control.must_end());  // the search itself would end here
      Outcome watched;
      adopt(c.programme, c.point, /*snap=*/true, /*polished=*/true, watched, nullptr, &control);
      EXPECT_EQ(watched.unpolished, stopped);
      if (stopped) {
        EXPECT_EQ(watched.solution, c.point);
      } else {
        EXPECT_EQ(watched.solution, unwatched.solution);
      }
    }
  }
  EXPECT_GT(polished, 10);
}

// Pool money over many students, with a few portions held: the shape of the continuous part of a
// large pass (many more columns than rows, so that CLP's sprint takes it). Each pool column has a
// 1 in its pool's row and a -1 in its student's row `E - money >= portions - target`, where the
// excess E costs 2 and each unit of money -1, so that every split of a pool among students below
// their targets is optimal.
Case pooled_case(std::uint64_t seed) {
  Random random(seed);
  Case c;
  Programme& p = c.programme;
  constexpr int kPools = 24, kStudents = 500, kPortions = 40;
  auto column = [&](double upper, double cost, bool integer, double value) {
    p.col_lb.push_back(0);
    p.col_ub.push_back(upper);
    p.col_cost.push_back(cost);
    p.col_integer.push_back(integer ? 1 : 0);
    p.col_names.add("");
    c.point.push_back(value);
    return p.num_cols() - 1;
  };
  auto row = [&](double lower, double upper) {
    p.row_lb.push_back(lower);
    p.row_ub.push_back(upper);
    p.row_names.add("");
    return p.num_rows() - 1;
  };
  const double infinity = std::numeric_limits<double>::infinity();
  std::vector<double> held(kStudents, 0.0), targets(kStudents);
  for (int i = 0; i < kStudents; ++i) targets[i] = static_cast<double>(random.integer(1, 40)) * 50;
  // Portions of 500, held at the point's values; they enter the students' rows.
  std::vector<std::pair<int, int>> portions;  // (column, student)
  for (int k = 0; k < kPortions; ++k) {
    const int student = static_cast<int>(random.integer(0, kStudents - 1));
    const double value = static_cast<double>(random.integer(0, 1));
    portions.emplace_back(column(1, 0, true, value), student);
    held[student] += 500 * value;
  }
  // The point gives nothing from the pools: each excess is what the portions overshoot.
  std::vector<int> excess(kStudents);
  for (int i = 0; i < kStudents; ++i)
    excess[i] = column(infinity, 2, false, std::max(0.0, held[i] - targets[i]));
  for (int i = 0; i < kStudents; ++i) {
    const int r = row(-targets[i], infinity);
    p.entries.add(r, excess[i], 1);
  }
  for (const auto& [col, student] : portions) p.entries.add(student, col, -500);
  for (int q = 0; q < kPools; ++q) {
    const int r = row(-infinity, static_cast<double>(random.integer(20, 80)) * 1000);
    for (int i = 0; i < kStudents; ++i) {
      if (!random.chance(0.9)) continue;
      const int money = column(static_cast<double>(random.integer(1, 6)) * 250, -1, false, 0);
      p.entries.add(r, money, 1);
      p.entries.add(i, money, -1);
    }
  }
  p.build_matrix();
  return c;
}

// The continuous part of a large pass goes to CLP's sprint: its polish is an optimum that keeps
// every rule, as primal simplex's is (another vertex among equal optima), the part solved for a
// candidate still stands for the polish's first solve, and a stop ends it at once (sprint goes on
// through its passes after a subproblem stopped within its iterations).
TEST(Polish, BySprintIsOptimalReusableAndStops) {
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    const Case c = pooled_case(seed);
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    ASSERT_GE(c.programme.num_cols(), 10000);
    auto polished = [&](int sprint_min_columns, std::unique_ptr<ContinuousPart> part,
                        std::function<bool()> stop) {
      SolveParameters parameters;
      parameters.search.sprint_min_columns = sprint_min_columns;
      parameters.stop = std::move(stop);
      SolveStats stats;
      SearchControl control(parameters, c.programme, stats);
      Outcome outcome;
      adopt(c.programme, c.point, /*snap=*/true, /*polished=*/true, outcome, std::move(part),
            &control);
      return outcome;
    };
    const Outcome by_primal = polished(std::numeric_limits<int>::max(), nullptr, nullptr);
    ::testing::internal::CaptureStdout();
    const Outcome by_sprint = polished(0, nullptr, nullptr);
    // Sprint writes lines of its own with printf; standard output stays as it was.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    const double found = c.programme.objective_of(c.point.data());
    ASSERT_LT(by_primal.objective_value, found - 1000);  // the pools had money to give
    EXPECT_NEAR(by_sprint.objective_value, by_primal.objective_value,
                1e-9 * std::fabs(by_primal.objective_value));
    EXPECT_TRUE(c.programme.keeps_every_rule(by_sprint.solution));
    EXPECT_FALSE(by_sprint.unpolished);

    {
      SolveParameters parameters;
      parameters.search.sprint_min_columns = 0;
      SolveStats stats;
      SearchControl control(parameters, c.programme, stats);
      std::vector<double> candidate = c.point;
      std::unique_ptr<ContinuousPart> part;
      ASSERT_TRUE(solve_continuous(c.programme, candidate, /*tight=*/false, &part, &control));
      const Outcome from_part = polished(0, std::move(part), nullptr);
      EXPECT_EQ(from_part.solution, by_sprint.solution);
    }

    // Stopped on the way: unpolished, the point as it was.
    int polls = 0;
    const Outcome stopped = polished(0, nullptr, [&] { return ++polls > 20; });
    EXPECT_TRUE(stopped.unpolished);
    EXPECT_EQ(stopped.solution, c.point);
  }
}

// Sprint goes on through its passes after a subproblem stopped within its iterations, and ends on
// one stopped before its first: the watch that polls at factorizations as well ends it within a
// few iterations of the stop, where the one that polls at iterations alone leaves it running.
TEST(Polish, SprintEndsSoonAfterAStopWhenWatchedAtFactorizations) {
  const Case c = pooled_case(1);
  const CbcTerms terms = c.programme.cbc_terms();
  std::vector<char> free(c.programme.num_cols());
  for (int j = 0; j < c.programme.num_cols(); ++j) free[j] = c.programme.col_integer[j] ? 0 : 1;
  auto iterations_after_stop = [&](bool at_factorizations) {
    Restriction part;
    restrict_to(view_of(c.programme, terms), free, c.point, part);
    ClpSimplex& clp = *part.lp.getModelPtr();
    clp.setLogLevel(0);
    int polls = 0;
    SolveParameters parameters;
    parameters.stop = [&] { return ++polls > 10; };
    SolveStats stats;
    SearchControl control(parameters, c.programme, stats);
    watch_iterations(clp, control, at_factorizations);
    EXPECT_FALSE(solve_from_scratch(clp, /*sprint=*/true));
    return clp.numberIterations();
  };
  EXPECT_LE(iterations_after_stop(true), 15);
  EXPECT_GT(iterations_after_stop(false), 30);
}

}  // namespace
}  // namespace bursary::detail
