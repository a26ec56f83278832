#include "polish.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <ClpSimplex.hpp>
#include <ClpSolve.hpp>

#include "cbc_backend.h"
#include "restriction.h"

namespace bursary::detail {

void adopt(const Programme& programme, std::vector<double> values, bool snap, bool polished,
           Outcome& outcome, std::unique_ptr<ContinuousPart> solved, SearchControl* control) {
  if (snap) programme.snap_to_bounds(values);
  outcome.has_solution = true;
  outcome.solution = std::move(values);
  outcome.objective_value = programme.objective_of(outcome.solution.data());
  if (polished) polish(programme, outcome, std::move(solved), control);
}

namespace {

// The integer columns' values, rounded, in column order.
std::vector<double> integers_of(const Programme& programme, const std::vector<double>& values) {
  std::vector<double> integers;
  for (int j = 0; j < programme.num_cols(); ++j)
    if (programme.col_integer[j]) integers.push_back(std::nearbyint(values[j]));
  return integers;
}

// Whether a continuous part of this many columns goes to CLP's sprint.
bool by_sprint(int columns, const SearchControl* control) {
  const int least = control != nullptr ? control->parameters().search.sprint_min_columns
                                       : SearchSettings{}.sprint_min_columns;
  return columns >= least;
}

// Standard output led to /dev/null while it lives. CLP's sprint writes lines of its own there
// with printf ("... slacks added", "row inf ..."), past its message handler; the program itself
// writes nothing there while it solves.
class QuietStandardOutput {
 public:
  QuietStandardOutput() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDOUT_FILENO);
    if (null >= 0) close(null);
  }
  ~QuietStandardOutput() {
    std::fflush(stdout);
    if (saved_ < 0) return;
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  QuietStandardOutput(const QuietStandardOutput&) = delete;
  QuietStandardOutput& operator=(const QuietStandardOutput&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace

// Why sprint on large parts: docs/model.md, "Polish".
bool solve_from_scratch(ClpSimplex& clp, bool sprint) {
  clp.setLogLevel(0);
  ClpSolve options;
  options.setSolveType(sprint ? ClpSolve::usePrimalorSprint : ClpSolve::usePrimal);
  options.setPresolveType(ClpSolve::presolveOn);
  if (sprint) {
    const QuietStandardOutput quiet;
    clp.initialSolve(options);
  } else {
    clp.initialSolve(options);
  }
  return clp.status() == 0;
}

namespace {

// Once more from the basis just found, without scaling and with a tight tolerance (a cap of 3000
// then reads 3000, not 3000.0000000000005).
bool solve_tight(ClpSimplex& clp) {
  clp.scaling(0);
  clp.setPrimalTolerance(1e-10);
  clp.primal(1);
  return clp.status() == 0;
}

void read_back(const Restriction& part, std::vector<double>& values) {
  const double* x = part.lp.getModelPtr()->primalColumnSolution();
  for (std::size_t k = 0; k < part.columns.size(); ++k) values[part.columns[k]] = x[k];
}

}  // namespace

// The held integers drop out, the rest is solved with primal simplex after presolve, then, when
// tight, once more from that basis without scaling and with a tight tolerance.
bool solve_continuous(const Programme& programme, std::vector<double>& values, bool tight,
                      std::unique_ptr<ContinuousPart>* kept, SearchControl* control) {
  if (kept != nullptr) kept->reset();
  const int num_cols = programme.num_cols();
  values.resize(num_cols, 0.0);
  std::vector<char> free(num_cols, 0);
  bool any_free = false;
  for (int j = 0; j < num_cols; ++j) {
    free[j] = programme.col_integer[j] ? 0 : 1;
    any_free = any_free || free[j];
    if (programme.col_integer[j]) values[j] = std::nearbyint(values[j]);
  }
  if (!any_free) return true;
  const CbcTerms terms = programme.cbc_terms();
  const ColumnView whole = view_of(programme, terms);
  auto part = std::make_unique<ContinuousPart>();
  restrict_to(whole, free, values, part->restriction);
  ClpSimplex& clp = *part->restriction.lp.getModelPtr();
  const bool sprint = by_sprint(clp.numberColumns(), control);
  if (control != nullptr) {
    if (control->must_end()) return false;
    watch_iterations(clp, *control, /*at_factorizations=*/sprint);
  }
  if (!solve_from_scratch(clp, sprint)) return false;
  if (tight && !solve_tight(clp)) return false;
  read_back(part->restriction, values);
  if (kept != nullptr && !tight) {
    part->integers = integers_of(programme, values);
    *kept = std::move(part);
  }
  return true;
}

// Why: docs/model.md, "Polish". Watched by the stop callback like the search's own LPs (at
// 20,000 x 500 a polish takes seconds), but not by the time limit: the search has ended, and a
// solution it has proven is polished to the end rather than thrown away at the limit.
void polish(const Programme& programme, Outcome& outcome, std::unique_ptr<ContinuousPart> solved,
            SearchControl* control) {
  bool any_free = false;
  for (int j = 0; j < programme.num_cols() && !any_free; ++j) any_free = !programme.col_integer[j];
  if (!any_free) return;
  if (control != nullptr) control->heed_stop_only();
  // A failed solve leaves the solution as it was; one the stop callback ended leaves it
  // unpolished.
  auto failed = [&] { outcome.unpolished = control != nullptr && control->must_end(); };
  if (control != nullptr && control->must_end()) return failed();
  std::vector<double> polished = outcome.solution;
  if (solved != nullptr && solved->integers == integers_of(programme, polished)) {
    // The same programme solved the same way: only the tight pass is left.
    for (int j = 0; j < programme.num_cols(); ++j)
      if (programme.col_integer[j]) polished[j] = std::nearbyint(polished[j]);
    if (!solve_tight(*solved->restriction.lp.getModelPtr())) return failed();
    read_back(solved->restriction, polished);
  } else if (!solve_continuous(programme, polished, /*tight=*/true, nullptr, control)) {
    return failed();
  }
  const double value = programme.objective_of(polished.data());
  const double current = outcome.objective_value;
  if (!(value <= current + 1e-9 * std::max(1.0, std::fabs(current)))) return;
  if (!programme.keeps_every_rule(polished)) return;
  outcome.solution = std::move(polished);
  outcome.objective_value = value;
}

}  // namespace bursary::detail
