// The hand-out after the solve, one tie rule at a time, each on a fixture where the other rule
// would hand out differently: pooled money is water-filled where the keeper rule (or file
// order) would leave a student at its least, and folded portions leave each group's keeper
// without a portion where spreading them (the fewest held first) would give it one.

#include "disaggregation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "formulation/tie_rules.h"

namespace bursary {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

TEST(Disaggregation, PooledMoneyIsWaterFilledWithinEachStudentsBounds) {
  struct Case {
    const char* what;
    std::vector<double> least, most, level;
    double money;
    std::vector<double> amounts;
  };
  const std::vector<Case> cases = {
      // File order would give 600, 300, 0; a keeper would stay at 0.
      {"a short pool, equal students", {0, 0, 0}, {600, 600, 600}, {}, 900, {300, 300, 300}},
      {"floors first, then the smallest raised",
       {0, 200, 0},
       {600, 300, 700},
       {},
       1200,
       {450, 300, 450}},
      {"the floors' stage levels first",
       {0, 0, 0},
       {600, 600, 600},
       {350, 0, 0},
       900,
       {350, 275, 275}},
      // Levels that add up to more than the money, by the solver's noise: never overspent.
      {"levels over the money", {0, 0, 0}, {600, 600, 600}, {500, 500, 0}, 900, {450, 450, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<double> amounts = hand_out_pooled_money(c.least, c.most, c.level, c.money);
    ASSERT_EQ(amounts.size(), c.amounts.size());
    for (std::size_t k = 0; k < amounts.size(); ++k) EXPECT_DOUBLE_EQ(amounts[k], c.amounts[k]);
  }
}

TEST(Disaggregation, FoldedPortionsGoToTheFewestHeldAndSpareEachGroupsKeeper) {
  const std::vector<std::uint32_t> three = {0, 1, 2}, two = {0, 1};
  const std::vector<std::uint8_t> folded = {1, 1, 1};
  const std::vector<double> size = {500, 300, 200};
  {
    SCOPED_TRACE("the main pass: the fewest held first, not file order");
    // File order would give both awards to student 0, and so would the turn of awards 0 and 2.
    const std::vector<FoldedCandidates> awards = {{two, 0, 1}, {two, 2, 1}};
    const auto receivers = hand_out_folded_portions(awards, nullptr, folded, size);
    ASSERT_EQ(receivers.size(), 2u);
    EXPECT_THAT(receivers[0], ElementsAre(0u));
    EXPECT_THAT(receivers[1], ElementsAre(1u));
  }
  // Two portions among three folded members of one group with a basic amount of 500.
  const std::vector<FoldedCandidates> awards = {{three, 0, 2}};
  {
    SCOPED_TRACE("the main pass spreads them in the award's turn");
    const auto receivers = hand_out_folded_portions(awards, nullptr, folded, size);
    EXPECT_THAT(receivers[0], ElementsAre(0u, 1u));
  }
  {
    SCOPED_TRACE("the feasibility pass: the group's keeper, the first in file order, has none");
    const FloorGroups groups = make_floor_groups({500, 500, 500}, {0, 0, 0}, 1);
    const auto receivers = hand_out_folded_portions(awards, &groups, folded, size);
    EXPECT_THAT(receivers[0], ElementsAre(1u, 2u));
  }
  {
    SCOPED_TRACE("one keeper per group");
    const FloorGroups groups = make_floor_groups({500, 500, 800}, {0, 0, 1}, 2);
    const std::vector<FoldedCandidates> one = {{three, 0, 1}};
    const auto receivers = hand_out_folded_portions(one, &groups, folded, size);
    // Students 0 and 2 keep their groups' floors; student 1 takes the portion.
    EXPECT_THAT(receivers[0], ElementsAreArray({1u}));
  }
}

}  // namespace
}  // namespace bursary
