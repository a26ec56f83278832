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

}  // namespace
}  // namespace bursary
