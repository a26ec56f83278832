#include "app/messages.h"

namespace bursary {

OutcomeMessage outcome_message(const RunResult& result) {
  switch (result.outcome) {
    case RunOutcome::done:
      return {"Done", "Assignment Completed"};
    case RunOutcome::missing_file:
      return {"File not found", "File not found!"};
    case RunOutcome::missing_column:
      // The title has a capital E, the text a small one.
      return {"Input Error", "Input error: '" + result.missing_column + "'"};
    case RunOutcome::infeasible_baseline:
      return {"Infeasible baseline", "Contact developer: No feasible baseline found."};
    case RunOutcome::no_solution:
      return {"No solution found", "Contact developer: No optimal solution found."};
    case RunOutcome::cancelled:
      return {"Cancelled", "Run cancelled"};
  }
  return {};
}

}  // namespace bursary
