// The steps of the proposal search, each on a few students where only that step finds the better
// solution: a move repairs the floor a rounding broke, the balance gives pool money to floors
// first, a swap finds what no move can, a chain of three finds what no swap can, money handed on
// makes a move pay that does not pay alone; and a search told to end leaves off.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "portion_search.h"

namespace bursary {
namespace {

using ::testing::ElementsAre;

// A small problem built award by award; the problem refers to the fixture's storage.
struct Fixture {
  std::vector<double> targets;
  std::vector<std::uint8_t> pooled;
  std::vector<std::size_t> entry_start{0}, pool_start{0};
  std::vector<std::uint32_t> entry_student, pool_student;
  PortionProblem problem;
  PortionStart start;

  Fixture(std::vector<double> student_targets, std::vector<double> floors)
      : targets(std::move(student_targets)), pooled(targets.size(), 0) {
    problem.floors = std::move(floors);
  }
  // A discrete award of this many portions of this size, none folded, for these students (in
  // ascending order) with the share of it the start gives each.
  void add_award(double size, long long portions,
                 const std::vector<std::pair<std::uint32_t, double>>& eligible) {
    problem.sizes.push_back(size);
    problem.portions.push_back(portions);
    problem.folded.push_back(0);
    start.folded_counts.push_back(0);
    for (const auto& [student, share] : eligible) {
      entry_student.push_back(student);
      problem.held.push_back(0);
      problem.allowed.push_back(1);
      start.shares.push_back(share);
    }
    entry_start.push_back(entry_student.size());
  }
  // A pool of this money, each of these students able to receive up to most, the start giving
  // none.
  void add_pool(double money, const std::vector<std::uint32_t>& students, double most) {
    problem.money.push_back(money);
    problem.has_shared.push_back(0);
    problem.shared_lower.push_back(0);
    problem.shared_upper.push_back(0);
    start.shared.push_back(0);
    for (const std::uint32_t student : students) {
      pool_student.push_back(student);
      problem.pool_lower.push_back(0);
      problem.pool_upper.push_back(most);
      start.pool_money.push_back(0);
    }
    pool_start.push_back(pool_student.size());
  }
  // The problem, its spans pointing into the fixture.
  const PortionProblem& finished() {
    problem.targets = targets;
    problem.pooled = pooled;
    problem.entry_start = entry_start;
    problem.entry_student = entry_student;
    problem.pool_start = pool_start;
    problem.pool_student = pool_student;
    return problem;
  }
  // The search after the start's pool money and rounding.
  PortionSearch rounded() {
    PortionSearch search(finished());
    EXPECT_TRUE(search.start_from(start));
    EXPECT_TRUE(search.round(start));
    return search;
  }
};

// One portion of 100 that the start gives to student 0, whose target is 0, while student 1 has a
// floor of 100: the rounding breaks the floor and a move repairs it.
TEST(PortionSearchTest, AMoveRepairsTheFloorARoundingBroke) {
  Fixture f({0, 100}, {0, 100});
  f.add_award(100, 1, {{0, 0.6}, {1, 0.4}});
  PortionSearch search = f.rounded();
  EXPECT_THAT(search.state().take, ElementsAre(1, 0));
  EXPECT_FALSE(search.keeps_floors());
  EXPECT_TRUE(search.move());
  EXPECT_THAT(search.state().take, ElementsAre(0, 1));
  EXPECT_TRUE(search.keeps_floors());
  EXPECT_FALSE(search.move());  // nothing left to gain
}

// A pool of 50 for student 0 (target 100) and student 1 (floor and target 30), neither with
// money at the start: the balance takes pool money up to the floors first, so student 1 has its
// floor although student 0 comes first and could take it all.
TEST(PortionSearchTest, TheBalanceTakesPoolMoneyToTheFloorsFirst) {
  Fixture f({100, 30}, {0, 30});
  f.add_pool(50, {0, 1}, 50);
  PortionSearch search = f.rounded();
  EXPECT_FALSE(search.keeps_floors());
  search.balance();
  EXPECT_TRUE(search.keeps_floors());
  EXPECT_THAT(search.state().pool_money, ElementsAre(20, 30));
  EXPECT_THAT(search.state().left, ElementsAre(0));
}

// Awards of 3 and 2, one portion each; student 0 (target 2) has the 3 and student 1 (target 3)
// the 2. Moving either portion to the other student doubles the deviation; swapping them ends
// it, and no chain exists with two students.
TEST(PortionSearchTest, ASwapFindsWhatNoMoveCan) {
  Fixture f({2, 3}, {0, 0});
  f.add_award(3, 1, {{0, 1}, {1, 0}});
  f.add_award(2, 1, {{0, 0}, {1, 1}});
  PortionSearch search = f.rounded();
  EXPECT_THAT(search.state().take, ElementsAre(1, 0, 0, 1));
  EXPECT_FALSE(search.move());
  EXPECT_FALSE(search.chain());
  EXPECT_TRUE(search.swap());
  EXPECT_THAT(search.state().take, ElementsAre(0, 1, 1, 0));
  EXPECT_THAT(search.state().total, ElementsAre(2, 3));
}

// Student 0 (target 2, floor 2) has the portion of 3, student 1 (target 0) the portion of 2,
// student 2 (target 3) nothing; student 1 cannot have the 3 and student 2 not the 2. No move
// lowers the deviation of 6 (student 0 cannot lose the 3 without missing its floor, and the 2
// moving to it only shifts the deviation), no swap exists, but the chain 1 -> 0 -> 2 ends it.
TEST(PortionSearchTest, AChainOfThreeFindsWhatNoSwapCan) {
  Fixture f({2, 0, 3}, {2, 0, 0});
  f.add_award(3, 1, {{0, 1}, {2, 0}});
  f.add_award(2, 1, {{0, 0}, {1, 1}});
  PortionSearch search = f.rounded();
  EXPECT_THAT(search.state().take, ElementsAre(1, 0, 0, 1));
  EXPECT_FALSE(search.move());
  EXPECT_FALSE(search.swap());
  EXPECT_TRUE(search.chain());
  EXPECT_THAT(search.state().take, ElementsAre(0, 1, 1, 0));
  EXPECT_THAT(search.state().total, ElementsAre(2, 0, 3));
  EXPECT_TRUE(search.keeps_floors());
}

// One portion of 100 for student 0 (target 100) or student 1 (target 50), which the start gives
// to student 1; a pool of 100 for students 0 and 2 (target 100), student 2 able to take up to
// `cap`. The balance gives the pool's money to student 0: deviation 50 + 100. Moving the portion
// to student 0 changes nothing for students 0 and 1 (0 gives its pool money back, 1 falls from
// 50 over to 50 short), so only a search that hands the money on to student 2 takes it, and then
// only for what student 2 can take.
TEST(PortionSearchTest, MoneyHandedOnMakesAMovePay) {
  struct Case {
    bool pass_on;
    double cap;
    std::vector<std::uint8_t> take;
    std::vector<double> total;
    double deviation;
  };
  for (const Case& c : std::vector<Case>{{false, 100, {0, 1}, {100, 100, 0}, 150},
                                         {true, 100, {1, 0}, {100, 0, 100}, 50},
                                         {true, 30, {1, 0}, {100, 0, 30}, 120},
                                         {true, 0, {0, 1}, {100, 100, 0}, 150}}) {
    SCOPED_TRACE(testing::Message() << c.pass_on << " " << c.cap);
    Fixture f({100, 50, 100}, {0, 0, 0});
    f.add_award(100, 1, {{0, 0}, {1, 1}});
    f.add_pool(100, {0, 2}, 100);
    f.problem.pool_upper[1] = c.cap;
    PortionSearch search(f.finished());
    EXPECT_TRUE(search.run(f.start, c.pass_on));
    EXPECT_EQ(search.state().take, c.take);
    EXPECT_EQ(search.state().total, c.total);
    EXPECT_DOUBLE_EQ(search.deviation(), c.deviation);
  }
}

// run() takes every step within its limits: with no round of moves, the floor the rounding broke
// stays broken and the search has no solution.
TEST(PortionSearchTest, TheWholeSearchRunsTheStepsWithinItsLimits) {
  for (const int rounds : {20, 0}) {
    SCOPED_TRACE(rounds);
    Fixture f({0, 100}, {0, 100});
    f.add_award(100, 1, {{0, 0.6}, {1, 0.4}});
    PortionSearch search(f.finished(), {.rounds = rounds});
    EXPECT_EQ(search.run(f.start), rounds > 0);
    if (rounds > 0) {
      EXPECT_THAT(search.state().take, ElementsAre(0, 1));
    }
  }
}

// The caller's end check is asked between moves and scans. Once it says so the search leaves
// off, with no solution even where the state it reached keeps every floor (the first move
// repaired it), and asks no more; while it never does, the search is the one it would be alone.
TEST(PortionSearchTest, ASearchToldToEndLeavesOffWithoutASolution) {
  for (const int end_at : {1, 2, 0}) {
    SCOPED_TRACE(end_at);
    Fixture f({0, 100}, {0, 100});
    f.add_award(100, 1, {{0, 0.6}, {1, 0.4}});
    int asked = 0;
    PortionSearch search(f.finished(), {}, [&] { return ++asked == end_at; });
    EXPECT_EQ(search.run(f.start), end_at == 0);
    if (end_at == 0) {
      EXPECT_THAT(search.state().take, ElementsAre(0, 1));
    } else {
      EXPECT_EQ(asked, end_at);
      EXPECT_THAT(search.state().take, ElementsAre(end_at == 1, end_at == 2));
    }
  }
}

}  // namespace
}  // namespace bursary
