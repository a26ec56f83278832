// A polish that starts from the continuous part solved for a candidate's integers gives the
// solution the polish from nothing gives, value for value, and a part solved for other integers
// is not taken for them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "polish.h"
#include "programme.h"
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

}  // namespace
}  // namespace bursary::detail
