#include "formulation/tie_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <vector>

namespace {

using bursary::water_fill;

// The money handed out, added up in file order as the floors and the next pass add it up.
double added_up(const std::vector<double>& amounts) {
  double sum = 0;
  for (double a : amounts) sum += a;
  return sum;
}

// A pool of 7,800 shared by 35 equal students: 7,800 / 35 added up 35 times is 3e-12 above
// 7,800. Handed out so, the floors taken from it left the main pass no room, and on a badly
// scaled programme (an award of 1e15 that no student may receive) its root LP was infeasible.
TEST(WaterFill, NeverHandsOutMoreThanTheMoney) {
  const std::vector<double> lower(35, 0.0), upper(35, 7794.0);
  const std::vector<double> amounts = water_fill(lower, upper, 7800);
  EXPECT_LE(added_up(amounts), 7800.0);
  EXPECT_NEAR(added_up(amounts), 7800.0, 1e-9);
  EXPECT_EQ(*std::min_element(amounts.begin(), amounts.end()),
            *std::max_element(amounts.begin(), amounts.end()));
}

// Random bounds and totals: within the bounds, never above the total, the total itself (up to
// rounding) when the bounds allow it, one common level for the students strictly between their
// bounds, and the same amount for a student wherever it stands in the order.
TEST(WaterFill, RandomPoolsKeepTheRule) {
  std::mt19937_64 random(20240611);
  for (int round = 0; round < 2000; ++round) {
    SCOPED_TRACE(round);
    const std::size_t n = 1 + random() % 40;
    std::vector<double> lower(n), upper(n);
    double least = 0, most = 0;
    for (std::size_t k = 0; k < n; ++k) {
      lower[k] = (random() % 4 == 0) ? 0 : static_cast<double>(random() % 100000) / 7;
      upper[k] = lower[k] + static_cast<double>(random() % 200000) / 3;
      least += lower[k];
      most += upper[k];
    }
    const double total =
        least + (most - least) * static_cast<double>(random() % 1201) / 1000 - (most - least) / 10;
    const std::vector<double> amounts = water_fill(lower, upper, total);
    ASSERT_EQ(amounts.size(), n);
    for (std::size_t k = 0; k < n; ++k) {
      EXPECT_GE(amounts[k], lower[k]);
      EXPECT_LE(amounts[k], upper[k]);
    }
    const double sum = added_up(amounts);
    if (total > least) {
      EXPECT_LE(sum, total);
    }
    const double expected = std::clamp(total, least, most);
    EXPECT_NEAR(sum, expected, 1e-9 * std::max(1.0, most));
    double level = -1;
    for (std::size_t k = 0; k < n; ++k) {
      if (amounts[k] <= lower[k] || amounts[k] >= upper[k]) continue;
      if (level < 0) level = amounts[k];
      EXPECT_EQ(amounts[k], level) << "two students between their bounds at different levels";
    }
    std::vector<std::size_t> order(n);
    for (std::size_t k = 0; k < n; ++k) order[k] = n - 1 - k;
    std::vector<double> lower_reversed(n), upper_reversed(n);
    for (std::size_t k = 0; k < n; ++k) {
      lower_reversed[k] = lower[order[k]];
      upper_reversed[k] = upper[order[k]];
    }
    const std::vector<double> reversed = water_fill(lower_reversed, upper_reversed, total);
    for (std::size_t k = 0; k < n; ++k)
      EXPECT_NEAR(reversed[k], amounts[order[k]], 1e-9 * std::max(1.0, most));
  }
}

// Each group's reason follows from its floor against its basic amount and from whether the
// floors' stage proved its floors: an unproven stage never claims that the money runs short or
// that every optimal solution gives more.
TEST(GroupFloorReasons, FollowTheFloorAndTheProof) {
  using bursary::FloorReason;
  struct Case {
    double floor;
    bool proven;
    FloorReason reason;
  };
  const std::vector<Case> cases = {
      {500, true, FloorReason::at_basic},        {500, false, FloorReason::at_basic},
      {300, true, FloorReason::money_short},     {300, false, FloorReason::unproven},
      {700, true, FloorReason::forced_over},     {700, false, FloorReason::unproven_over},
      {500 + 1e-9, true, FloorReason::at_basic},
  };
  for (const Case& c : cases) {
    // Two members of one group with basic amount 500; the group's floor is the smaller total.
    const bursary::FloorGroups groups{{0, 0}, {500}, {2}};
    const std::vector<double> totals = {c.floor, c.floor + 100};
    const auto result = bursary::group_floor_reasons(groups, totals, c.proven);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].floor, c.floor);
    EXPECT_EQ(result[0].reason, c.reason) << c.floor << (c.proven ? " proven" : " unproven");
  }
}

}  // namespace
