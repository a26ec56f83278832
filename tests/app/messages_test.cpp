// The words of each way a run ends, exactly as both front ends show them.

#include "app/messages.h"

#include <gtest/gtest.h>

#include <string>

namespace bursary {
namespace {

TEST(OutcomeMessage, EachOutcomeHasItsTitleAndText) {
  struct Case {
    RunOutcome outcome;
    const char* title;
    const char* text;
  };
  const Case cases[] = {
      {RunOutcome::done, "Done", "Assignment Completed"},
      {RunOutcome::missing_file, "File not found", "File not found!"},
      {RunOutcome::missing_column, "Input Error", "Input error: 'Adjusted Excess'"},
      {RunOutcome::infeasible_baseline, "Infeasible baseline",
       "Contact developer: No feasible baseline found."},
      {RunOutcome::no_solution, "No solution found",
       "Contact developer: No optimal solution found."},
      {RunOutcome::cancelled, "Cancelled", "Run cancelled"},
  };
  for (const Case& c : cases) {
    RunResult result;
    result.outcome = c.outcome;
    result.missing_column = "Adjusted Excess";
    result.detail = "what a box cannot say";
    const OutcomeMessage message = outcome_message(result);
    EXPECT_EQ(message.title, c.title);
    EXPECT_EQ(message.text, c.text);
  }
}

// OPTIMAL counts as proven optimal only within the default gap of 1e-4 (or a closer one asked).
TEST(OutcomeMessage, AProofSaysHowFarItReaches) {
  struct Case {
    const char* status;
    double proven, asked;
    const char* proof;
  };
  const Case cases[] = {
      {"OPTIMAL", 0, 1e-4, "proven optimal"},
      {"OPTIMAL", 5e-5, 1e-4, "proven optimal"},
      {"OPTIMAL", 0.03, 0.05, "proven within 5 %"},
      {"OPTIMAL", 5e-5, 0.05, "proven optimal"},
      {"OPTIMAL", 0.004, 0.01, "proven within 1 %"},
      {"FEASIBLE", 0.03, 0.05, ""},
      {"INFEASIBLE", 0, 1e-4, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(proof_text(c.status, c.proven, c.asked), c.proof) << c.status << " " << c.proven;
}

// A pass stopped with a solution in hand says so, not that no solution was found; the box keeps
// its own text.
TEST(OutcomeMessage, AStoppedPassWithASolutionSaysSo) {
  RunResult result;
  result.outcome = RunOutcome::infeasible_baseline;
  result.summary.feasibility.has_solution = true;
  result.summary.feasibility.time_limit_reached = true;
  result.summary.feasibility.relative_gap = 0.0391;
  result.detail = stopped_pass_text("feasibility pass", result.summary.feasibility, 20);
  EXPECT_EQ(outcome_line(result),
            "The feasibility pass stopped after 20 s at a gap of 3.91 % with a solution not "
            "proven optimal; no result written");
  EXPECT_EQ(outcome_message(result).text, "Contact developer: No feasible baseline found.");
  result.summary.feasibility.has_solution = false;
  result.detail = "feasibility pass status INFEASIBLE";
  EXPECT_EQ(outcome_line(result),
            "Contact developer: No feasible baseline found. (feasibility pass status INFEASIBLE)");
}

}  // namespace
}  // namespace bursary
