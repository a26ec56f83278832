/*
 * Checks the path from a solved assignment to the CSV files. data_extraction turns a Solution into
 * one column per award plus what each award has left, get_total_assignment widens that table with
 * three summary columns, and the print functions write the remainder, result and eligibility
 * files. Some tests solve a small problem through Solved, others build the tables by hand so that
 * exact text can be expected. The names vector is shared along the path and grows when the table
 * is widened, so the remainders are printed before that step. The last group checks
 * get_new_baseline, which turns a solution into one floor per student.
 */
#include "app/result_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "formulation/assignment_model.h"
#include "io/csv_writer.h"
#include "support/files.h"

namespace bursary {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
const std::vector<std::string> summary_names = {"Total Bursary", "Adjusted Excess",
                                                "Adjusted Excess after scholarships"};

// Inside this namespace the name hides the read function of unistd.h, so unqualified calls take a
// path.
std::string read(const fs::path& path) { return bursary::test::read_file(path); }

// A cap of 0 sets no limit per student: the levelling tests expect a full 100 from a single pool
// built with the default.
Award pool(const std::string& name, std::vector<double> eligible, double total, double cap = 0) {
  return Award(name, std::move(eligible), total, false, 0, 0, cap);
}

Award discrete(const std::string& name, std::vector<double> eligible, double total,
               double portion) {
  return Award(name, std::move(eligible), total, true, portion, 0, 0);
}

// Solves a pass whose optimum is unique, so that its values are known beforehand.
struct Solved {
  // Awards and targets must stay declared before solution. Members are initialised in declaration
  // order, and backend_call reads these members because the constructor's parameters have already
  // been moved from.
  std::vector<Award> awards;
  std::vector<double> targets;
  Solution solution;

  Solved(std::size_t students, std::vector<Award> award_list, std::vector<double> target_list)
      : awards(std::move(award_list)),
        targets(std::move(target_list)),
        solution(backend_call(students, awards, targets)) {
    // A constructor cannot hold a fatal assertion, so a status other than optimal marks the test
    // as failed but its body still runs.
    EXPECT_EQ(solution.status, MPSolver::OPTIMAL);
  }
};

void expect_column(const std::vector<double>& column, const std::vector<double>& expected) {
  // The fatal check keeps the loop from indexing past the shorter vector. It leaves only this
  // helper, and the calling test goes on.
  ASSERT_EQ(column.size(), expected.size());
  // The tolerance is for values that come out of the solver, which need not be exact.
  for (std::size_t i = 0; i < column.size(); ++i) {
    EXPECT_NEAR(column[i], expected[i], 1e-9) << "row " << i;
  }
}

class OutputFolder : public ::testing::Test {
 protected:
  std::string folder() const { return folder_.string(); }
  std::string file(const std::string& name) const { return read(folder_ / name); }

  // GoogleTest builds a new fixture object for each test, so files from one test are not seen by
  // another. temp_ must be declared before folder_, which is initialised from it.
  bursary::test::TempFolder temp_{"bursary_output"};
  const std::filesystem::path& folder_ = temp_.path();
};

// ---- Reading a solution -------------------------------------------------------------------

TEST(DataExtraction, DiscreteAwardsComeFirstAndOverdrawnPortionsGiveANegativeRemainder) {
  // Three candidates take three portions of 40 from 100; the pool's cap binds student 0 alone.
  Solved solved(3, {pool("P", {1, 1, 1}, 90, 50), discrete("A", {1, 1, 1}, 100, 40)},
                {100, 30, 40});
  // A hands out 3 x 40 = 120 of its 100, leaving -20. Student 0 then lacks 60 of the target of 100
  // but gets only the cap of 50 from P, leaving 90 - 50 = 40. Students 1 and 2 already reach their
  // targets with the portion. P was passed in first, yet its column and remainder come second.
  const Extraction extraction = data_extraction(solved.solution);
  EXPECT_THAT(extraction.column_names, ElementsAre("A", "P"));
  EXPECT_EQ(extraction.data.rows, 3u);
  ASSERT_EQ(extraction.data.columns.size(), 2u);
  expect_column(extraction.data.columns[0], {40, 40, 40});
  expect_column(extraction.data.columns[1], {50, 0, 0});
  expect_column(extraction.remainder, {-20, 40});
}

TEST(DataExtraction, FewerCandidatesThanPortionsLeaveMoneyOver) {
  // All targets are zero, so the portions follow eligibility and not need: two candidates take 80
  // of the 100.
  Solved solved(3, {discrete("A", {1, 0, 1}, 100, 40)}, {0, 0, 0});
  const Extraction extraction = data_extraction(solved.solution);
  EXPECT_THAT(extraction.column_names, ElementsAre("A"));
  ASSERT_EQ(extraction.data.columns.size(), 1u);
  expect_column(extraction.data.columns[0], {40, 0, 40});
  expect_column(extraction.remainder, {20});
}

TEST(DataExtraction, WithoutAwardsTheTableHasNoColumns) {
  Solved solved(2, {}, {5, 5});
  const Extraction extraction = data_extraction(solved.solution);
  // The row count is kept apart from the columns, so the number of students survives when there is
  // no column to measure.
  EXPECT_EQ(extraction.data.rows, 2u);
  EXPECT_TRUE(extraction.data.columns.empty());
  EXPECT_TRUE(extraction.column_names.empty());
  EXPECT_TRUE(extraction.remainder.empty());
}

// ---- Widening -----------------------------------------------------------------------------

TEST(TotalAssignment, AppendsTotalsAndExcessAndExtendsTheNamesInPlace) {
  SolutionTable data;
  data.rows = 3;
  data.columns = {{40, 40, 40}, {300, 0, 100}};
  std::vector<std::string> names = {"A", "B"};
  // The last summary column is the total plus the adjusted excess: 340 - 300 = 40 for student 0
  // and 40 + 100 = 140 for student 1.
  const SolutionTable widened = get_total_assignment(data, {-300, 100, nan_value}, names);
  EXPECT_THAT(names, ElementsAre("A", "B", "Total Bursary", "Adjusted Excess",
                                 "Adjusted Excess after scholarships"));
  EXPECT_EQ(widened.rows, 3u);
  ASSERT_EQ(widened.columns.size(), 5u);
  EXPECT_EQ(widened.columns[0], data.columns[0]);
  EXPECT_EQ(widened.columns[1], data.columns[1]);
  EXPECT_EQ(widened.columns[2], (std::vector<double>{340, 40, 140}));
  EXPECT_EQ(widened.columns[3][0], -300);
  // NaN compares unequal to itself, so an equality check on the whole column would fail even for
  // the right values.
  EXPECT_TRUE(std::isnan(widened.columns[3][2]));
  EXPECT_EQ(widened.columns[4][0], 40);
  EXPECT_EQ(widened.columns[4][1], 140);
  EXPECT_TRUE(std::isnan(widened.columns[4][2]));  // the total itself is unaffected
  // The input table keeps its two columns. Only the names are changed in place.
  EXPECT_EQ(data.columns.size(), 2u);
}

TEST(TotalAssignment, WithoutAwardColumnsTotalsAreZero) {
  SolutionTable data;
  data.rows = 2;
  std::vector<std::string> names;
  const SolutionTable widened = get_total_assignment(data, {-5, 3}, names);
  EXPECT_EQ(names, summary_names);
  ASSERT_EQ(widened.columns.size(), 3u);
  EXPECT_EQ(widened.columns[0], (std::vector<double>{0, 0}));
  // With totals of zero, the excess after scholarships equals the adjusted excess.
  EXPECT_EQ(widened.columns[2], (std::vector<double>{-5, 3}));
}

// ---- The result files ---------------------------------------------------------------------

TEST_F(OutputFolder, WritesTheThreeFilesOfTheExampleByteForByte) {
  // Pool B (500, students 0 and 2) before discrete A (100 in portions of 40, everyone), and
  // the supposed main-pass solution 300 and 100 from B.
  const std::vector<Award> awards = {pool("B", {1, 0, 1}, 500), discrete("A", {1, 1, 1}, 100, 40)};
  Extraction extraction;
  extraction.data.rows = 3;
  extraction.data.columns = {{40, 40, 40}, {300, 0, 100}};
  extraction.column_names = {"A", "B"};
  extraction.remainder = {-20, 100};

  // This call has to come before the widening, which appends three names to column_names. The
  // remainder vector has just two entries, one for each award.
  print_remainder(extraction.remainder, extraction.column_names, folder());
  const SolutionTable data =
      get_total_assignment(extraction.data, {-300, 100, -100}, extraction.column_names);
  print_result(data, extraction.column_names, folder());
  print_eligibility(awards, folder(), "eligibilities");

  const fs::path expected = fs::path(BURSARY_TEST_DATA) / "output" / "example";
  for (const char* name : {"remainder.csv", "result.csv", "eligibilities.csv"}) {
    EXPECT_EQ(file(name), read(expected / name)) << name;
  }
}

TEST_F(OutputFolder, DiscreteAwardAndPoolOfOneNameShareAColumnHoldingThePool) {
  // Discrete X: one portion of 20 for student 1; pool X: 30 of 50 for student 0.
  Solved solved(2, {pool("X", {1, 0}, 50), discrete("X", {0, 1}, 20, 20)}, {30, 20});
  // The solution lists discrete awards first, so here the pool is the last X and fills the shared
  // column in the remainder and result files. The eligibility file follows the order of the award
  // list, where the discrete X is last, so there its flags are the ones shown.
  Extraction extraction = data_extraction(solved.solution);
  EXPECT_THAT(extraction.column_names, ElementsAre("X", "X"));
  ASSERT_EQ(extraction.data.columns.size(), 2u);
  expect_column(extraction.data.columns[0], {0, 20});
  expect_column(extraction.data.columns[1], {30, 0});
  expect_column(extraction.remainder, {0, 20});

  print_remainder(extraction.remainder, extraction.column_names, folder());
  const SolutionTable data =
      get_total_assignment(extraction.data, {-100, -20}, extraction.column_names);
  print_result(data, extraction.column_names, folder());
  print_eligibility(solved.awards, folder(), "eligibilities");
  // The solver's values pass unrounded, so the expected text is built from them.
  const auto row = [&](std::size_t i, const char* excess) {
    return std::to_string(i + 1) + "," + format_amount(data.columns[1][i]) + "," +
           format_amount(data.columns[2][i]) + "," + excess + "," +
           format_amount(data.columns[4][i]) + "\n";
  };
  EXPECT_EQ(file("remainder.csv"), ",X\n0," + format_amount(extraction.remainder[1]) + "\n");
  EXPECT_EQ(file("result.csv"),
            ",X,Total Bursary,Adjusted Excess,Adjusted Excess after scholarships\n" +
                row(0, "-100.0") + row(1, "-20.0"));
  EXPECT_NEAR(data.columns[2][1], 20, 1e-9);  // the discrete portion counts in the total
  // The first award of the name places the column; the last fills it.
  EXPECT_EQ(file("eligibilities.csv"), ",X\n0,False\n1,True\n");
}

TEST_F(OutputFolder, AwardNamedLikeASummaryColumnGivesWayToIt) {
  SolutionTable awards;
  awards.rows = 2;
  awards.columns = {{7, 8}, {1, 2}};
  std::vector<std::string> names = {"Total Bursary", "B"};
  // The award's own 7 and 8 still count in the totals, 7 + 1 = 8 and 8 + 2 = 10. In the file,
  // those totals replace the award's values at the position where the name first appears.
  const SolutionTable data = get_total_assignment(awards, {-10, 0}, names);
  print_result(data, names, folder());
  EXPECT_EQ(file("result.csv"),
            ",Total Bursary,B,Adjusted Excess,Adjusted Excess after scholarships\n"
            "1,8.0,1.0,-10.0,-2.0\n"
            "2,10.0,2.0,0.0,10.0\n");
}

TEST_F(OutputFolder, WithoutAwardsTheFilesHoldLabelsAndSummariesAlone) {
  Extraction extraction;
  extraction.data.rows = 2;
  print_remainder(extraction.remainder, extraction.column_names, folder());
  const SolutionTable data =
      get_total_assignment(extraction.data, {-5, 3}, extraction.column_names);
  print_result(data, extraction.column_names, folder());
  print_eligibility({}, 2, folder(), "eligibilities");
  // A header made of a single empty field is written as a pair of quotes, while an empty label
  // followed by other columns stays bare. Without awards the remainder file has no data row
  // either.
  EXPECT_EQ(file("remainder.csv"), "\"\"\n");
  EXPECT_EQ(file("result.csv"),
            ",Total Bursary,Adjusted Excess,Adjusted Excess after scholarships\n"
            "1,0.0,-5.0,-5.0\n"
            "2,0.0,3.0,3.0\n");
  EXPECT_EQ(file("eligibilities.csv"), "\"\"\n0\n1\n");

  // Without a student count an empty award list knows of no students.
  print_eligibility({}, folder(), "bare");
  EXPECT_EQ(file("bare.csv"), "\"\"\n");
}

TEST_F(OutputFolder, BlankAdjustedExcessGivesEmptyCells) {
  SolutionTable awards;
  awards.rows = 2;
  awards.columns = {{40, 1e-5}};
  std::vector<std::string> names = {"A"};
  // The missing excess blanks both cells that depend on it but not the total. In the second row,
  // -1 + 0.00001 gives -0.99999, and the tiny amount itself is written in exponent form.
  print_result(get_total_assignment(awards, {nan_value, -1}, names), names, folder());
  EXPECT_EQ(file("result.csv"),
            ",A,Total Bursary,Adjusted Excess,Adjusted Excess after scholarships\n"
            "1,40.0,40.0,,\n"
            "2,1e-05,1e-05,-1.0,-0.99999\n");
}

TEST_F(OutputFolder, EligibilityIsTrueOnlyForAnEntryOfOneAndMergesByName) {
  const std::vector<Award> awards = {pool("A", {1, 0, 2, 0.5}, 10),
                                     pool("Fund, \"general\"", {1, 1, 1, 1}, 10),
                                     discrete("A", {0, 1, 1, 0}, 10, 5)};
  // The discrete A comes last and decides the merged column: student 0 turns False although the
  // pool has 1, and student 2 turns True although the pool has 2.
  print_eligibility(awards, folder(), "who");
  EXPECT_EQ(file("who.csv"),
            ",A,\"Fund, \"\"general\"\"\"\n"
            "0,False,True\n"
            "1,True,True\n"
            "2,True,True\n"
            "3,False,True\n");
  const std::vector<Award> first_only = {pool("A", {1, 0, 2, 0.5}, 10)};
  // Writing under the same name replaces the earlier file. With the pool alone, the entries 2 and
  // 0.5 both read as False.
  print_eligibility(first_only, folder(), "who");
  EXPECT_EQ(file("who.csv"), ",A\n0,True\n1,False\n2,False\n3,False\n");
}

TEST_F(OutputFolder, RemainderAndResultNamesAreQuotedWhenNeeded) {
  std::vector<std::string> names = {"Fund, general", "The \"Big\" One"};
  print_remainder({1.5, 0}, names, folder());
  EXPECT_EQ(file("remainder.csv"), ",\"Fund, general\",\"The \"\"Big\"\" One\"\n0,1.5,0.0\n");
}

TEST_F(OutputFolder, WritersIntoAMissingFolderThrowWriteErrorNamingThePath) {
  const std::string missing = folder() + "/gone";
  SolutionTable data;
  data.rows = 1;
  std::vector<std::string> names;
  const SolutionTable widened = get_total_assignment(data, {0}, names);
  EXPECT_THAT([&] { print_remainder({}, {}, missing); },
              ::testing::ThrowsMessage<WriteError>(HasSubstr(missing + "/remainder.csv")));
  EXPECT_THAT([&] { print_result(widened, names, missing); },
              ::testing::ThrowsMessage<WriteError>(HasSubstr(missing + "/result.csv")));
  EXPECT_THAT([&] { print_eligibility({}, 1, missing, "eligibilities"); },
              ::testing::ThrowsMessage<WriteError>(HasSubstr(missing + "/eligibilities.csv")));
  // The writers must report the missing folder and not create it.
  EXPECT_FALSE(fs::exists(missing));
}

// ---- Levelling ----------------------------------------------------------------------------

// Five students with feasibility totals 60, 100, 50, 150, 55; student 0's total is a portion
// of 40 and 20 from a pool.
class Levelling : public ::testing::Test {
 protected:
  // Runs once for the whole group, so the problem is solved a single time and the tests share the
  // result, which they only read. Each target equals the money reserved for that student, which
  // fixes the totals.
  static void SetUpTestSuite() {
    solved_ = new Solved(5,
                         {discrete("D", {1, 0, 0, 0, 0}, 40, 40), pool("P0", {1, 0, 0, 0, 0}, 20),
                          pool("P1", {0, 1, 0, 0, 0}, 100), pool("P2", {0, 0, 1, 0, 0}, 50),
                          pool("P3", {0, 0, 0, 1, 0}, 150), pool("P4", {0, 0, 0, 0, 1}, 55)},
                         {60, 100, 50, 150, 55});
  }
  static void TearDownTestSuite() {
    delete solved_;
    solved_ = nullptr;
  }
  static std::vector<double> floors(const std::vector<std::size_t>& categories,
                                    std::size_t num_categories) {
    // The expected floors come from the totals alone. None of these values, the NaN included, may
    // show through in them.
    const std::vector<double> adjusted_excess = {-1, nan_value, 2, 3, 4};
    return get_new_baseline(solved_->solution, adjusted_excess, categories, num_categories);
  }
  static Solved* solved_;
};
Solved* Levelling::solved_ = nullptr;

void expect_floors(const std::vector<double>& floors, const std::vector<double>& expected) {
  expect_column(floors, expected);
}

TEST_F(Levelling, EachCategoryGetsItsSmallestTotal) {
  // Category 0 holds the totals 60, 50 and 55, so its floor is 50. Category 1 holds 100 and 150,
  // so its floor is 100.
  expect_floors(floors({0, 1, 0, 1, 0}, 2), {50, 100, 50, 100, 50});
}

TEST_F(Levelling, CategoryOfOneStudentKeepsItsOwnTotal) {
  expect_floors(floors({0, 1, 0, 0, 0}, 2), {50, 100, 50, 50, 50});
}

TEST_F(Levelling, PolicyWithoutRowsGivesTheTotalsThemselves) {
  // With zero categories the entries in the category list must not be used as indexes, and no
  // levelling takes place.
  expect_floors(floors({0, 0, 0, 0, 0}, 0), {60, 100, 50, 150, 55});
}

TEST_F(Levelling, EmptyCategoryIsSkippedAndTheOthersAreLevelled) {
  // Category 1 has no members; category 0 is empty in the second case.
  expect_floors(floors({0, 2, 0, 2, 0}, 3), {50, 100, 50, 100, 50});
  // Category 1 has totals 60 and 50, giving 50, and category 2 has 100, 150 and 55, giving 55.
  expect_floors(floors({1, 2, 1, 2, 2}, 3), {50, 55, 50, 55, 55});
}

TEST_F(Levelling, EveryFloorIsAtMostTheStudentsOwnTotal) {
  const std::vector<double> totals = {60, 100, 50, 150, 55};
  const std::vector<double> levelled = floors({2, 1, 0, 1, 2}, 3);
  // A category's minimum cannot exceed the total of a member, and the small slack covers solver
  // rounding.
  for (std::size_t i = 0; i < totals.size(); ++i) EXPECT_LE(levelled[i], totals[i] + 1e-9);
  expect_floors(levelled, {55, 100, 50, 100, 55});
}

}  // namespace
}  // namespace bursary
