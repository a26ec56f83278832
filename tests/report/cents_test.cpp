// Whole cents: the rounding of a solution table keeps every award rule and every floor.

#include "report/cents.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace bursary {
namespace {

// Rounds to the nearest cent and compares exactly, so a value passes only if it is the very double
// that a whole number of cents divided by 100 gives: 33.34 passes, 100.0 / 3 does not.
bool whole_cents(double value) { return std::round(value * 100) / 100 == value; }

// Adds from the first row to the last, because the order of additions can change the last bits and
// the tests compare this sum with the award's money without a tolerance.
double row_order_sum(const std::vector<double>& column) {
  double sum = 0;
  for (const double v : column) sum += v;
  return sum;
}

SolutionTable table_of(std::vector<std::vector<double>> columns) {
  SolutionTable table;
  // The row count comes from the first column, so the columns must be equally long; it is read
  // before the move empties the argument.
  table.rows = columns.empty() ? 0 : columns[0].size();
  table.columns = std::move(columns);
  return table;
}

TEST(CentsTest, APoolSharedInThirdsKeepsItsMoneyAndEachStaysWithinACent) {
  const std::vector<Award> awards = {Award("P", {1, 1, 1}, 100, false)};
  const double third = 100.0 / 3;
  // Three shares of 33.333... rounded down make 99.99, and the cent left over goes to one student.
  // The matcher below ignores the order, so which student gets it is left open.
  const CentsAmounts cents = to_whole_cents(table_of({{third, third, third}}), awards, {0, 0, 0});
  const std::vector<double>& column = cents.amounts.columns[0];
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(whole_cents(column[i])) << column[i];
    EXPECT_LE(std::fabs(column[i] - third), 0.01);
    EXPECT_EQ(cents.totals[i], column[i]);
  }
  EXPECT_LE(row_order_sum(column), 100.0);
  EXPECT_THAT(column, testing::UnorderedElementsAre(33.34, 33.33, 33.33));
  EXPECT_EQ(cents.remainder[0], 0.0);
}

TEST(CentsTest, DecimalCentsThatAddUpToAHairMoreThanTheMoneyGiveACentBack) {
  // 0.1 + 0.2 is 0.30000000000000004 in double precision, more than 0.3.
  const std::vector<Award> awards = {Award("P", {1, 1}, 0.3, false)};
  // 10 and 20 cents add up to 0.30000000000000004 as doubles, so one cent is taken back: 0.29 is
  // handed out and 0.01 remains.
  const CentsAmounts cents = to_whole_cents(table_of({{0.1, 0.2}}), awards, {0, 0});
  EXPECT_LE(row_order_sum(cents.amounts.columns[0]), 0.3);
  EXPECT_NEAR(row_order_sum(cents.amounts.columns[0]), 0.29, 1e-12);
  EXPECT_EQ(cents.remainder[0], 0.01);
}

TEST(CentsTest, FreedCentsGoFirstToAStudentWhoWouldFallBelowTheFloor) {
  // Student 0 is at a floor of 100 through two pools, each rounded down by half a cent.
  const std::vector<Award> awards = {Award("P", {1, 1}, 100.5, false),
                                     Award("Q", {1, 1}, 100.5, false)};
  // Student 0 holds 50.005 + 49.995 = 100; rounded down that is 50.00 + 49.99 = 99.99, under the
  // floor, so a freed cent has to go there before student 1.
  const CentsAmounts cents =
      to_whole_cents(table_of({{50.005, 50.495}, {49.995, 50.005}}), awards, {100, 0});
  EXPECT_GE(cents.totals[0], 100.0);
  for (const auto& column : cents.amounts.columns) {
    EXPECT_LE(row_order_sum(column), 100.5);
    // One cent either way, with a little room for the error of doubles.
    EXPECT_NEAR(column[0], 50.0, 0.011);
  }
}

TEST(CentsTest, NoAmountExceedsTheCapRoundedDownToACent) {
  const std::vector<Award> awards = {Award("P", {1, 1}, 100, false, 0, 0, 33.335)};
  // Rounding 33.335 up to 33.34 would break the cap, so both stay at 33.33 although 33.34 of the
  // pool is then unused.
  const CentsAmounts cents = to_whole_cents(table_of({{33.335, 33.335}}), awards, {0, 0});
  for (const double v : cents.amounts.columns[0]) EXPECT_EQ(v, 33.33);
}

TEST(CentsTest, EveryHolderOfADiscreteAwardGetsThePortionToTheNearestCent) {
  // The third holder's amount is a hair under the portion and would round to 33.33 by itself;
  // 33.34 shows that the portion is rounded, not the amount. Two portions cost 66.68 of the 100.
  const std::vector<Award> awards = {Award("D", {1, 1, 1}, 100, true, 33.335)};
  const CentsAmounts cents =
      to_whole_cents(table_of({{33.335, 0.0, 33.335 * 0.9999999}}), awards, {0, 0, 0});
  EXPECT_EQ(cents.amounts.columns[0], (std::vector<double>{33.34, 0, 33.34}));
  EXPECT_EQ(cents.remainder[0], 33.32);
}

TEST(CentsTest, TheSummaryColumnsAreAddedInCents) {
  const std::vector<Award> awards = {Award("A", {1}, 0.1, false), Award("B", {1}, 0.2, false)};
  const CentsAmounts cents = to_whole_cents(table_of({{0.1}, {0.2}}), awards, {0});
  std::vector<std::string> names = {"A", "B"};
  // With two awards the added columns are 2 to 4: 10 + 20 cents give 0.3, -1500.004 rounds to
  // -1500.00, and their sum is -1499.70.
  const SolutionTable widened = widen_in_cents(cents, {-1500.004}, names);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "Total Bursary", "Adjusted Excess",
                                             "Adjusted Excess after scholarships"}));
  EXPECT_EQ(widened.columns[2][0], 0.3) << "not 0.30000000000000004";
  EXPECT_EQ(widened.columns[3][0], -1500.0);
  EXPECT_EQ(widened.columns[4][0], -1499.7);
}

TEST(CentsTest, AMissingAdjustedExcessStaysMissing) {
  const std::vector<Award> awards = {Award("A", {1}, 10, false)};
  const CentsAmounts cents = to_whole_cents(table_of({{10}}), awards, {0});
  std::vector<std::string> names = {"A"};
  // One award puts the adjusted excess at column 2 and the figure after scholarships at 3;
  // not-a-number has to survive both the rounding and the addition.
  const SolutionTable widened = widen_in_cents(cents, {std::nan("")}, names);
  EXPECT_TRUE(std::isnan(widened.columns[2][0]));
  EXPECT_TRUE(std::isnan(widened.columns[3][0]));
}

}  // namespace
}  // namespace bursary
