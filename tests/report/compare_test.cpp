// The comparison of two result sets on hand-made pairs, and what makes it refuse a set.

#include "report/compare.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/errors.h"
#include "io/csv_writer.h"
#include "support/files.h"

namespace bursary {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// A result set as a run publishes it: ids, one column of amounts per award, the remainder.
struct Side {
  std::vector<std::string> ids;
  std::vector<std::string> awards;
  // Indexed by award first and student second, so each inner list must be as long as ids.
  std::vector<std::vector<double>> amounts;
  std::vector<double> remainder;
  // Empty by default, so a side that does not test shortfalls can be written with four lists.
  std::vector<double> targets = {}, floors = {};
};

// Writes result.csv, remainder.csv and run.json for the side into folder.
void publish(const std::filesystem::path& folder, const Side& side) {
  std::filesystem::create_directories(folder);
  // Both headers begin with an empty cell, because each award name is written after its comma;
  // that cell stands above the row labels.
  std::string result, remainder = "";
  for (const std::string& award : side.awards) {
    result += "," + award;
    remainder += "," + award;
  }
  result += ",Total Bursary,Adjusted Excess,Adjusted Excess after scholarships\n";
  remainder += "\n0";
  for (std::size_t i = 0; i < side.ids.size(); ++i) {
    double total = 0;
    // Row labels count from 1, while the single row of the remainder file is labelled 0.
    result += std::to_string(i + 1);
    for (const auto& column : side.amounts) {
      result += "," + format_amount(column[i]);
      total += column[i];
    }
    result += "," + format_amount(total) + ",0.0,0.0\n";
  }
  for (const double r : side.remainder) remainder += "," + format_amount(r);
  // Both files are in place before the record that names them is written. The tampered case
  // further down edits result.csv only after this function has returned.
  test::write_file(folder / "result.csv", result);
  test::write_file(folder / "remainder.csv", remainder + "\n");
  RunRecord record;
  record.id_column = "ID";
  record.student_ids = side.ids;
  record.targets = side.targets;
  record.floors = side.floors;
  write_run_record(record, {"result.csv", "remainder.csv"}, folder.string());
}

class CompareTest : public testing::Test {
 protected:
  // Must stay declared before the two paths: members are initialised in declaration order and both
  // paths are built from it.
  test::TempFolder folder{"bursary_compare"};
  std::string old_folder = (folder / "old").string(), new_folder = (folder / "new").string();
};

// S1 loses a Merit portion, S2 gains one, S3 stays, S4 is added, S5 leaves, Hardship grows.
TEST_F(CompareTest, FindsGainsLossesNewcomersLeaversAndTheAwardThatGrew) {
  // The first inner list is Merit and the second Hardship, so S1 starts with 500 + 100 = 600 and
  // S5 with 0 + 50.
  publish(old_folder, {{"S1", "S2", "S3", "S5"},
                       {"Merit", "Hardship"},
                       {{500, 0, 500, 0}, {100, 300, 0, 50}},
                       {0, 550}});
  // The last two lists are targets and floors. S1 now has 0 + 200 = 200 against a target of 600
  // and a floor of 250, and is the one student short of either.
  publish(new_folder, {{"S1", "S2", "S3", "S4"},
                       {"Merit", "Hardship"},
                       {{0, 500, 500, 0}, {200, 300, 0, 400}},
                       {0, 100},
                       {600, 300, 500, 400},
                       {250, 0, 0, 0}});
  const Comparison c = compare(read_result_set(old_folder), read_result_set(new_folder));

  // The new set's four students come first in their own order, then S5, who is only in the old
  // set.
  ASSERT_EQ(c.students.size(), 5u);
  struct Expected {
    const char* id;
    double before, after;
    StudentChange change;
    std::vector<std::string> gained, lost;
  };
  // Gained and lost name awards that a student starts or stops holding. S1's Hardship rises from
  // 100 to 200, yet it is not listed as gained because S1 held it before.
  const Expected expected[] = {
      {"S1", 600, 200, StudentChange::loses, {}, {"Merit"}},
      {"S2", 300, 800, StudentChange::gains, {"Merit"}, {}},
      {"S3", 500, 500, StudentChange::unchanged, {}, {}},
      {"S4", 0, 400, StudentChange::enters, {"Hardship"}, {}},
      {"S5", 50, 0, StudentChange::leaves, {}, {"Hardship"}},
  };
  for (std::size_t k = 0; k < std::size(expected); ++k) {
    SCOPED_TRACE(expected[k].id);
    const StudentComparison& s = c.students[k];
    EXPECT_EQ(s.id, expected[k].id);
    EXPECT_DOUBLE_EQ(s.before, expected[k].before);
    EXPECT_DOUBLE_EQ(s.after, expected[k].after);
    EXPECT_EQ(s.change, expected[k].change);
    EXPECT_EQ(s.gained, expected[k].gained);
    EXPECT_EQ(s.lost, expected[k].lost);
  }
  EXPECT_TRUE(c.students[0].below_target_after);
  EXPECT_TRUE(c.students[0].below_floor_after);
  EXPECT_FALSE(c.students[1].below_target_after);

  ASSERT_EQ(c.awards.size(), 2u);
  EXPECT_EQ(c.awards[1].name, "Hardship");
  // Hardship goes from 100 + 300 + 0 + 50 to 200 + 300 + 0 + 400, while Merit hands out 1000 on
  // both sides.
  EXPECT_DOUBLE_EQ(c.awards[1].before, 450);
  EXPECT_DOUBLE_EQ(c.awards[1].after, 900);
  EXPECT_DOUBLE_EQ(c.awards[1].remainder_before, 550);
  EXPECT_DOUBLE_EQ(c.awards[1].remainder_after, 100);
  EXPECT_DOUBLE_EQ(c.awards[0].before, c.awards[0].after);

  const ComparisonSummary& s = c.summary;
  // Gains and losses are summed by student and not netted: S2's 500 and S4's 400 against S1's 400
  // and S5's 50. Newcomers and leavers count.
  EXPECT_DOUBLE_EQ(s.gained, 900);
  EXPECT_DOUBLE_EQ(s.lost, 450);
  EXPECT_EQ(s.below_target_after, 1);
  EXPECT_EQ(s.below_floor_after, 1);
  // The 900.00 is the sum of the students' gains, not Hardship's own growth of 450. Merit did not
  // shrink, so the line names no award that the money came from.
  EXPECT_EQ(summary_line(c),
            "1 student gains, 1 lose, 1 are unchanged, 1 enter, 1 leave; 900.00 moved to Hardship");
  EXPECT_THAT(
      student_changes_csv(c),
      testing::StartsWith("ID,Before,After,Change,Status,Gained,Lost,Below Target,Below Floor\n"
                          "S1,600.0,200.0,-400.0,loses,,Merit,True,True\n"));
  const auto report = nlohmann::json::parse(comparison_json(c, old_folder, new_folder));
  EXPECT_EQ(report["summary"]["enter"], 1);
  // Index 3 is S4, the newcomer, whose only award is Hardship.
  EXPECT_EQ(report["students"][3]["gained"], nlohmann::json({"Hardship"}));
}

// An award that only one side has counts as zero on the other, and money moved between two
// awards names both.
TEST_F(CompareTest, AnAwardSplitInTwoMovesMoneyFromTheOldToTheNew) {
  publish(old_folder, {{"A", "B"}, {"Dean"}, {{1000, 1000}}, {0}});
  // A still receives 1000 and is unchanged although the award has another name; B falls from 1000
  // to 500, which is the amount the summary line reports.
  publish(new_folder, {{"A", "B"}, {"Dean I", "Dean II"}, {{1000, 0}, {0, 500}}, {0, 500}});
  const Comparison c = compare(read_result_set(old_folder), read_result_set(new_folder));
  // The new set's awards come first, so Dean, found only in the old set, is last.
  ASSERT_EQ(c.awards.size(), 3u);
  EXPECT_EQ(c.awards[2].name, "Dean");
  EXPECT_DOUBLE_EQ(c.awards[2].after, 0);
  EXPECT_THAT(c.students[0].gained, ElementsAre("Dean I"));
  EXPECT_THAT(c.students[0].lost, ElementsAre("Dean"));
  EXPECT_EQ(summary_line(c),
            "0 students gain, 1 lose, 1 are unchanged, 0 enter, 0 leave; 500.00 moved from Dean "
            "to Dean I");
}

TEST_F(CompareTest, RefusesSetsWhoseStudentsCannotBeMatchedOrWhoseFilesChanged) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    bool tamper;
    const char* message;
  };
  // Each message is matched as a fragment, because the full text goes on with the path of a
  // temporary folder.
  const Case cases[] = {
      {"repeated", {"S1", "S2", "S1"}, false, "The student ID \"S1\" repeats in " /* folder */},
      {"missing", {"S1", "", "S3"}, false, "The student in row 2 of "},
      {"tampered", {"S1", "S2", "S3"}, true, "result.csv in \""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string at = (folder / c.name).string();
    publish(at, {c.ids, {"Pool"}, {{1, 2, 3}}, {0}});
    // Edited after publishing, so the file no longer agrees with the run record written beside it.
    if (c.tamper) test::write_file(std::filesystem::path(at) / "result.csv", "edited\n");
    try {
      read_result_set(at);
      ADD_FAILURE() << "not refused";
    } catch (const ReadError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
  EXPECT_THROW(read_result_set((folder / "nothing").string()), MissingFileError);
}

TEST(MoneyText, HasThousandsSeparatorsAndTwoDecimals) {
  // The edge cases are -0.001, which rounds to zero and must lose its minus sign, and 999.999,
  // whose rounding carries into a new group of thousands.
  const std::pair<double, const char*> cases[] = {
      {0, "0.00"},
      {1204.5, "1,204.50"},
      {-3, "-3.00"},
      {-0.001, "0.00"},
      {999.999, "1,000.00"},
      {1234567.891, "1,234,567.89"},
      {100000, "100,000.00"},
      {-12345.678, "-12,345.68"},
  };
  for (const auto& [amount, text] : cases) EXPECT_EQ(money_text(amount), text) << amount;
}

}  // namespace
}  // namespace bursary
