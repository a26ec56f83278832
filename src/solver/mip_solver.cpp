/*
 * Builds up a mixed-integer programme through variable, row and objective handles, passes it to
 * one of two searches, or decides it directly when it has no variables, and keeps the answer for
 * the same handles to read. A variable or row handle holds just its solver and a position, which
 * indexes the arrays of the programme in Impl. Building calls append there and mark the merged
 * matrix as out of date; Solve merges it again before searching. Solve also discards the previous
 * outcome and statistics first, so values, bounds and statistics describe the latest call alone.
 */
#include "solver/mip_solver.h"

#include <cassert>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include "base/errors.h"
#include "cbc_backend.h"
#include "mps_export.h"
#include "programme.h"
#include "relaxation_first.h"
#include "search_control.h"

namespace bursary {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

}  // namespace

struct MPSolver::Impl {
  explicit Impl(MPObjective objective_of_solver) : objective(objective_of_solver) {}

  detail::Programme programme;
  // Callers hold raw pointers to these elements. A deque keeps them valid as more are appended at
  // the end; a vector would move its elements when it grows.
  std::deque<MPVariable> variables;
  std::deque<MPConstraint> constraints;
  MPObjective objective;
  // The hint and the three callbacks below stay set from one Solve to the next until their setters
  // replace them.
  std::vector<double> hint;
  CutSeparator separator;
  SolutionProposer proposer;
  NetworkRelaxation network;

  // What the last Solve found and did.
  detail::Outcome outcome;
  SolveStats stats;
  double seconds = 0;

  ResultStatus solve_without_variables();
};

// CBC is not built for a programme without columns: every row is then an empty sum, 0.
MPSolver::ResultStatus MPSolver::Impl::solve_without_variables() {
  stats.ended_by = "no variables";
  const detail::Programme& p = programme;
  for (int r = 0; r < p.num_rows(); ++r) {
    // A row [-2, 3] admits the empty sum 0, while [1, 5] does not, and one such row settles the
    // matter.
    if (!(p.row_lb[r] <= 0 && 0 <= p.row_ub[r])) {
      // With no solution the proven bound is the worst value for the direction: plus infinity when
      // minimising, minus infinity when maximising. The objective value stays NaN.
      outcome.best_bound = p.maximize ? -kInfinity : kInfinity;
      return INFEASIBLE;
    }
  }
  // The solution vector is left as it is, since there is no variable to read from it.
  outcome.has_solution = true;
  outcome.objective_value = p.offset;
  outcome.best_bound = p.offset;
  outcome.lp_bound = p.offset;
  return OPTIMAL;
}

// ---- MPVariable -------------------------------------------------------------------------

double MPVariable::solution_value() const {
  const MPSolver::Impl& impl = *solver_->impl_;
  // Tested before the vector is indexed, so a variable can be read before any Solve or after one
  // that found nothing.
  if (!impl.outcome.has_solution) return 0.0;
  // CBC accepts a value a little outside a bound (within its tolerance); reported is the value
  // within the bounds, so that no amount is ever below 0 or above its cap.
  const double value = impl.outcome.solution[index_];
  const double lb = impl.programme.col_lb[index_], ub = impl.programme.col_ub[index_];
  if (value == 0) return 0.0;  // a zero amount is written 0.0, never -0.0
  // With bounds [0, 10], -1e-9 is reported as 0 and 10.0000001 as 10; a value inside the bounds
  // passes through unchanged.
  return value < lb ? lb : value > ub ? ub : value;
}

std::string MPVariable::name() const { return solver_->impl_->programme.col_names.at(index_); }
double MPVariable::lb() const { return solver_->impl_->programme.col_lb[index_]; }
double MPVariable::ub() const { return solver_->impl_->programme.col_ub[index_]; }
bool MPVariable::integer() const { return solver_->impl_->programme.col_integer[index_] != 0; }

// ---- MPConstraint -----------------------------------------------------------------------

void MPConstraint::SetCoefficient(const MPVariable* variable, double coefficient) {
  // Only the index goes into the programme, so a variable of another solver would silently address
  // an unrelated column. This check vanishes in builds that define NDEBUG.
  assert(variable != nullptr && variable->solver_ == solver_);
  detail::Programme& p = solver_->impl_->programme;
  // Checked before anything is stored, so a caller that catches the error still has the programme
  // as it was.
  if (!std::isfinite(coefficient)) {
    const std::string row_name = p.row_names.at(index_);
    throw SolverError("Coefficient " + number_text(coefficient) + " of variable \"" +
                      variable->name() + "\" in row " +
                      (row_name.empty() ? std::to_string(index_) : "\"" + row_name + "\"") +
                      " is not a finite number");
  }
  // Nothing is looked up or replaced in the merged matrix here: the setting goes into the entries,
  // and clearing the flag marks that matrix as out of date.
  p.entries.add(index_, variable->index(), coefficient);
  p.matrix_current = false;
}

double MPConstraint::GetCoefficient(const MPVariable* variable) const {
  return solver_->impl_->programme.coefficient(index_, variable->index());
}

std::string MPConstraint::name() const { return solver_->impl_->programme.row_names.at(index_); }
double MPConstraint::lb() const { return solver_->impl_->programme.row_lb[index_]; }
double MPConstraint::ub() const { return solver_->impl_->programme.row_ub[index_]; }

// ---- MPObjective ------------------------------------------------------------------------

void MPObjective::SetCoefficient(const MPVariable* variable, double coefficient) {
  assert(variable != nullptr && variable->solver_ == solver_);
  if (!std::isfinite(coefficient)) {
    throw SolverError("Objective coefficient " + number_text(coefficient) + " of variable \"" +
                      variable->name() + "\" is not a finite number");
  }
  // Costs are kept apart from the matrix, so changing one does not call for a new merge. A later
  // call overwrites the earlier value directly.
  solver_->impl_->programme.col_cost[variable->index()] = coefficient;
}

double MPObjective::GetCoefficient(const MPVariable* variable) const {
  return solver_->impl_->programme.col_cost[variable->index()];
}

void MPObjective::SetOffset(double value) { solver_->impl_->programme.offset = value; }
double MPObjective::offset() const { return solver_->impl_->programme.offset; }

// Only the direction flag changes. The stored costs and offset keep the caller's signs, so the
// direction may be set before or after the coefficients.
void MPObjective::SetMinimization() { solver_->impl_->programme.maximize = false; }
void MPObjective::SetMaximization() { solver_->impl_->programme.maximize = true; }
bool MPObjective::minimization() const { return !solver_->impl_->programme.maximize; }
double MPObjective::Value() const { return solver_->impl_->outcome.objective_value; }
double MPObjective::BestBound() const { return solver_->impl_->outcome.best_bound; }

// ---- MPSolver ---------------------------------------------------------------------------

MPSolver::MPSolver() : impl_(std::make_unique<Impl>(MPObjective(this))) {
  // Until a Solve writes results, the objective value and both bounds must read as unknown; a 0
  // would look like a real answer.
  impl_->outcome.objective_value = kNaN;
  impl_->outcome.best_bound = kNaN;
  impl_->outcome.lp_bound = kNaN;
}
// Defined here, where Impl is a complete type; the unique_ptr could not delete it from the header,
// which only declares it.
MPSolver::~MPSolver() = default;

std::unique_ptr<MPSolver> MPSolver::CreateSolver(const std::string& solver_id) {
  if (solver_id != "CBC" && solver_id != "CBC_MIXED_INTEGER_PROGRAMMING") return nullptr;
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<MPSolver>(new MPSolver());
}

double MPSolver::infinity() { return kInfinity; }

MPVariable* MPSolver::make_variable(double lb, double ub, bool integer, const std::string& name) {
  // Rejected before the first append: a throw between the appends would leave the column arrays
  // with different lengths. Infinite bounds pass, since they mean no bound.
  if (std::isnan(lb) || std::isnan(ub)) {
    throw SolverError("Bounds [" + number_text(lb) + ", " + number_text(ub) + "] of variable \"" +
                      name + "\" are not numbers");
  }
  Impl& impl = *impl_;
  detail::Programme& p = impl.programme;
  // The size before the append is the new position, so the third variable gets index 2. The
  // variables and the five column arrays must grow together, or later indices would point at the
  // wrong column.
  const int index = static_cast<int>(impl.variables.size());
  impl.variables.push_back(MPVariable(this, index));
  p.col_lb.push_back(lb);
  p.col_ub.push_back(ub);
  p.col_cost.push_back(0.0);
  p.col_integer.push_back(integer ? 1 : 0);
  p.col_names.add(name);
  p.matrix_current = false;
  return &impl.variables.back();
}

MPVariable* MPSolver::MakeBoolVar(const std::string& name) {
  return make_variable(0.0, 1.0, true, name);
}

MPVariable* MPSolver::MakeNumVar(double lb, double ub, const std::string& name) {
  return make_variable(lb, ub, false, name);
}

MPVariable* MPSolver::MakeIntVar(double lb, double ub, const std::string& name) {
  return make_variable(lb, ub, true, name);
}

MPConstraint* MPSolver::MakeRowConstraint(double lb, double ub, const std::string& name) {
  Impl& impl = *impl_;
  detail::Programme& p = impl.programme;
  // Taken before the bounds are checked so that the error can identify a row without a name by its
  // position.
  const int index = static_cast<int>(impl.constraints.size());
  if (std::isnan(lb) || std::isnan(ub)) {
    throw SolverError("Bounds [" + number_text(lb) + ", " + number_text(ub) + "] of row " +
                      (name.empty() ? std::to_string(index) : "\"" + name + "\"") +
                      " are not numbers");
  }
  impl.constraints.push_back(MPConstraint(this, index));
  p.row_lb.push_back(lb);
  p.row_ub.push_back(ub);
  p.row_names.add(name);
  // A row without coefficients still changes the matrix's shape, so the merged form is out of date
  // even before SetCoefficient is called.
  p.matrix_current = false;
  return &impl.constraints.back();
}

MPObjective* MPSolver::MutableObjective() { return &impl_->objective; }
const MPObjective& MPSolver::Objective() const { return impl_->objective; }

void MPSolver::SetHint(std::vector<double> values) { impl_->hint = std::move(values); }
void MPSolver::SetCutSeparator(CutSeparator separator) { impl_->separator = std::move(separator); }
void MPSolver::SetSolutionProposer(SolutionProposer proposer) {
  impl_->proposer = std::move(proposer);
}

void MPSolver::SetNetworkRelaxation(NetworkRelaxation relaxation) {
  impl_->network = std::move(relaxation);
}

MPSolver::ResultStatus MPSolver::Solve(const SolveParameters& parameters) {
  Impl& impl = *impl_;
  // The kept root basis lives inside the outcome, so it is taken out before the reset on the next
  // line would drop it. It goes back only when the parameters ask for it; otherwise this Solve
  // starts without one and the old basis is lost to later ones too.
  std::shared_ptr<const CoinWarmStartBasis> kept = std::move(impl.outcome.root_basis);
  impl.outcome = detail::Outcome{};
  if (parameters.from_kept_basis) impl.outcome.root_basis = std::move(kept);
  impl.outcome.objective_value = kNaN;
  impl.outcome.best_bound = kNaN;
  impl.outcome.lp_bound = kNaN;
  // Cleared before the matrix is timed and before the control is given the statistics, because
  // both add to them; a later reset would erase their entries.
  impl.stats = SolveStats{};
  const auto matrix_start = std::chrono::steady_clock::now();
  impl.programme.build_matrix();
  impl.stats.outside_seconds.emplace_back(
      "matrix",
      std::chrono::duration<double>(std::chrono::steady_clock::now() - matrix_start).count());
  detail::SearchControl control(parameters, impl.programme, impl.stats);
  ResultStatus status;
  // This test comes first, so a programme without variables never reaches either search, whatever
  // the strategy.
  if (impl.variables.empty()) {
    status = impl.solve_without_variables();
  } else if (parameters.strategy == SearchStrategy::relaxation_first) {
    status = detail::solve_relaxation_first(impl.programme, impl.hint, impl.separator,
                                            impl.proposer, impl.network, control, impl.outcome);
  } else {
    // The separator, proposer and network relaxation are not passed on here: under the default
    // strategy they have no effect.
    status = detail::solve_with_cbc(impl.programme, impl.hint, control, impl.outcome);
  }
  control.end_stage();
  // A proven solution whose polish was cut short is not one the result files may hold: its
  // continuous values are those of the relaxation the search ended on.
  if (status == OPTIMAL && impl.outcome.unpolished) {
    // The solution and its bound stay in place, so the gap computed below can lie within the
    // requested one although the status is only FEASIBLE.
    status = FEASIBLE;
    impl.stats.ended_by = control.end_reason();
  }
  assert(!impl.stats.ended_by.empty());
  // Without a solution the gap keeps the NaN it was reset to.
  if (impl.outcome.has_solution)
    impl.stats.relative_gap =
        detail::relative_gap(impl.outcome.objective_value, impl.outcome.best_bound);
  impl.seconds = control.seconds();
  if (parameters.progress) {
    // The final report leaves the objective or bound at its NaN default when there is none. An
    // infeasible programme without variables still reports its infinite bound.
    SolveProgress done{"done", impl.seconds};
    if (impl.outcome.has_solution) done.objective = impl.outcome.objective_value;
    if (!std::isnan(impl.outcome.best_bound)) done.bound = impl.outcome.best_bound;
    parameters.progress(done);
  }
  return status;
}

const SolveStats& MPSolver::stats() const { return impl_->stats; }

int MPSolver::NumVariables() const { return static_cast<int>(impl_->variables.size()); }
int MPSolver::NumConstraints() const { return static_cast<int>(impl_->constraints.size()); }

std::size_t MPSolver::NumNonZeros() const {
  // Merging first makes repeated settings of one coefficient count once. It also means this query
  // can do real work after the programme has changed.
  impl_->programme.build_matrix();
  return impl_->programme.matrix_value.size();
}

double MPSolver::wall_time() const { return impl_->seconds; }
double MPSolver::lp_relaxation_bound() const { return impl_->outcome.lp_bound; }
const std::deque<MPVariable>& MPSolver::variables() const { return impl_->variables; }
const std::deque<MPConstraint>& MPSolver::constraints() const { return impl_->constraints; }

const char* status_name(MPSolver::ResultStatus status) {
  // There is no default case, so a compiler can warn when a new status is not handled; the return
  // after the switch covers a value outside the enumeration.
  switch (status) {
    case MPSolver::OPTIMAL:
      return "OPTIMAL";
    case MPSolver::FEASIBLE:
      return "FEASIBLE";
    case MPSolver::INFEASIBLE:
      return "INFEASIBLE";
    case MPSolver::UNBOUNDED:
      return "UNBOUNDED";
    case MPSolver::ABNORMAL:
      return "ABNORMAL";
    case MPSolver::MODEL_INVALID:
      return "MODEL_INVALID";
    case MPSolver::NOT_SOLVED:
      return "NOT_SOLVED";
  }
  return "UNKNOWN";
}

void MPSolver::WriteModel(const std::string& path) {
  detail::Programme& p = impl_->programme;
  // The export can be called before any Solve, so it cannot rely on the matrix having been merged.
  p.build_matrix();
  // The file holds a minimisation either way: maximise 3x + 5 is written as minimise -3x - 5, so
  // its optimum has the opposite sign to the one Value reports.
  const detail::CbcTerms terms = p.cbc_terms();  // minimised, CBC's infinities
  std::vector<std::string> names;
  for (std::size_t j = 0; j < p.col_lb.size(); ++j) names.push_back(p.col_names.at(j));
  // A maximisation goes to CBC as the minimisation of its negation, constant term included.
  detail::write_mps(detail::view_of(p, terms), names, p.maximize ? -p.offset : p.offset, path);
}

}  // namespace bursary
