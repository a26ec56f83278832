#pragma once

// The words a front end shows for the end of a run: one table for the window and the CLI, so
// that both say exactly the same.

#include <string>

#include "app/run.h"

namespace bursary {

/// A message box: its title and its text.
struct OutcomeMessage {
  std::string title;
  std::string text;
};

/// The box for the end of a run: "Done" / "Assignment Completed", "File not found" /
/// "File not found!", "Input Error" / "Input error: '<column>'", "Infeasible baseline" /
/// "Contact developer: No feasible baseline found.", "No solution found" /
/// "Contact developer: No optimal solution found." or "Cancelled" / "Run cancelled".
OutcomeMessage outcome_message(const RunResult& result);

}  // namespace bursary
