/*
 * Keeps a linear or mixed-integer programme in growing arrays and has CBC solve it. The variable,
 * row and objective objects act as handles: they hold an index or just the solver, and read and
 * write the arrays of the shared Impl. Coefficients pile up as triplets, which are turned into a
 * column-ordered matrix when a solve or a count of non-zeros asks for it. Solve clears the
 * previous outcome, picks the path with or without CBC, and leaves values, bounds and time in
 * Impl, where the accessors read them. Results therefore describe the last Solve and not later
 * edits of the model.
 */
#include "mip_solver.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include <CbcModel.hpp>
#include <CbcSolver.hpp>
#include <CoinError.hpp>
#include <CoinFinite.hpp>
#include <CoinPackedMatrix.hpp>
#include <OsiClpSolverInterface.hpp>

#include "errors.h"

namespace bursary {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Gives the shortest text that reads back as the same double, so 0.1 prints as "0.1". Such text
// takes at most 24 characters, so the 32-byte buffer cannot run out and the error code of to_chars
// needs no test.
std::string number_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// CBC marks an infinite bound by its own largest value.
double to_cbc(double bound) {
  // Only exact infinities are translated; a finite bound, however large, goes through as it is.
  if (bound == kInfinity) return COIN_DBL_MAX;
  if (bound == -kInfinity) return -COIN_DBL_MAX;
  return bound;
}

// CBC reports "no value" as +-COIN_DBL_MAX or values near it; they read back as infinities.
double from_cbc(double value) {
  // The threshold lies well below COIN_DBL_MAX, about 1.8e308, so a marker that has been through
  // some arithmetic is still recognised. A NaN fails both comparisons and is returned unchanged.
  if (value >= 1e300) return kInfinity;
  if (value <= -1e300) return -kInfinity;
  return value;
}

// Names of all variables (or all rows) in one growing buffer, without one heap block per name.
class NameStore {
 public:
  // Names are addressed by the order in which they were added, so this must be called exactly once
  // per column or row, even for an empty name.
  void add(const std::string& name) {
    text_ += name;
    ends_.push_back(text_.size());
  }
  // A name runs from the end of the one before it to its own end. After adding "ab", "" and "cde"
  // the ends are 2, 2 and 5, so at(1) is empty and at(2) is the three characters from offset 2.
  // The position must be that of an added name; it is not checked.
  std::string at(std::size_t position) const {
    const std::size_t begin = position == 0 ? 0 : ends_[position - 1];
    return text_.substr(begin, ends_[position] - begin);
  }

 private:
  std::string text_;
  std::vector<std::size_t> ends_;
};

}  // namespace

// The state behind all handles. The col_ arrays run parallel to `variables` and the row_ arrays to
// `constraints`, so an index taken at creation is valid in each of them; entries are added at the
// end and never removed.
struct MPSolver::Impl {
  explicit Impl(MPObjective objective_of_solver) : objective(objective_of_solver) {}

  // Columns.
  std::deque<MPVariable> variables;
  // Bounds are stored with ordinary infinities and costs in the caller's own sense; the
  // translation for CBC happens on copies during a solve.
  std::vector<double> col_lb, col_ub, col_cost;
  std::vector<char> col_integer;
  NameStore col_names;

  // Rows and their coefficients as (row, column, value) triplets in the order they were set.
  std::deque<MPConstraint> constraints;
  std::vector<double> row_lb, row_ub;
  NameStore row_names;
  // One (row, column) pair may occur several times here; the last occurrence counts.
  std::vector<int> entry_row, entry_col;
  std::vector<double> entry_value;

  // A handle only: the costs are in col_cost and the direction is in `maximize`.
  MPObjective objective;
  bool maximize = false;
  // Start values by column index. It may be shorter than the list of columns, a NaN leaves its
  // column without a start value, and it stays in place for later solves until it is replaced.
  std::vector<double> hint;

  // The column-ordered matrix built from the triplets; rebuilt after any change.
  bool matrix_current = false;
  // Column j occupies the positions matrix_start[j] up to, but not including, matrix_start[j + 1]
  // of the two arrays below, so there is one more start than there are columns.
  std::vector<CoinBigIndex> matrix_start;
  std::vector<int> matrix_row;
  std::vector<double> matrix_value;

  // Outcome of the last Solve.
  bool has_solution = false;
  std::vector<double> solution;
  double objective_value = kNaN;
  double best_bound = kNaN;
  double lp_bound = kNaN;
  double seconds = 0;

  void build_matrix();
  ResultStatus solve_without_variables();
  ResultStatus solve_with_cbc();
  void polish_continuous(OsiClpSolverInterface& lp, const std::vector<int>& integers,
                         std::vector<double>& solution);
  double objective_of(const double* values) const;
};

// Sorts the triplets by column, keeps the last value set for each (row, column) pair and drops
// zeros; linear in the number of triplets apart from columns whose rows came out of order.
void MPSolver::Impl::build_matrix() {
  if (matrix_current) return;
  const std::size_t num_cols = col_lb.size();
  const std::size_t num_entries = entry_value.size();

  // A counting sort of the triplets by column. For entry_col {1, 0, 1} and two columns the counts
  // {0, 1, 2} sum up to the starts {0, 1, 3}, and `order` becomes {1, 0, 2}. Triplets of one
  // column keep the order in which they were set, which the replacement rule below depends on.
  std::vector<CoinBigIndex> start(num_cols + 1, 0);
  for (int col : entry_col) ++start[col + 1];
  for (std::size_t j = 0; j < num_cols; ++j) start[j + 1] += start[j];
  std::vector<CoinBigIndex> fill(start.begin(), start.end() - 1);
  std::vector<int> order(num_entries);
  for (std::size_t k = 0; k < num_entries; ++k) order[fill[entry_col[k]]++] = static_cast<int>(k);

  matrix_start.assign(num_cols + 1, 0);
  matrix_row.clear();
  matrix_value.clear();
  matrix_row.reserve(num_entries);
  matrix_value.reserve(num_entries);
  // slot_of[row] is the output position of the row in the current column, valid while
  // column_of[row] names that column.
  std::vector<int> column_of(row_lb.size(), -1);
  std::vector<CoinBigIndex> slot_of(row_lb.size(), 0);
  for (std::size_t j = 0; j < num_cols; ++j) {
    const CoinBigIndex column_begin = static_cast<CoinBigIndex>(matrix_row.size());
    bool sorted = true;
    for (CoinBigIndex p = start[j]; p < start[j + 1]; ++p) {
      const int k = order[p];
      const int row = entry_row[k];
      // The column number serves as a stamp, so the row arrays need no clearing between columns
      // and the work stays linear.
      if (column_of[row] == static_cast<int>(j)) {
        matrix_value[slot_of[row]] = entry_value[k];  // a later setting replaces an earlier one
        continue;
      }
      // The size test keeps the comparison inside this column; without it the last row of the
      // previous column would be compared.
      if (matrix_row.size() > static_cast<std::size_t>(column_begin) && matrix_row.back() > row) {
        sorted = false;
      }
      column_of[row] = static_cast<int>(j);
      slot_of[row] = static_cast<CoinBigIndex>(matrix_row.size());
      matrix_row.push_back(row);
      matrix_value.push_back(entry_value[k]);
    }
    // A coefficient set to 0 is no entry.
    CoinBigIndex kept = column_begin;
    // Zeros are removed only after the whole column is gathered, because slot_of points at
    // positions that must not move before then. It also lets a later 0 erase an earlier 5, and a
    // later 5 revive a 0. `kept` never passes p, so no unread entry is overwritten.
    for (CoinBigIndex p = column_begin; p < static_cast<CoinBigIndex>(matrix_row.size()); ++p) {
      if (matrix_value[p] != 0) {
        matrix_row[kept] = matrix_row[p];
        matrix_value[kept] = matrix_value[p];
        ++kept;
      }
    }
    matrix_row.resize(kept);
    matrix_value.resize(kept);
    if (!sorted) {
      std::vector<std::pair<int, double>> column;
      for (CoinBigIndex p = column_begin; p < kept; ++p) {
        column.emplace_back(matrix_row[p], matrix_value[p]);
      }
      // Each row occurs once in the column by now, so the order is decided by the row alone.
      std::sort(column.begin(), column.end());
      for (std::size_t q = 0; q < column.size(); ++q) {
        matrix_row[column_begin + q] = column[q].first;
        matrix_value[column_begin + q] = column[q].second;
      }
    }
    matrix_start[j + 1] = kept;
  }
  matrix_current = true;
}

// Uses the caller's costs, not the negated ones given to CBC, so the result needs no change of
// sign. `values` must hold one number for each column.
double MPSolver::Impl::objective_of(const double* values) const {
  double sum = 0;
  for (std::size_t j = 0; j < col_cost.size(); ++j) sum += col_cost[j] * values[j];
  return sum;
}

// CBC is not built for a programme without columns: every row is then an empty sum, 0.
MPSolver::ResultStatus MPSolver::Impl::solve_without_variables() {
  for (std::size_t r = 0; r < row_lb.size(); ++r) {
    // A row accepts the empty sum only if 0 lies within its bounds: [-5, 3] passes, [1, inf]
    // fails.
    if (!(row_lb[r] <= 0 && 0 <= row_ub[r])) {
      best_bound = maximize ? -kInfinity : kInfinity;
      return INFEASIBLE;
    }
  }
  // `solution` stays empty here, as there is no column that could ask for a value.
  has_solution = true;
  objective_value = 0;
  best_bound = 0;
  lp_bound = 0;
  return OPTIMAL;
}

// Re-solves the continuous part with every integer column fixed at its value, without presolve
// or scaling, so that an amount at a bound comes back as exactly that bound rather than as CBC's
// postsolved approximation of it (3000.0000000000005 for a cap of 3000). The re-solve is kept
// only when it is optimal and no worse than the solution it replaces.
void MPSolver::Impl::polish_continuous(OsiClpSolverInterface& lp, const std::vector<int>& integers,
                                       std::vector<double>& solution) {
  const int num_cols = lp.getNumCols();
  // With every column an integer there is no continuous amount left to settle.
  if (static_cast<int>(integers.size()) == num_cols) return;
  // Equal lower and upper bounds turn each integer column into a constant. The values must already
  // be rounded, or a fraction within CBC's tolerance would be fixed in place.
  for (const int j : integers) lp.setColBounds(j, solution[j], solution[j]);
  lp.setHintParam(OsiDoPresolveInInitial, false, OsiHintDo);
  lp.setHintParam(OsiDoScale, false, OsiHintDo);
  lp.getModelPtr()->scaling(0);
  lp.getModelPtr()->setLogLevel(0);
  lp.setColSolution(solution.data());
  lp.initialSolve();
  // Without a proven optimum the solution and objective passed in stay as they were.
  if (!lp.isProvenOptimal()) return;
  std::vector<double> polished(lp.getColSolution(), lp.getColSolution() + num_cols);
  // The integers are copied back so that the solver's own tolerance on bounds cannot bring a
  // fraction back in.
  for (const int j : integers) polished[j] = solution[j];
  const double value = objective_of(polished.data());
  if (!(value <= objective_value + 1e-9 * std::max(1.0, std::fabs(objective_value)))) return;
  solution = std::move(polished);
  objective_value = value;
}

// Translates the arrays to CBC's conventions, runs it, and translates the outcome back. Needs at
// least one column; Solve sends an empty programme elsewhere and has reset the outcome fields
// beforehand, so an early return leaves no old results behind.
MPSolver::ResultStatus MPSolver::Impl::solve_with_cbc() {
  build_matrix();
  const int num_cols = static_cast<int>(col_lb.size());
  const int num_rows = static_cast<int>(row_lb.size());

  // CBC minimises; a maximisation is handed over as the minimisation of the negated costs.
  std::vector<double> lower(num_cols), upper(num_cols), cost(num_cols);
  for (int j = 0; j < num_cols; ++j) {
    lower[j] = to_cbc(col_lb[j]);
    upper[j] = to_cbc(col_ub[j]);
    // Maximising 3x becomes minimising -3x; a bound of -12 from CBC is then turned back into 12 by
    // `sense` below.
    cost[j] = maximize ? -col_cost[j] : col_cost[j];
  }
  std::vector<double> row_lower(num_rows), row_upper(num_rows);
  for (int r = 0; r < num_rows; ++r) {
    row_lower[r] = to_cbc(row_lb[r]);
    row_upper[r] = to_cbc(row_ub[r]);
  }
  std::vector<int> lengths(num_cols);
  // The columns lie back to back without gaps, so each length is the difference of two
  // neighbouring starts.
  for (int j = 0; j < num_cols; ++j) lengths[j] = matrix_start[j + 1] - matrix_start[j];
  const CoinPackedMatrix matrix(true, num_rows, num_cols, matrix_start[num_cols],
                                matrix_value.data(), matrix_row.data(), matrix_start.data(),
                                lengths.data());

  // The model works on its own clone of this interface, so `lp` keeps the original bounds and rows
  // for polish_continuous after the search.
  OsiClpSolverInterface lp;
  lp.messageHandler()->setLogLevel(0);
  lp.loadProblem(matrix, lower.data(), upper.data(), cost.data(), row_lower.data(),
                 row_upper.data());
  std::vector<int> integers;
  for (int j = 0; j < num_cols; ++j) {
    if (col_integer[j]) integers.push_back(j);
  }
  if (!integers.empty()) lp.setInteger(integers.data(), static_cast<int>(integers.size()));

  CbcModel model(lp);
  CbcSolverUsefulData solver_data;
  CbcMain0(model, solver_data);
  // CBC writes through its message handlers and, with printing on, with printf: all off.
  solver_data.noPrinting_ = true;
  model.messageHandler()->setLogLevel(0);
  model.solver()->messageHandler()->setLogLevel(0);

  if (!hint.empty()) {
    // CBC takes a start by column name; the default names are those of its own interface.
    std::vector<std::string> names;
    std::vector<double> values;
    // A hint longer than the list of columns is cut off, and a shorter one gives a partial start.
    const int count = std::min(num_cols, static_cast<int>(hint.size()));
    for (int j = 0; j < count; ++j) {
      if (std::isnan(hint[j])) continue;
      names.push_back(model.solver()->getColName(j));
      values.push_back(hint[j]);
    }
    std::vector<const char*> name_pointers;
    // The pointers are collected in a second loop, once `names` has stopped growing: a
    // reallocation would move the strings and leave earlier pointers dangling.
    for (const std::string& name : names) name_pointers.push_back(name.c_str());
    if (!values.empty()) {
      model.setMIPStart(static_cast<int>(values.size()), name_pointers.data(), values.data());
    }
  }

  // The arguments of CBC's own command-line solver: default strategy, nothing printed.
  const char* arguments[] = {"bursary", "-log", "0", "-slog", "0", "-solve", "-quit"};
  const int argument_count = static_cast<int>(sizeof arguments / sizeof arguments[0]);
  try {
    // The callback is run at several stages of the solve; returning 0 lets CBC carry on each time.
    CbcMain1(argument_count, arguments, model, [](CbcModel*, int) { return 0; }, solver_data);
  } catch (const CoinError&) {
    return ABNORMAL;
  }

  const double* best = model.bestSolution();
  const double sense = maximize ? -1.0 : 1.0;
  // CBC returns null when it found no solution. The column count is compared as well, since the
  // copy below reads num_cols values in the order of our own columns.
  if (best != nullptr && model.getNumCols() == num_cols) {
    has_solution = true;
    solution.assign(best, best + num_cols);
    // CBC accepts an integer column within its integrality tolerance (values such as
    // 0.9999999999999999); an integer variable's value is reported as the integer itself.
    for (const int j : integers) solution[j] = std::nearbyint(solution[j]);
    // Computed afresh from the rounded values, so that the objective agrees with the solution
    // reported.
    objective_value = objective_of(solution.data());
    polish_continuous(lp, integers, solution);
  }
  best_bound = sense * from_cbc(model.getBestPossibleObjValue());
  const double continuous = from_cbc(model.getContinuousObjective());
  // An infinite value means that CBC has no relaxation bound to give; lp_bound then stays NaN
  // unless the case below applies.
  if (std::isfinite(continuous)) {
    lp_bound = sense * continuous;
  } else if (integers.empty() && has_solution) {
    lp_bound = objective_value;  // a programme without integers is its own relaxation
  }

  // Status 0 means the search finished; the secondary status and the proofs say how. An
  // unbounded relaxation may also read as proven infeasible, so it is tested first.
  if (model.status() == 0) {
    if (model.isContinuousUnbounded()) {
      best_bound = maximize ? kInfinity : -kInfinity;
      return UNBOUNDED;
    }
    if (model.isProvenOptimal() && has_solution) return OPTIMAL;
    if (model.isProvenInfeasible()) {
      // Any solution copied above is withdrawn, so that an infeasible result never comes with
      // values.
      has_solution = false;
      solution.clear();
      objective_value = kNaN;
      return INFEASIBLE;
    }
  }
  if (model.status() == 2 || model.isAbandoned()) return ABNORMAL;
  // Reached when the search ended without one of the verdicts above; a solution found by then is
  // reported without a claim that it is the best.
  return has_solution ? FEASIBLE : NOT_SOLVED;
}

// ---- MPVariable -------------------------------------------------------------------------

double MPVariable::solution_value() const {
  const MPSolver::Impl& impl = *solver_->impl_;
  // The 0.0 given without a solution looks like a real value, so callers need the status of Solve
  // to tell them apart.
  return impl.has_solution ? impl.solution[index_] : 0.0;
}

std::string MPVariable::name() const { return solver_->impl_->col_names.at(index_); }
double MPVariable::lb() const { return solver_->impl_->col_lb[index_]; }
double MPVariable::ub() const { return solver_->impl_->col_ub[index_]; }
bool MPVariable::integer() const { return solver_->impl_->col_integer[index_] != 0; }

// ---- MPConstraint -----------------------------------------------------------------------

void MPConstraint::SetCoefficient(const MPVariable* variable, double coefficient) {
  assert(variable != nullptr && variable->solver_ == solver_);
  MPSolver::Impl& impl = *solver_->impl_;
  // Checked before anything is stored, so a refused coefficient leaves the triplets unchanged.
  if (!std::isfinite(coefficient)) {
    const std::string row_name = impl.row_names.at(index_);
    throw SolverError("Coefficient " + number_text(coefficient) + " of variable \"" +
                      variable->name() + "\" in row " +
                      (row_name.empty() ? std::to_string(index_) : "\"" + row_name + "\"") +
                      " is not a finite number");
  }
  // Appending avoids a search for an earlier entry of the same pair and keeps each call cheap;
  // build_matrix settles repeated entries later.
  impl.entry_row.push_back(index_);
  impl.entry_col.push_back(variable->index());
  impl.entry_value.push_back(coefficient);
  impl.matrix_current = false;
}

double MPConstraint::GetCoefficient(const MPVariable* variable) const {
  const MPSolver::Impl& impl = *solver_->impl_;
  // Searches backwards, so the first hit is the latest setting, the same one build_matrix keeps.
  // The cost grows with the number of triplets, which makes this a poor choice inside large loops.
  for (std::size_t k = impl.entry_value.size(); k-- > 0;) {
    if (impl.entry_row[k] == index_ && impl.entry_col[k] == variable->index()) {
      return impl.entry_value[k];
    }
  }
  return 0.0;
}

std::string MPConstraint::name() const { return solver_->impl_->row_names.at(index_); }
double MPConstraint::lb() const { return solver_->impl_->row_lb[index_]; }
double MPConstraint::ub() const { return solver_->impl_->row_ub[index_]; }

// ---- MPObjective ------------------------------------------------------------------------

void MPObjective::SetCoefficient(const MPVariable* variable, double coefficient) {
  assert(variable != nullptr && variable->solver_ == solver_);
  if (!std::isfinite(coefficient)) {
    throw SolverError("Objective coefficient " + number_text(coefficient) + " of variable \"" +
                      variable->name() + "\" is not a finite number");
  }
  // Overwrites the cost in place. Costs are not part of the matrix, so it stays current.
  solver_->impl_->col_cost[variable->index()] = coefficient;
}

double MPObjective::GetCoefficient(const MPVariable* variable) const {
  return solver_->impl_->col_cost[variable->index()];
}

// The stored costs keep their sign; the direction is applied at the next Solve.
void MPObjective::SetMinimization() { solver_->impl_->maximize = false; }
void MPObjective::SetMaximization() { solver_->impl_->maximize = true; }
bool MPObjective::minimization() const { return !solver_->impl_->maximize; }
// NaN before the first Solve and whenever the last one left no solution.
double MPObjective::Value() const { return solver_->impl_->objective_value; }
double MPObjective::BestBound() const { return solver_->impl_->best_bound; }

// ---- MPSolver ---------------------------------------------------------------------------

MPSolver::MPSolver() : impl_(std::make_unique<Impl>(MPObjective(this))) {}
// Defined here, where Impl is a complete type, as the unique_ptr needs that to delete it.
MPSolver::~MPSolver() = default;

// The two names are matched exactly, capitals included; for any other the caller gets null and
// must test for it.
std::unique_ptr<MPSolver> MPSolver::CreateSolver(const std::string& solver_id) {
  if (solver_id != "CBC" && solver_id != "CBC_MIXED_INTEGER_PROGRAMMING") return nullptr;
  return std::unique_ptr<MPSolver>(new MPSolver());
}

double MPSolver::infinity() { return kInfinity; }

MPVariable* MPSolver::make_variable(double lb, double ub, bool integer, const std::string& name) {
  // Tested before the arrays grow, so a throw cannot leave them with different lengths. Infinite
  // bounds are allowed.
  if (std::isnan(lb) || std::isnan(ub)) {
    throw SolverError("Bounds [" + number_text(lb) + ", " + number_text(ub) + "] of variable \"" +
                      name + "\" are not numbers");
  }
  Impl& impl = *impl_;
  const int index = static_cast<int>(impl.variables.size());
  impl.variables.push_back(MPVariable(this, index));
  impl.col_lb.push_back(lb);
  impl.col_ub.push_back(ub);
  impl.col_cost.push_back(0.0);
  impl.col_integer.push_back(integer ? 1 : 0);
  impl.col_names.add(name);
  impl.matrix_current = false;
  // A deque does not move its elements when it grows at the end, so pointers handed out earlier
  // stay valid as variables are added.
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
  // Taken before the test below because the message names an unnamed row by this number.
  const int index = static_cast<int>(impl.constraints.size());
  if (std::isnan(lb) || std::isnan(ub)) {
    throw SolverError("Bounds [" + number_text(lb) + ", " + number_text(ub) + "] of row " +
                      (name.empty() ? std::to_string(index) : "\"" + name + "\"") +
                      " are not numbers");
  }
  impl.constraints.push_back(MPConstraint(this, index));
  impl.row_lb.push_back(lb);
  impl.row_ub.push_back(ub);
  impl.row_names.add(name);
  impl.matrix_current = false;
  return &impl.constraints.back();
}

MPObjective* MPSolver::MutableObjective() { return &impl_->objective; }
const MPObjective& MPSolver::Objective() const { return impl_->objective; }

// Values go by column index. The whole hint is replaced, and an empty vector removes it.
void MPSolver::SetHint(std::vector<double> values) { impl_->hint = std::move(values); }

MPSolver::ResultStatus MPSolver::Solve() {
  const auto started = std::chrono::steady_clock::now();
  Impl& impl = *impl_;
  // Everything from the previous solve is cleared first, since the paths below fill in only what
  // they learn.
  impl.has_solution = false;
  impl.solution.clear();
  impl.objective_value = kNaN;
  impl.best_bound = kNaN;
  impl.lp_bound = kNaN;
  const ResultStatus status =
      impl.variables.empty() ? impl.solve_without_variables() : impl.solve_with_cbc();
  impl.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return status;
}

int MPSolver::NumVariables() const { return static_cast<int>(impl_->variables.size()); }
int MPSolver::NumConstraints() const { return static_cast<int>(impl_->constraints.size()); }

std::size_t MPSolver::NumNonZeros() const {
  // Repeated settings and zeros must be merged before counting: a coefficient set to 5 and then to
  // 0 counts as none. The matrix built here is reused by the next Solve if nothing changes.
  impl_->build_matrix();
  return impl_->matrix_value.size();
}

double MPSolver::wall_time() const { return impl_->seconds; }
double MPSolver::lp_relaxation_bound() const { return impl_->lp_bound; }
const std::deque<MPVariable>& MPSolver::variables() const { return impl_->variables; }
const std::deque<MPConstraint>& MPSolver::constraints() const { return impl_->constraints; }

const char* status_name(MPSolver::ResultStatus status) {
  switch (status) {
    case MPSolver::OPTIMAL: return "OPTIMAL";
    case MPSolver::FEASIBLE: return "FEASIBLE";
    case MPSolver::INFEASIBLE: return "INFEASIBLE";
    case MPSolver::UNBOUNDED: return "UNBOUNDED";
    case MPSolver::ABNORMAL: return "ABNORMAL";
    case MPSolver::MODEL_INVALID: return "MODEL_INVALID";
    case MPSolver::NOT_SOLVED: return "NOT_SOLVED";
  }
  // Reached only by a value outside the listed cases, such as an integer cast to the enum.
  return "UNKNOWN";
}

}  // namespace bursary
