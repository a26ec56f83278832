// Following and cancelling a whole run: the phases it reports, the cancel checks between and
// inside its passes, and the figures a finished run reports.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/run.h"
#include "generate.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace {

using bursary::RunOutcome;
using bursary::RunPhase;
using ::testing::ElementsAre;

// The two literals are joined at compile time, so BURSARY_TEST_DATA has to be defined as a string
// literal.
const std::string data_dir = BURSARY_TEST_DATA "/gui/";

using bursary::test::read_file;
using bursary::test::TempFolder;
using bursary::test::write_file;

// Every entry of a folder, hidden ones included, with the bytes of each file.
std::map<std::string, std::string> snapshot(const TempFolder& folder) {
  // The map orders entries by name, so two snapshots compare equal whatever order the directory is
  // listed in. Subfolders are recorded by a marker and not descended into.
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::directory_iterator(folder.path()))
    entries[entry.path().filename().string()] =
        entry.is_directory() ? "<folder>" : read_file(entry.path());
  return entries;
}

// The returned inputs name the folder owned by out, so out has to stay alive until the run is
// over.
bursary::RunInputs small_inputs(const TempFolder& out) {
  return {.student_file_path = data_dir + "students.csv",
          .award_setting_path = data_dir + "awards.csv",
          .basic_amounts_setting_path = data_dir + "basic.csv",
          .folder_path = out.path().string()};
}

TEST(RunControl, ReportsEachPhaseInOrderAndFinishesWithItsFigures) {
  const TempFolder out("run_control");
  std::vector<RunPhase> phases;
  bursary::RunControl control;
  control.progress = [&](const bursary::RunProgress& progress) {
    // A phase may report more than once, so repeats in a row are collapsed. A return to an earlier
    // phase would still add an entry and fail the check on the order.
    if (phases.empty() || phases.back() != progress.phase) phases.push_back(progress.phase);
  };
  const bursary::RunResult result = bursary::run(small_inputs(out), {}, control);
  // Fatal, because the rest of the test reads the result file that only a finished run is sure to
  // have written.
  ASSERT_EQ(result.outcome, RunOutcome::done);
  EXPECT_THAT(phases, ElementsAre(RunPhase::reading, RunPhase::feasibility_pass,
                                  RunPhase::main_pass, RunPhase::writing));
  // The figures agree with result.csv: its "Total Bursary" column against the targets.
  std::istringstream file(read_file(out / "result.csv"));
  std::string line;
  std::getline(file, line);  // the header
  double handed_out = 0;
  long long below_target = 0;
  for (std::size_t student = 0; std::getline(file, line); ++student) {
    std::vector<std::string> fields;
    std::stringstream cells(line);
    // A plain split on commas is enough only while no cell holds a quoted comma. An empty last
    // cell would be dropped, which the field count below catches.
    for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
    ASSERT_EQ(fields.size(), 6u) << line;
    // The six fields are the row label, two awards and three summary columns, so index 3 is the
    // total.
    const double total = std::stod(fields[3]);
    handed_out += total;
    // The slack keeps a total that misses its target by rounding alone from being counted.
    if (total < result.summary.targets.at(student) - 1e-6) ++below_target;
  }
  EXPECT_EQ(result.summary.students, 3);
  EXPECT_EQ(result.summary.awards, 2);
  EXPECT_NEAR(result.summary.handed_out, 1500, 1e-6) << "all the money goes out";
  EXPECT_NEAR(result.summary.handed_out, handed_out, 1e-6);
  EXPECT_EQ(result.summary.below_target, below_target);
  // Without this check the comparison above could pass with zero on both sides.
  EXPECT_GE(below_target, 1) << "1,500 cannot meet targets of 1,000 and 500 and a prize of 250 "
                                "for the student without need";
}

// The first report of `phase` makes the run cancelled from then on.
struct CancelCase {
  const char* name;
  RunPhase phase;
};

class RunCancelTest : public ::testing::TestWithParam<CancelCase> {};

TEST_P(RunCancelTest, EndsCancelledAndLeavesTheFolderAsItWas) {
  const TempFolder out("run_control");
  // Earlier results are put in place first, so the comparison shows a replaced or deleted file as
  // well as a new one left behind.
  for (const char* name : {"remainder.csv", "result.csv", "eligibilities.csv"})
    write_file(out / name, std::string("earlier ") + name);
  const auto before = snapshot(out);
  bool cancelled = false;
  bursary::RunControl control;
  control.progress = [&](const bursary::RunProgress& progress) {
    // The flag is set and never cleared, so the run stays cancelled through later phases. In the
    // Writing case the run must therefore still ask after announcing that phase and before it
    // touches a result file.
    if (progress.phase == GetParam().phase) cancelled = true;
  };
  control.cancelled = [&] { return cancelled; };
  const bursary::RunResult result = bursary::run(small_inputs(out), {}, control);
  EXPECT_EQ(result.outcome, RunOutcome::cancelled);
  EXPECT_EQ(snapshot(out), before);
}

// The last argument names each case after its phase. GoogleTest requires these names to be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EachPhase, RunCancelTest,
                         ::testing::Values(CancelCase{"Reading", RunPhase::reading},
                                           CancelCase{"FeasibilityPass",
                                                      RunPhase::feasibility_pass},
                                           CancelCase{"MainPass", RunPhase::main_pass},
                                           CancelCase{"Writing", RunPhase::writing}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(RunControl, ACancelDuringAPassReachesItsSolver) {
  // Cancelled as the feasibility pass starts, the pass's solver is told to stop: the pass ends
  // without its verdict instead of being solved to the end and thrown away.
  const TempFolder in("run_control_in");
  const TempFolder out("run_control");
  // The generated inputs go into a folder of their own, so that anything found in the output
  // folder must come from the run.
  const auto files = bursary::bench::write_instance(
      bursary::bench::generate_instance(bursary::bench::instance_size("M"), 1), in.path().string());
  bool cancelled = false;
  bursary::RunControl control;
  control.progress = [&](const bursary::RunProgress& progress) {
    // Reading has to finish normally, because the flag turns only when the feasibility pass
    // reports.
    if (progress.phase == RunPhase::feasibility_pass) cancelled = true;
  };
  control.cancelled = [&] { return cancelled; };
  const bursary::RunResult result = bursary::run({.student_file_path = files.students,
                                                  .award_setting_path = files.awards,
                                                  .basic_amounts_setting_path = files.basic,
                                                  .folder_path = out.path().string()},
                                                 {}, control);
  EXPECT_EQ(result.outcome, RunOutcome::cancelled);
  // If the flag were looked at only between passes, this pass would run to its end and could
  // report an optimal status.
  EXPECT_NE(result.summary.feasibility.status, "OPTIMAL");
  EXPECT_EQ(result.summary.main.status, "") << "the main pass did not run";
  // The output folder started empty, so no earlier snapshot is needed to show that nothing was
  // written.
  EXPECT_TRUE(snapshot(out).empty());
}

}  // namespace
