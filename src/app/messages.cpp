/*
 * Words what a run reports to its user: a title and text for each outcome, one-line endings, the
 * proof of a pass and two warnings. The functions keep no state and take their figures as
 * arguments. The final line of a run builds on the outcome's text and adds the run's detail in
 * brackets, unless a stopped pass has already supplied a whole sentence as that detail.
 */
#include "app/messages.h"

#include <cmath>
#include <cstdio>

#include "model/money.h"
#include "solver/solve_parameters.h"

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
  // Reached only by a value outside the cases above; the message is then empty.
  return {};
}

namespace {

std::string percent_text(double fraction) {
  char buffer[32];
  // Three significant digits: a fraction of 0.02314 becomes "2.31 %".
  std::snprintf(buffer, sizeof buffer, "%.3g %%", 100 * fraction);
  return buffer;
}

}  // namespace

std::string stopped_pass_text(const std::string& pass_name, const PassSummary& pass,
                              double time_limit_seconds) {
  char seconds[32];
  // A pass ended by its limit shows the limit itself, so a limit of 5 reads "5 s" even if 5.03 s
  // were measured.
  std::snprintf(seconds, sizeof seconds, "%.3g s",
                pass.time_limit_reached ? time_limit_seconds : pass.seconds);
  std::string line = "The " + pass_name + " stopped after " + seconds;
  if (!std::isnan(pass.relative_gap)) line += " at a gap of " + percent_text(pass.relative_gap);
  return line + " with a solution not proven optimal; no result written";
}

std::string outcome_line(const RunResult& result) {
  const std::string text = outcome_message(result).text;
  const RunSummary& summary = result.summary;
  const PassSummary* pass = nullptr;
  if (result.outcome == RunOutcome::infeasible_baseline) {
    pass = &summary.feasibility;
  } else if (result.outcome == RunOutcome::no_solution) {
    pass = &summary.main;
  }
  // The same condition as in not_optimal_detail() of run.cpp; if the two differ, a full sentence
  // ends up in brackets or a bare status stands alone.
  if (pass != nullptr && pass->has_solution && (pass->time_limit_reached || pass->stopped))
    return result.detail;  // run() put the stopped pass's own line there
  return result.detail.empty() ? text : text + " (" + result.detail + ")";
}

std::string proof_text(const std::string& solver_status, double proven_gap, double asked_gap) {
  if (solver_status != "OPTIMAL") return {};
  const double default_gap = SolveParameters{}.relative_gap;
  // A NaN gap counts as proven optimal. Otherwise both gaps must exceed the default before the
  // asked one is named: 0.05 gives "proven within 5 %". summarise() compares this exact wording to
  // choose between OPTIMAL and FEASIBLE.
  if (std::isnan(proven_gap) || proven_gap <= default_gap || asked_gap <= default_gap)
    return "proven optimal";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", 100 * asked_gap);
  return std::string("proven within ") + buffer + " %";
}

std::string portions_warning(const std::string& award, double handed_out, double available) {
  return award + " hands out " + money_text(handed_out) + " of " + money_text(available) +
         ": its portions round up";
}

std::string floor_warning(std::size_t row, double floor, double basic_amount) {
  return "The basic-amount group of data row " + std::to_string(row + 1) + " has a floor of " +
         money_text(floor) + ", below its basic amount of " + money_text(basic_amount);
}

}  // namespace bursary
