// The texts the window shows for a run: the progress line and the informative texts of its boxes.

#include "gui/run_texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "base/errors.h"

namespace {

using bursary::RunPhase;

// Marks a figure the solver does not have yet. A row that uses it expects a line without that
// figure, not one that prints "nan". NaN is unequal even to itself, so it can be found only with a
// test such as std::isnan, never with ==.
constexpr double none = std::numeric_limits<double>::quiet_NaN();

// One row of the table below: phase, stage, objective and bound are copied into a RunProgress,
// seconds and cancelling are passed beside it, and text is the whole line expected in return.
struct ProgressCase {
  RunPhase phase;
  const char* stage;
  double objective;
  double bound;
  // Shown with one decimal, halves rounded up: 1.25 must read 1.3, where printf's usual rounding
  // of that exact half would give 1.2.
  double seconds;
  bool cancelling;
  const char* text;
};

TEST(ProgressText, NamesThePassTheTimeAndTheFiguresTheSolverHas) {
  // The gap appears only where both figures are known, and is their distance divided by the best
  // solution: 200 and 100 give 100 / 200 = 50.00%, not the 100% that dividing by the bound would
  // give. Objective 0 with bound 0 must read 0.00% and not come out as a division by zero.
  const ProgressCase cases[] = {
      {RunPhase::reading, "", none, none, 0.04, false, "Reading the input files, 0.0 s"},
      {RunPhase::feasibility_pass, "", none, none, 1.25, false, "Feasibility pass (1 of 2), 1.3 s"},
      {RunPhase::feasibility_pass, "root LP", none, none, 2, false,
       "Feasibility pass (1 of 2), 2.0 s: root LP"},
      {RunPhase::feasibility_pass, "root LP", none, 950.5, 2, false,
       "Feasibility pass (1 of 2), 2.0 s: root LP; bound 950.50"},
      {RunPhase::main_pass, "nearby search", 1000, none, 75.5, false,
       "Main pass (2 of 2), 75.5 s: nearby search; best solution 1,000.00"},
      {RunPhase::main_pass, "branch and cut", 1234567.891, 1234000, 3661, false,
       "Main pass (2 of 2), 3,661.0 s: branch and cut; best solution 1,234,567.89, bound "
       "1,234,000.00, gap 0.05%"},
      {RunPhase::main_pass, "branch and cut", 0, 0, 1, false,
       "Main pass (2 of 2), 1.0 s: branch and cut; best solution 0.00, bound 0.00, gap 0.00%"},
      // Solver figures outside a pass are none of the line's business.
      {RunPhase::writing, "done", 10, 10, 9.99, false, "Writing the result files, 10.0 s"},
      {RunPhase::main_pass, "branch and cut", 200, 100, 12, true,
       "Cancelling: Main pass (2 of 2), 12.0 s: branch and cut; best solution 200.00, bound "
       "100.00, gap 50.00%"},
  };
  for (const ProgressCase& c : cases) {
    // Made anew for each row, so no figure leaks from one row into the next and waiting_for keeps
    // its default.
    bursary::RunProgress progress;
    progress.phase = c.phase;
    progress.solve.stage = c.stage;
    progress.solve.objective = c.objective;
    progress.solve.bound = c.bound;
    // EXPECT rather than ASSERT, so that one wrong line does not hide the rows after it.
    EXPECT_EQ(bursary::progress_text(progress, c.seconds, c.cancelling).toStdString(), c.text);
  }
}

// The folder a run waits for is quoted escaped, so that a control character cannot act on the
// terminal or break the line.
TEST(ProgressText, SaysWhichFolderTheRunWaitsFor) {
  bursary::RunProgress progress;
  progress.waiting_for = "/srv/out\x1b[31m\nx";
  // The wait takes the place of the phase's name in the line. The escape byte comes out as the
  // four characters \x1b and the newline as \n, while the printable "[31m" between them stays as
  // it is.
  EXPECT_EQ(bursary::progress_text(progress, 3.25, false).toStdString(),
            "Waiting for another run into \"/srv/out\\x1b[31m\\nx\" to finish, 3.3 s");
  EXPECT_EQ(bursary::progress_text(progress, 3.25, true).toStdString(),
            "Cancelling: Waiting for another run into \"/srv/out\\x1b[31m\\nx\" to finish, 3.3 s");
}

// Sets only the outcome; each test fills in just the fields that the text for that outcome draws
// on.
bursary::RunResult result_of(bursary::RunOutcome outcome) {
  bursary::RunResult result;
  result.outcome = outcome;
  return result;
}

TEST(InformativeText, SaysWhichFileWhereTheFilesWentAndWhatThePassEndedWith) {
  bursary::RunResult missing_file = result_of(bursary::RunOutcome::missing_file);
  missing_file.input_file = "basic amount policy file";
  missing_file.input_path = "/data/basic.csv";
  bursary::RunResult missing_column = result_of(bursary::RunOutcome::missing_column);
  missing_column.input_file = "award policy file";
  missing_column.input_path = "/data/awards.csv";
  bursary::RunResult infeasible = result_of(bursary::RunOutcome::infeasible_baseline);
  // The status goes into the summary of the pass that ended the run, here feasibility and below
  // main. The other pass keeps its default, so a text that read the wrong one would fail.
  infeasible.summary.feasibility.status = "INFEASIBLE";
  bursary::RunResult no_solution = result_of(bursary::RunOutcome::no_solution);
  no_solution.summary.main.status = "FEASIBLE";
  bursary::RunResult one = result_of(bursary::RunOutcome::done);
  // One student and one award call for the singular, while the count of 0 below target takes the
  // plural.
  one.summary.students = 1;
  one.summary.awards = 1;
  one.summary.handed_out = 0.5;
  one.summary.below_target = 0;
  bursary::RunResult many = result_of(bursary::RunOutcome::done);
  many.summary.students = 10000;
  many.summary.awards = 100;
  many.summary.handed_out = 2500000;
  many.summary.below_target = 1234;
  const struct {
    // A reference also works for the row built from result_of(cancelled): brace initialisation of
    // an aggregate extends the temporary's life to that of the array. A constructor taking the
    // reference would leave it dangling.
    const bursary::RunResult& result;
    std::string text;
  } cases[] = {
      {missing_file, "The basic amount policy file was not found:\n/data/basic.csv"},
      {missing_column, "The column is missing from the award policy file:\n/data/awards.csv"},
      {infeasible, "The feasibility pass ended with the solver status INFEASIBLE."},
      {no_solution, "The main pass ended with the solver status FEASIBLE."},
      {result_of(bursary::RunOutcome::cancelled),
       "Nothing was written; the output folder is as it was:\n/out"},
      {one,
       "Written into /out:\nresult.csv, remainder.csv and eligibilities.csv\n\n1 student, 1 award, "
       "0.50 handed out, 0 students below their target"},
      {many,
       "Written into /out:\nresult.csv, remainder.csv and eligibilities.csv\n\n10,000 students, "
       "100 awards, 2,500,000.00 handed out, 1,234 students below their target"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bursary::informative_text(c.result, "/out").toStdString(), c.text);
}

TEST(FailureTexts, TheLineNamesKindMessageAndPlaceAndInputFailuresSayWhatToDo) {
  bursary::ExpressionError expression("Unknown column 'GPA'");
  // Context is kept apart from the message, and failure_line puts it in parentheses at the end.
  // The WriteError below has none and so gets no parentheses.
  expression.add_context("award policy file awards.csv, data row 2");
  const bursary::WriteError write("Cannot replace \"/out/result.csv\": it is a folder");
  // Only the type decides the prefix: an exception from outside the program's own kinds is named
  // plain "error", whatever its message says.
  const std::runtime_error other("bad_alloc");
  EXPECT_EQ(bursary::failure_line(expression),
            "ExpressionError: Unknown column 'GPA' (award policy file awards.csv, data row 2)");
  EXPECT_EQ(bursary::failure_informative_text(expression).toStdString(),
            "Nothing was written. Mend the input file it names and press Assign again.");
  EXPECT_EQ(bursary::failure_line(write),
            "WriteError: Cannot replace \"/out/result.csv\": it is a folder");
  // Advice to mend an input file would mislead when the writing failed, so the text stays empty.
  EXPECT_EQ(bursary::failure_informative_text(write).toStdString(), "");
  EXPECT_EQ(bursary::failure_line(other), "error: bad_alloc");
}

}  // namespace
