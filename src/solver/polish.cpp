#include "polish.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <ClpSimplex.hpp>
#include <ClpSolve.hpp>

#include "restriction.h"

namespace bursary::detail {

void adopt(const Programme& programme, std::vector<double> values, bool snap, bool polished,
           Outcome& outcome) {
  if (snap) programme.snap_to_bounds(values);
  outcome.has_solution = true;
  outcome.solution = std::move(values);
  outcome.objective_value = programme.objective_of(outcome.solution.data());
  if (polished) polish(programme, outcome);
}

// The held integers drop out, the rest is solved with primal simplex after presolve, then, when
// tight, once more from that basis without scaling and with a tight tolerance (a cap of 3000
// then reads 3000, not 3000.0000000000005).
bool solve_continuous(const Programme& programme, std::vector<double>& values, bool tight) {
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
  Restriction continuous;
  restrict_to(whole, free, values, continuous);

  ClpSimplex& clp = *continuous.lp.getModelPtr();
  clp.setLogLevel(0);
  ClpSolve options;
  options.setSolveType(ClpSolve::usePrimal);
  options.setPresolveType(ClpSolve::presolveOn);
  clp.initialSolve(options);
  if (clp.status() != 0) return false;
  if (tight) {
    clp.scaling(0);
    clp.setPrimalTolerance(1e-10);
    clp.primal(1);  // from the basis just found
    if (clp.status() != 0) return false;
  }
  const double* x = clp.primalColumnSolution();
  for (std::size_t k = 0; k < continuous.columns.size(); ++k) values[continuous.columns[k]] = x[k];
  return true;
}

// Why: docs/model.md, "Polish". Not watched by the stop callback: a polish is short, and the
// result files need it.
void polish(const Programme& programme, Outcome& outcome) {
  bool any_free = false;
  for (int j = 0; j < programme.num_cols() && !any_free; ++j) any_free = !programme.col_integer[j];
  if (!any_free) return;
  std::vector<double> polished = outcome.solution;
  if (!solve_continuous(programme, polished, /*tight=*/true)) return;
  const double value = programme.objective_of(polished.data());
  const double current = outcome.objective_value;
  if (!(value <= current + 1e-9 * std::max(1.0, std::fabs(current)))) return;
  if (!programme.keeps_every_rule(polished)) return;
  outcome.solution = std::move(polished);
  outcome.objective_value = value;
}

}  // namespace bursary::detail
