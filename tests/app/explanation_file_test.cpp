// The explanation file's group columns on whole runs of small policies, one per reason a group
// floor can have: each student's line names its basic-amount group, the group's basic amount and
// why the group floor is what it is, in the words of the report's groups.

#include "app/explanation_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/run.h"
#include "support/files.h"

namespace {

using bursary::test::TempFolder;
using bursary::test::write_file;

// Ann is in the first year, Ben and Cid in the second; the basic amount is 300 for everyone.
constexpr char three_students[] = "Name,Year,Adjusted Excess\nAnn,1,-500\nBen,2,-500\nCid,2,-500\n";
constexpr char all_300[] = "query,amount\nall,300\n";

struct FloorCase {
  std::string name;
  std::string students;
  std::string awards;
  std::string basic;
  // The line of the explanation file checked (1 for the first student), and what it must end
  // with: the student's group floor and the three group cells.
  std::size_t line;
  std::string floor;
  std::string group;
  std::string group_basic;
  std::string reason;
  bool stage_proven = true;  // what the report's floors' stage says, where it ran
  std::optional<bool> stage_runs = std::nullopt;  // whether it runs, where that is the point
};

void PrintTo(const FloorCase& c, std::ostream* out) { *out << c.name; }

// A cell of the file: quoted when it holds a comma or a quote.
std::string cell(const std::string& text) {
  if (text.find_first_of(",\"") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// A whole run of these three files, written into the folder, with its result files there too.
bursary::RunResult run_in(const TempFolder& folder, const std::string& students,
                          const std::string& awards, const std::string& basic) {
  write_file(folder / "students.csv", students);
  write_file(folder / "awards.csv", awards);
  write_file(folder / "basic.csv", basic);
  return bursary::run({.student_file_path = folder / "students.csv",
                       .award_setting_path = folder / "awards.csv",
                       .basic_amounts_setting_path = folder / "basic.csv",
                       .folder_path = folder.path()});
}

class GroupFloorReasonTest : public testing::TestWithParam<FloorCase> {};

TEST_P(GroupFloorReasonTest, EachStudentsLineNamesItsGroupsFloorAndWhy) {
  const FloorCase& c = GetParam();
  const TempFolder folder("explanation_file_test");
  const bursary::RunResult result = run_in(folder, c.students, c.awards, c.basic);
  ASSERT_EQ(result.outcome, bursary::RunOutcome::done) << result.detail;
  ASSERT_TRUE(result.explanation);
  const std::vector<std::string> lines = lines_of(bursary::explanation_text(*result.explanation));
  ASSERT_LT(c.line, lines.size());
  EXPECT_THAT(lines[0], testing::EndsWith(",Reason,Group,Group Basic Amount,Floor Reason"));
  const std::string& line = lines[c.line];
  EXPECT_THAT(line, testing::EndsWith("," + c.group + "," + c.group_basic + "," + cell(c.reason)));
  EXPECT_THAT(line, testing::StartsWith(std::to_string(c.line) + ","));
  // The group floor column holds the same floor.
  const std::size_t floor_cell = line.find(',', line.find(',', line.find(',') + 1) + 1);
  EXPECT_EQ(line.substr(floor_cell + 1, c.floor.size() + 1), c.floor + ",");

  // The report's groups say the same, and the floors' stage says whether it proved them.
  const bursary::RunSummary& summary = result.summary;
  const std::size_t row = std::stoul(c.group) - 1;
  bool found = false;
  for (const bursary::GroupFloor& g : summary.group_floors) {
    if (g.group != row) continue;
    found = true;
    EXPECT_EQ(bursary::floor_reason_text(g.reason), c.reason);
  }
  EXPECT_TRUE(found) << "the report has no group of row " << c.group;
  if (summary.floor_stage.ran) {
    EXPECT_EQ(summary.floor_stage.proven, c.stage_proven);
  }
  if (c.stage_runs) {
    EXPECT_EQ(summary.floor_stage.ran, *c.stage_runs);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, GroupFloorReasonTest,
    testing::Values(
        // 1,000 among three: each reaches 300.
        FloorCase{"at_the_basic_amount", three_students,
                  "query,name,total,discrete,granularity,holdback,cap\nall,Pool,1000,false,0,0,0\n",
                  all_300, 2, "300.0", "1", "300.0", "at the basic amount"},
        // 600 among three: no solution gives every one more than 200.
        FloorCase{"below_it_the_money_does_not_reach", three_students,
                  "query,name,total,discrete,granularity,holdback,cap\nall,Pool,600,false,0,0,0\n",
                  all_300, 3, "200.0", "1", "300.0",
                  "below the basic amount: the money does not reach"},
        // Ann can receive nothing, so her group's floor is 0 in every solution: the first
        // solution's floor is already the best, and no floors' stage is searched for it,
        // although Ben and Cid have portions of their own.
        FloorCase{"below_it_a_member_can_receive_nothing", three_students,
                  "query,name,total,discrete,granularity,holdback,cap\n"
                  "Year == 2,Grant,800,true,400,0,0\n",
                  all_300, 1, "0.0", "1", "300.0",
                  "below the basic amount: the money does not reach", true, false},
        // Ann's cap of 200 is all she can reach, and the first solution gives it to her: again
        // nothing is left for the floors' stage to search.
        FloorCase{"below_it_a_member_reaches_no_more", three_students,
                  "query,name,total,discrete,granularity,holdback,cap\n"
                  "Year == 2,Grant,600,true,300,0,0\nYear == 1,Bursary,1000,false,0,0,200\n",
                  all_300, 1, "200.0", "1", "300.0",
                  "below the basic amount: the money does not reach", true, false},
        // Ben and Cid's group of the second row: the award's two portions of 400 go to them,
        // the only eligible students, so every solution gives each 400.
        FloorCase{"above_it_every_solution_gives_more", three_students,
                  "query,name,total,discrete,granularity,holdback,cap\n"
                  "Year == 2,Grant,800,true,400,0,0\nYear == 1,Pool,300,false,0,0,0\n",
                  "query,amount\nYear == 1,300\nYear == 2,300\n", 2, "400.0", "2", "300.0",
                  "above the basic amount: every optimal solution gives every member more"},
        // The first-year group shares the pool with the others, so the floors' stage runs; its
        // light search (no branching) leaves the floor it found unproven.
        FloorCase{"below_it_unproven",
                  "Student ID,Year,Adjusted Excess\nS1,1,-1401.79\nS2,5,-1810.49\n"
                  "S3,3,-2350.36\nS4,5,1615.08\nS5,1,3434.77\nS6,2,-4222.91\n",
                  "query,name,total,discrete,granularity,holdback,cap\n"
                  "all,General Fund,1074.55,false,0,158.01,1074.55\n"
                  "Year >= 2,Entrance Award,5636.45,true,5636.45,0,0\n",
                  "query,amount\nYear >= 4,2488.44\nYear == 1,2207.76\n", 5, "458.27", "2",
                  "2207.76",
                  "below the basic amount: the best floor found, not proven within the floors' "
                  "time",
                  false}),
    [](const testing::TestParamInfo<FloorCase>& param) { return param.param.name; });

// Without basic-amount rows nothing is levelled: the group cells stay empty, and the report
// names no group.
TEST(GroupFloorReason, NoBasicAmountRowsLeaveTheGroupCellsEmpty) {
  const TempFolder folder("explanation_file_test");
  const bursary::RunResult result =
      run_in(folder, three_students,
             "query,name,total,discrete,granularity,holdback,cap\nall,Pool,600,false,0,0,0\n",
             "query,amount\n");
  ASSERT_EQ(result.outcome, bursary::RunOutcome::done) << result.detail;
  EXPECT_TRUE(result.summary.group_floors.empty());
  for (const std::string& line : lines_of(bursary::explanation_text(*result.explanation))) {
    if (!line.starts_with(",")) {
      EXPECT_THAT(line, testing::EndsWith(",,,")) << line;
    }
  }
}

}  // namespace
