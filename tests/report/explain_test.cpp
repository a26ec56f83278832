// Explanations on small solutions worked out by hand: each student's standing and reason, each
// award's figures and reason, and the order of the award columns.

#include "report/explain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bursary {
namespace {

// One award and what each student receives from it.
struct Column {
  // The amounts run parallel to the award's eligibility list: entry i of both belongs to student
  // i.
  Award award;
  std::vector<double> amounts;
};

// Portion and holdback are zero, so the whole total is available; a cap of 0 stands for no cap.
Award pool(const std::string& name, std::vector<double> eligible, double total, double cap = 0) {
  return Award(name, std::move(eligible), total, false, 0, 0, cap);
}

// Holdback and cap keep their defaults, so the available money equals the total here too.
Award discrete(const std::string& name, std::vector<double> eligible, double total,
               double portion) {
  return Award(name, std::move(eligible), total, true, portion);
}

// A whole explained case: awards in column order (discrete first), amounts, targets, floors.
struct Case {
  // Student i is entry i of every amounts list, of targets and of floors, so all of them need the
  // same length.
  std::vector<Column> columns;
  std::vector<double> targets;
  std::vector<double> floors;
  // By default the search ended optimal with no gap, which leaves within_gap out as an
  // explanation; cases that expect that reason set a gap or another status.
  SearchEnd search = {"OPTIMAL", 0};
  // The step to which amounts were rounded: 0 for unrounded amounts, 0.01 for whole cents.
  double rounding = 0;

  // Derives the table, the totals and the remainders from the columns, so a case states only
  // amounts and cannot contradict itself. The basic amounts are all zero, and no group floors are
  // passed.
  Explanations explained() const {
    std::vector<Award> awards;
    SolutionTable table;
    table.rows = targets.size();
    std::vector<double> remainder;
    for (const Column& c : columns) {
      awards.push_back(c.award);
      table.columns.push_back(c.amounts);
      double sum = 0;
      for (const double v : c.amounts) sum += v;
      // Goes below zero when portions cost more than the money: 700 available and three portions
      // of 300 leave -200.
      remainder.push_back(c.award.available - sum);
    }
    const std::vector<double> totals = total_bursary(table);
    const std::vector<double> basic(targets.size(), 0.0);
    return explain({awards, basic, floors, targets, table, totals, remainder, search, rounding});
  }
};

struct StudentCase {
  std::string name;
  Case given;
  // Only this student's standing and reason are checked; the others are there to use up money or
  // portions.
  std::size_t student;
  Standing standing;
  StudentReason reason;
};

class StudentReasonTest : public testing::TestWithParam<StudentCase> {};

TEST_P(StudentReasonTest, GivesTheOneReasonThatHolds) {
  const StudentCase& c = GetParam();
  const Explanations e = c.given.explained();
  // Stops the test before the index below could run past the end.
  ASSERT_LT(c.student, e.students.size());
  const StudentExplanation& s = e.students[c.student];
  EXPECT_EQ(s.standing, c.standing) << standing_text(s.standing);
  EXPECT_EQ(s.reason, c.reason) << reason_text(s.reason);
  // Compared exactly, since both sides are the same subtraction of the same two doubles.
  EXPECT_EQ(s.difference, s.received - s.target);
}

// What decides the closer cases: in pool_at_cap 40 is unspent, but the student already has the cap
// of 30, so the award counts as used up. In money_left_below_target_and_cap 60 is unspent and
// nothing stops the student at 20 from taking more, so only the gap of the search explains it. The
// two a_cent_off cases share the amounts 33.33 against 33.3333: the shortfall of 0.0033 is within
// a rounding of 0.01, but counts as below target when rounding is 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, StudentReasonTest,
    testing::Values(
        StudentCase{"at_target",
                    {{{pool("A", {1, 1}, 100), {60, 40}}}, {60, 40}, {0, 0}},
                    0,
                    Standing::at_target,
                    StudentReason::target_reached},
        StudentCase{"nothing_due",
                    {{{pool("A", {1, 1}, 100), {100, 0}}}, {100, 0}, {0, 0}},
                    1,
                    Standing::at_target,
                    StudentReason::nothing_due},
        StudentCase{"no_award_open",
                    {{{pool("A", {1, 0}, 100), {100, 0}}}, {100, 50}, {0, 0}},
                    1,
                    Standing::below_target,
                    StudentReason::no_award_open},
        StudentCase{"pool_spent",
                    {{{pool("A", {1, 1}, 100), {50, 50}}}, {80, 80}, {0, 0}},
                    0,
                    Standing::below_target,
                    StudentReason::open_awards_used_up},
        StudentCase{"pool_at_cap",
                    {{{pool("A", {1, 1}, 100, 30), {30, 30}}}, {80, 20}, {0, 0}},
                    0,
                    Standing::below_target,
                    StudentReason::open_awards_used_up},
        StudentCase{"portions_with_others",
                    {{{discrete("D", {1, 1}, 100, 100), {100, 0}}}, {100, 100}, {0, 0}},
                    1,
                    Standing::below_target,
                    StudentReason::open_awards_used_up},
        StudentCase{"floor_above_target",
                    {{{pool("A", {1, 1}, 200), {150, 50}}}, {150, 0}, {0, 50}},
                    1,
                    Standing::at_floor,
                    StudentReason::floor_above_target},
        StudentCase{"portion_larger_than_need",
                    {{{discrete("D", {1, 1}, 300, 300), {300, 0}}}, {100, 0}, {0, 0}},
                    0,
                    Standing::above_target,
                    StudentReason::portions_above_target},
        StudentCase{"money_left_below_target_and_cap",
                    {{{pool("A", {1, 1}, 100), {20, 20}}}, {50, 50}, {0, 0}, {"OPTIMAL", 1e-4}},
                    0,
                    Standing::below_target,
                    StudentReason::within_gap},
        StudentCase{"above_target_from_a_pool",
                    {{{pool("A", {1, 1}, 100), {70, 0}}}, {50, 50}, {0, 0}, {"FEASIBLE", 0}},
                    0,
                    Standing::above_target,
                    StudentReason::within_gap},
        StudentCase{"a_cent_off_in_cents",
                    {{{pool("A", {1, 1}, 100), {33.33, 66.67}}},
                     {33.3333, 66.6667},
                     {0, 0},
                     {"OPTIMAL", 0},
                     0.01},
                    0,
                    Standing::at_target,
                    StudentReason::target_reached},
        StudentCase{"a_cent_off_without_rounding",
                    {{{pool("A", {1, 1}, 100), {33.33, 66.67}}}, {33.3333, 66.6667}, {0, 0}},
                    0,
                    Standing::below_target,
                    StudentReason::open_awards_used_up}),
    [](const testing::TestParamInfo<StudentCase>& test) { return test.param.name; });

// One award alone with its students' targets; floors are set to zero by the test, so they never
// decide the reason.
struct AwardCase {
  std::string name;
  Column column;
  std::vector<double> targets;
  AwardReason reason;
};

class AwardReasonTest : public testing::TestWithParam<AwardCase> {};

TEST_P(AwardReasonTest, GivesTheOneReasonForTheRemainder) {
  const AwardCase& c = GetParam();
  // The gap of 1e-4 makes the search inexact, so within_gap is possible in every case and must be
  // chosen only when no firmer reason holds.
  const Case given{
      {c.column}, c.targets, std::vector<double>(c.targets.size(), 0.0), {"OPTIMAL", 1e-4}};
  const Explanations e = given.explained();
  ASSERT_EQ(e.awards.size(), 1u);
  EXPECT_EQ(e.awards[0].reason, c.reason) << reason_text(e.awards[0].reason);
}

// In fewer_eligible_than_portions two students take 80 of 100 and nobody else may hold the rest.
// In eligible_at_cap both have the cap of 25, so the 50 left cannot move. In
// one_eligible_could_take_more student 1 has 10, under both the cap of 40 and the target of 90,
// with 50 unspent, which leaves only the gap as a reason.
INSTANTIATE_TEST_SUITE_P(
    Cases, AwardReasonTest,
    testing::Values(AwardCase{"none_left",
                              {pool("A", {1, 1}, 100), {50, 50}},
                              {80, 80},
                              AwardReason::none_left},
                    AwardCase{"portions_exceed_money",
                              {discrete("D", {1, 1, 1}, 700, 300), {300, 300, 300}},
                              {300, 300, 300},
                              AwardReason::portions_exceed_money},
                    AwardCase{"no_eligible_student",
                              {pool("A", {0, 0}, 100), {0, 0}},
                              {50, 50},
                              AwardReason::no_eligible_student},
                    AwardCase{"fewer_eligible_than_portions",
                              {discrete("D", {1, 1, 0}, 100, 40), {40, 40, 0}},
                              {50, 50, 0},
                              AwardReason::fewer_eligible_than_portions},
                    AwardCase{"eligible_at_target",
                              {pool("A", {1, 1}, 100), {30, 20}},
                              {30, 20},
                              AwardReason::eligible_satisfied},
                    AwardCase{"eligible_at_cap",
                              {pool("A", {1, 1}, 100, 25), {25, 25}},
                              {90, 90},
                              AwardReason::eligible_satisfied},
                    AwardCase{"one_eligible_could_take_more",
                              {pool("A", {1, 1}, 100, 40), {40, 10}},
                              {90, 90},
                              AwardReason::within_gap}),
    [](const testing::TestParamInfo<AwardCase>& test) { return test.param.name; });

TEST(ExplainTest, AwardFiguresComeFromTheRecordAndTheColumn) {
  // D is the case of portions that do not divide the money: 700 / 300 is 2.33, yet three portions
  // are counted and handed out, so 900 is spent and the remainder is -200.
  const Case given{{{discrete("D", {1, 1, 1}, 700, 300), {300, 300, 300}},
                    {Award("P", {1, 0, 1}, 500, false, 0, 100, 150), {150, 0, 100}}},
                   {300, 300, 400},
                   {0, 0, 0}};
  const Explanations e = given.explained();
  ASSERT_EQ(e.awards.size(), 2u);
  const AwardExplanation& d = e.awards[0];
  EXPECT_EQ(d.name, "D");
  EXPECT_TRUE(d.is_discrete);
  EXPECT_EQ(d.portions, 3);
  EXPECT_EQ(d.portion_size, 300);
  EXPECT_EQ(d.cap, 0);
  EXPECT_EQ(d.handed_out, 900);
  EXPECT_EQ(d.remainder, -200);
  const AwardExplanation& p = e.awards[1];
  // The holdback comes off first: 500 - 100 = 400 is available, and after 150 + 100 is handed out
  // 150 remains.
  EXPECT_EQ(p.total, 500);
  EXPECT_EQ(p.holdback, 100);
  EXPECT_EQ(p.available, 400);
  EXPECT_EQ(p.cap, 150);
  EXPECT_EQ(p.portions, 0);
  // Student 1 is not eligible for P, which leaves two who are, and both receive something.
  EXPECT_EQ(p.eligible, 2u);
  EXPECT_EQ(p.recipients, 2u);
  EXPECT_EQ(p.handed_out, 250);
  EXPECT_EQ(p.remainder, 150);
  // Awards held are column numbers, and only columns with money for the student count: student 1
  // gets 0 from P and so holds D alone.
  EXPECT_EQ(e.students[2].awards_held, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(e.students[1].awards_held, (std::vector<std::size_t>{0}));
}

TEST(ExplainTest, ReceivedIsTheGivenTotalAndNegativeZeroTargetsReadAsZero) {
  // 0.1 + 0.2 is slightly more than 0.3 as doubles, so the pool looks overspent by a hair; the
  // received amount must still be exactly the total passed in.
  Case given{{{pool("A", {1, 1}, 0.3), {0.1, 0.2}}}, {-0.0, 0.3}, {0, 0}};
  const Explanations e = given.explained();
  EXPECT_EQ(e.students[1].received, 0.2);
  // The sign bit is read because -0.0 == 0.0 is true, so an equality check could not tell them
  // apart.
  EXPECT_FALSE(std::signbit(e.students[0].target));
}

TEST(ExplainTest, ColumnsFollowTheModelsMapsDiscreteFirstAndOneAwardPerNameAndKind) {
  // The name P occurs three times: as two pools, which share one column, and as a discrete award,
  // which has its own.
  const std::vector<Award> awards = {pool("P", {1}, 10), discrete("D", {1}, 10, 5),
                                     pool("P", {1}, 20), discrete("P", {1}, 10, 10)};
  const std::vector<const Award*> columns = awards_by_column(awards);
  ASSERT_EQ(columns.size(), 3u);
  // Addresses are compared, since the names alone would not show which P was picked. The pointers
  // lead into awards, which must outlive them.
  EXPECT_EQ(columns[0], &awards[1]);
  EXPECT_EQ(columns[1], &awards[3]);
  EXPECT_EQ(columns[2], &awards[2]) << "the later pool of a name, at the earlier one's place";
}

TEST(ExplainTest, OnlyAnOptimalSearchWithoutGapIsExact) {
  // The inner parentheses keep the preprocessor from splitting the braces at their comma into two
  // macro arguments.
  EXPECT_TRUE((SearchEnd{"OPTIMAL", 0}).exact());
  EXPECT_TRUE((SearchEnd{"OPTIMAL", 1e-12}).exact());
  EXPECT_FALSE((SearchEnd{"OPTIMAL", 1e-6}).exact());
  EXPECT_FALSE((SearchEnd{"FEASIBLE", 0}).exact());
  // A gap that is not a number is unknown, so it must count as inexact even with an optimal
  // status.
  EXPECT_FALSE((SearchEnd{"OPTIMAL", std::nan("")}).exact());
}

TEST(ExplainTest, EveryReasonHasItsOwnTextAndKey) {
  std::vector<std::string> texts, keys;
  // Counts through the enumerators by number, which relies on their being contiguous from 0 with
  // within_gap last; one added after it would not be checked.
  for (int r = 0; r <= static_cast<int>(StudentReason::within_gap); ++r) {
    texts.push_back(reason_text(static_cast<StudentReason>(r)));
    keys.push_back(reason_key(static_cast<StudentReason>(r)));
  }
  for (int r = 0; r <= static_cast<int>(AwardReason::within_gap); ++r) {
    texts.push_back(reason_text(static_cast<AwardReason>(r)));
    keys.push_back(reason_key(static_cast<AwardReason>(r)));
  }
  for (std::size_t a = 0; a < texts.size(); ++a) {
    EXPECT_FALSE(texts[a].empty());
    // Starting after a visits each pair once and never compares a text with itself.
    for (std::size_t b = a + 1; b < texts.size(); ++b) {
      EXPECT_NE(texts[a], texts[b]);
      // The two within_gap keys name the same fact for a student and an award.
      if (keys[a] != "within_gap") {
        EXPECT_NE(keys[a], keys[b]);
      }
    }
  }
}

// The stated group floors pass through, and each student finds its group's entry by the group's
// row: a row without an entry, or a student beyond the rows given, leaves the student without.
TEST(GroupFloors, EachStudentFindsItsGroupsEntryByRow) {
  // Serves as basic amounts, floors and targets alike, because only the group lookup matters here.
  const std::vector<double> zero(4, 0.0);
  const std::vector<Award> awards = {pool("A", {1, 1, 1, 1}, 100)};
  SolutionTable table;
  table.rows = 4;
  table.columns = {{25, 25, 25, 25}};
  const std::vector<double> totals = total_bursary(table), remainder = {0};
  // Entry i is the group row of student i. There are three entries for four students, so the last
  // has no row.
  const std::vector<std::size_t> rows = {2, 0, 1};
  ExplainInputs in{awards, zero, zero, zero, table, totals, remainder, SearchEnd(), 0};
  // The first field of an entry is its row. The entries are for rows 0 and 2, so a row number is
  // not a position in this list.
  in.group_floors = {{0, 1, 10, 20, "first"}, {2, 1, 30, 40, "third"}};
  in.group_of = rows;
  const Explanations e = explain(in);
  ASSERT_EQ(e.groups.size(), 2u);
  EXPECT_EQ(e.groups[1].reason, "third");
  // Student 0 is in row 2, whose entry is at position 1; using the row itself as the position
  // would run past the two entries.
  EXPECT_EQ(e.students[0].group, 1u);
  EXPECT_EQ(e.students[1].group, 0u);
  EXPECT_EQ(e.students[2].group, no_group) << "row 1 has no entry";
  EXPECT_EQ(e.students[3].group, no_group) << "beyond the rows given";
}

}  // namespace
}  // namespace bursary
