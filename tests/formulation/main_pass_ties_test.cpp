#include "formulation/main_pass_ties.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "formulation/assignment_model.h"

namespace bursary {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

Award discrete(const std::string& name, std::vector<double> eligible, double total,
               double granularity) {
  return Award(name, std::move(eligible), total, true, granularity, 0, 0);
}

Award pool(const std::string& name, std::vector<double> eligible, double total) {
  return Award(name, std::move(eligible), total, false, 0, 0, 0);
}

AwardMap map_of(const std::vector<Award>& awards, bool discrete_awards) {
  AwardMap map;
  for (const Award& award : awards)
    if (award.is_discrete == discrete_awards) map.insert(award);
  return map;
}

// Students 0, 2 and 5 share everything; 1 differs by its target, 3 by its floor, 4 by its
// eligibility for one award, 6 by its entry's value; 7 is 0's twin but for a floor of -0.
TEST(InterchangeableClasses, SameTargetFloorAndEligibilityOnly) {
  const std::vector<Award> awards = {
      discrete("A", {1, 1, 1, 1, 0, 1, 1, 1}, 300, 100),
      pool("P", {1, 1, 1, 1, 1, 1, 0.5, 1}, 500),
  };
  const AwardMap d = map_of(awards, true), p = map_of(awards, false);
  const std::vector<double> targets = {50, 60, 50, 50, 50, 50, 50, 50};
  const std::vector<double> floors = {0, 0, 0, 10, 0, 0, 0, -0.0};
  EXPECT_THAT(interchangeable_classes(8, d, p, targets, &floors),
              ElementsAre(0, 1, 0, 2, 3, 0, 4, 0));
  // Without floors student 3 joins them.
  EXPECT_THAT(interchangeable_classes(8, d, p, targets, nullptr),
              ElementsAre(0, 1, 0, 0, 2, 0, 3, 0));
}

// Four interchangeable students and a fifth with another target. The pool comes first in the
// file, so among equal totals the larger pool amount comes first; 199.99999999999997 counts as
// 200 (the solver's noise), so the portion decides between the two allocations of 300.
TEST(DealInterchangeable, EarlierRowsTakeLargerTotalsThenEarlierAwards) {
  const std::vector<Award> awards = {
      pool("P", {1, 1, 1, 1, 1}, 1000),
      discrete("A", {1, 1, 1, 1, 1}, 200, 100),
  };
  const AwardMap d = map_of(awards, true), p = map_of(awards, false);
  const std::vector<double> targets = {400, 400, 400, 400, 900};
  const std::vector<double> floors(5, 0.0);
  Assignment assignment;
  assignment.portions = {{0, 1, 0, 1, 0}};
  assignment.amounts = {{100, 200, 300, 199.99999999999997, 50}};
  assignment.distances = {300, 100, 100, 100, 850};
  EXPECT_EQ(deal_interchangeable(assignment, 5, awards, d, p, targets, &floors), 3u);
  // Totals 100, 300, 300, 300: pool 300 first, then the two of pool 200 with a portion, the
  // earlier of them (student 1) first as they count as equal.
  EXPECT_THAT(assignment.amounts[0], ElementsAre(300, 200, 199.99999999999997, 100, 50));
  EXPECT_THAT(assignment.portions[0], ElementsAre(0, 1, 1, 0, 0));
  EXPECT_THAT(assignment.distances, ElementsAre(100, 100, 100, 300, 850));

  // Dealt once, the order is the rule's: dealing again changes nothing.
  const Assignment dealt = assignment;
  EXPECT_EQ(deal_interchangeable(assignment, 5, awards, d, p, targets, &floors), 0u);
  EXPECT_THAT(assignment.amounts[0], ElementsAreArray(dealt.amounts[0]));
}

// A whole main pass: twelve equal students and five portions of two sizes, which every optimum
// gives to five different students; whatever the form, the earlier rows hold the larger totals,
// and both forms hand out the same.
TEST(DealInterchangeable, BothFormsGiveTheEarlierRowsTheLargerShares) {
  const std::size_t n = 12;
  const std::vector<Award> awards = {
      discrete("A", std::vector<double>(n, 1), 300, 100),
      discrete("B", std::vector<double>(n, 1), 500, 250),
  };
  const std::vector<double> targets(n, 120), floors(n, 0.0);
  std::vector<std::vector<double>> totals;
  for (ProgrammeForm form : {ProgrammeForm::plain, ProgrammeForm::reduced}) {
    const Solution solution = backend_call(n, awards, targets, &floors, {.form = form});
    ASSERT_EQ(solution.status, MPSolver::OPTIMAL);
    std::vector<double> total(n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
      total[i] =
          100 * solution.assignment.portions[0][i] + 250 * solution.assignment.portions[1][i];
    EXPECT_TRUE(std::ranges::is_sorted(total, std::greater<>())) << ::testing::PrintToString(total);
    totals.push_back(total);
  }
  EXPECT_EQ(totals[0], totals[1]);
}

}  // namespace
}  // namespace bursary
