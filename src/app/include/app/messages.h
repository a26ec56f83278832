#pragma once

// The words a front end shows for the end of a run: one table for the window and the CLI, so
// that both say exactly the same.

#include <cstddef>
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

/// The one line that the CLI and the report give for the end of a run: the box's text with the
/// detail in parentheses, except that a pass stopped with a solution in hand says so ("The
/// feasibility pass stopped after 20 s at a gap of 3.91 % with a solution not proven optimal; no
/// result written") rather than that none was found.
std::string outcome_line(const RunResult& result);

/// A pass stopped by a stop or its time limit with a solution in hand: "The feasibility pass
/// stopped after 20 s at a gap of 3.91 % with a solution not proven optimal; no result written".
std::string stopped_pass_text(const std::string& pass_name, const PassSummary& pass,
                              double time_limit_seconds);

/// How far a pass's solution is proven: "proven optimal" when the solver's status is OPTIMAL
/// and the proven gap is within the default gap of 1e-4 (or unknown), "proven within 5 %" (the
/// gap asked for) when it is OPTIMAL only within a looser one, else empty.
std::string proof_text(const std::string& solver_status, double proven_gap, double asked_gap);

/// "Three Portion Award hands out 900.00 of 700.00: its portions round up".
std::string portions_warning(const std::string& award, double handed_out, double available);

/// "The basic-amount group of data row 2 has a floor of 400.00, below its basic amount of
/// 500.00".
std::string floor_warning(std::size_t row, double floor, double basic_amount);

}  // namespace bursary
