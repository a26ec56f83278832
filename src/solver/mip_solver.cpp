#include "solver/mip_solver.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include <CbcModel.hpp>
#include <CbcSolver.hpp>
#include <CglGomory.hpp>
#include <CglMixedIntegerRounding2.hpp>
#include <CglTreeInfo.hpp>
#include <CglTwomir.hpp>
#include <ClpSimplex.hpp>
#include <ClpSolve.hpp>
#include <CoinError.hpp>
#include <CoinFinite.hpp>
#include <CoinPackedMatrix.hpp>
#include <CoinPackedVector.hpp>
#include <OsiClpSolverInterface.hpp>
#include <OsiCuts.hpp>

#include "base/errors.h"

namespace bursary {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// CBC marks an infinite bound by its own largest value.
double to_cbc(double bound) {
  if (bound == kInfinity) return COIN_DBL_MAX;
  if (bound == -kInfinity) return -COIN_DBL_MAX;
  return bound;
}

// CBC reports "no value" as +-COIN_DBL_MAX or values near it; they read back as infinities.
double from_cbc(double value) {
  if (value >= 1e300) return kInfinity;
  if (value <= -1e300) return -kInfinity;
  return value;
}

// Names of all variables (or all rows) in one growing buffer, without one heap block per name.
class NameStore {
 public:
  void add(const std::string& name) {
    text_ += name;
    ends_.push_back(text_.size());
  }
  std::string at(std::size_t position) const {
    const std::size_t begin = position == 0 ? 0 : ends_[position - 1];
    return text_.substr(begin, ends_[position] - begin);
  }

 private:
  std::string text_;
  std::vector<std::size_t> ends_;
};

}  // namespace

struct MPSolver::Impl {
  explicit Impl(MPObjective objective_of_solver) : objective(objective_of_solver) {}

  // Columns.
  std::deque<MPVariable> variables;
  std::vector<double> col_lb, col_ub, col_cost;
  std::vector<char> col_integer;
  NameStore col_names;

  // Rows and their coefficients as (row, column, value) triplets in the order they were set.
  std::deque<MPConstraint> constraints;
  std::vector<double> row_lb, row_ub;
  NameStore row_names;
  std::vector<int> entry_row, entry_col;
  std::vector<double> entry_value;

  MPObjective objective;
  bool maximize = false;
  double offset = 0;
  std::vector<double> hint;
  SearchStrategy strategy = SearchStrategy::cbc_default;
  CutSeparator separator;
  SolveStats stats;

  // The column-ordered matrix built from the triplets; rebuilt after any change.
  bool matrix_current = false;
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
  // The bounds and costs in CBC's terms: infinite bounds as its largest value, minimised.
  struct CbcTerms {
    std::vector<double> lower, upper, cost, row_lower, row_upper;
  };
  CbcTerms cbc_terms() const;
  void load_into(OsiClpSolverInterface& lp, std::vector<int>& integers);
  ResultStatus solve_without_variables();
  ResultStatus solve_with_cbc();
  ResultStatus solve_relaxation_first();
  enum class Neighbourhood { narrow, wide };
  bool search_near(const OsiSolverInterface& relaxation, const std::vector<int>& integers,
                   Neighbourhood neighbourhood, std::vector<double>& found) const;
  bool keeps_every_rule(const std::vector<double>& values) const;
  double minimised_value(const double* values) const;
  void snap_to_bounds(std::vector<double>& values) const;
  void polish(std::vector<double>& values);
  double objective_of(const double* values) const;
};

// Sorts the triplets by column, keeps the last value set for each (row, column) pair and drops
// zeros; linear in the number of triplets apart from columns whose rows came out of order.
void MPSolver::Impl::build_matrix() {
  if (matrix_current) return;
  const std::size_t num_cols = col_lb.size();
  const std::size_t num_entries = entry_value.size();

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
      if (column_of[row] == static_cast<int>(j)) {
        matrix_value[slot_of[row]] = entry_value[k];  // a later setting replaces an earlier one
        continue;
      }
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

double MPSolver::Impl::objective_of(const double* values) const {
  double sum = offset;
  for (std::size_t j = 0; j < col_cost.size(); ++j) sum += col_cost[j] * values[j];
  return sum;
}

// CBC is not built for a programme without columns: every row is then an empty sum, 0.
MPSolver::ResultStatus MPSolver::Impl::solve_without_variables() {
  for (std::size_t r = 0; r < row_lb.size(); ++r) {
    if (!(row_lb[r] <= 0 && 0 <= row_ub[r])) {
      best_bound = maximize ? -kInfinity : kInfinity;
      return INFEASIBLE;
    }
  }
  has_solution = true;
  objective_value = offset;
  best_bound = offset;
  lp_bound = offset;
  return OPTIMAL;
}

namespace {

// A programme in column order, in CBC's terms (infinite bounds as +-COIN_DBL_MAX, minimised).
struct ColumnView {
  int num_cols = 0, num_rows = 0;
  const CoinBigIndex* start = nullptr;  // column j's entries begin at start[j] ...
  const int* length = nullptr;          // ... and number length[j] (start[j+1] - start[j] if null)
  const int* row = nullptr;
  const double* value = nullptr;
  const double* col_lower = nullptr;
  const double* col_upper = nullptr;
  const double* cost = nullptr;
  const double* row_lower = nullptr;
  const double* row_upper = nullptr;
  const char* integer = nullptr;  // per column, non-zero for an integer column
};

ColumnView view_of(const OsiSolverInterface& solver, std::vector<char>& integer) {
  const CoinPackedMatrix& by_col = *solver.getMatrixByCol();
  ColumnView view;
  view.num_cols = solver.getNumCols();
  view.num_rows = solver.getNumRows();
  view.start = by_col.getVectorStarts();
  view.length = by_col.getVectorLengths();
  view.row = by_col.getIndices();
  view.value = by_col.getElements();
  view.col_lower = solver.getColLower();
  view.col_upper = solver.getColUpper();
  view.cost = solver.getObjCoefficients();
  view.row_lower = solver.getRowLower();
  view.row_upper = solver.getRowUpper();
  integer.assign(view.num_cols, 0);
  for (int j = 0; j < view.num_cols; ++j) integer[j] = solver.isInteger(j) ? 1 : 0;
  view.integer = integer.data();
  return view;
}

// The columns flagged in `free`, with every other column held at `held`: the rows that touch a
// free column, their bounds shifted by the held columns' part. Columns keep their bounds, costs
// and integrality. Linear in the programme's entries.
struct Restriction {
  std::vector<int> columns;
  OsiClpSolverInterface lp;
};

void restrict_to(const ColumnView& whole, const std::vector<char>& free,
                 const std::vector<double>& held, Restriction& out) {
  auto entries = [&](int j) {
    const CoinBigIndex begin = whole.start[j];
    const CoinBigIndex end = whole.length != nullptr ? begin + whole.length[j] : whole.start[j + 1];
    return std::pair(begin, end);
  };
  std::vector<double> held_part(whole.num_rows, 0.0);
  std::vector<int> position(whole.num_rows, -1);
  out.columns.clear();
  for (int j = 0; j < whole.num_cols; ++j) {
    const auto [begin, end] = entries(j);
    if (free[j]) {
      out.columns.push_back(j);
      for (CoinBigIndex p = begin; p < end; ++p) position[whole.row[p]] = 0;
    } else if (held[j] != 0) {
      for (CoinBigIndex p = begin; p < end; ++p)
        held_part[whole.row[p]] += whole.value[p] * held[j];
    }
  }
  std::vector<double> row_lower, row_upper;
  for (int r = 0; r < whole.num_rows; ++r) {
    if (position[r] < 0) continue;
    position[r] = static_cast<int>(row_lower.size());
    const double lower = whole.row_lower[r], upper = whole.row_upper[r];
    row_lower.push_back(lower <= -COIN_DBL_MAX ? -COIN_DBL_MAX : lower - held_part[r]);
    row_upper.push_back(upper >= COIN_DBL_MAX ? COIN_DBL_MAX : upper - held_part[r]);
  }
  const int count = static_cast<int>(out.columns.size());
  std::vector<CoinBigIndex> start(count + 1, 0);
  std::vector<int> rows;
  std::vector<double> values, col_lower(count), col_upper(count), cost(count);
  for (int k = 0; k < count; ++k) {
    const int j = out.columns[k];
    const auto [begin, end] = entries(j);
    for (CoinBigIndex p = begin; p < end; ++p) {
      rows.push_back(position[whole.row[p]]);
      values.push_back(whole.value[p]);
    }
    start[k + 1] = static_cast<CoinBigIndex>(rows.size());
    col_lower[k] = whole.col_lower[j];
    col_upper[k] = whole.col_upper[j];
    cost[k] = whole.cost[j];
  }
  out.lp.messageHandler()->setLogLevel(0);
  out.lp.loadProblem(count, static_cast<int>(row_lower.size()), start.data(), rows.data(),
                     values.data(), col_lower.data(), col_upper.data(), cost.data(),
                     row_lower.data(), row_upper.data());
  for (int k = 0; k < count; ++k)
    if (whole.integer[out.columns[k]]) out.lp.setInteger(k);
}

}  // namespace

// Why: docs/model.md, "Polish".
// Re-solves the continuous part with every integer column held at its value, so that the
// continuous values are those of a vertex of the programme itself (not of a programme with cuts
// added, nor CBC's postsolved approximation: a cap of 3000 reads 3000, not 3000.0000000000005).
// The held integers drop out, the rest is solved with primal simplex after presolve, then once
// more from that basis without scaling and with a tight tolerance. Kept only when optimal, no
// worse, and within every rule.
void MPSolver::Impl::polish(std::vector<double>& values) {
  build_matrix();
  const int num_cols = static_cast<int>(col_lb.size());
  std::vector<char> free(num_cols, 0);
  bool any_free = false;
  for (int j = 0; j < num_cols; ++j) {
    free[j] = col_integer[j] ? 0 : 1;
    any_free = any_free || free[j];
  }
  if (!any_free) return;
  const CbcTerms terms = cbc_terms();
  ColumnView whole;
  whole.num_cols = num_cols;
  whole.num_rows = static_cast<int>(row_lb.size());
  whole.start = matrix_start.data();
  whole.row = matrix_row.data();
  whole.value = matrix_value.data();
  whole.col_lower = terms.lower.data();
  whole.col_upper = terms.upper.data();
  whole.cost = terms.cost.data();
  whole.row_lower = terms.row_lower.data();
  whole.row_upper = terms.row_upper.data();
  whole.integer = col_integer.data();
  std::vector<double> held = values;
  for (int j = 0; j < num_cols; ++j)
    if (col_integer[j]) held[j] = std::nearbyint(held[j]);
  Restriction continuous;
  restrict_to(whole, free, held, continuous);

  ClpSimplex& clp = *continuous.lp.getModelPtr();
  clp.setLogLevel(0);
  ClpSolve options;
  options.setSolveType(ClpSolve::usePrimal);
  options.setPresolveType(ClpSolve::presolveOn);
  clp.initialSolve(options);
  if (clp.status() != 0) return;
  clp.scaling(0);
  clp.setPrimalTolerance(1e-10);
  clp.primal(1);  // from the basis just found
  if (clp.status() != 0) return;

  std::vector<double> polished = std::move(held);
  const double* x = clp.primalColumnSolution();
  for (std::size_t k = 0; k < continuous.columns.size(); ++k)
    polished[continuous.columns[k]] = x[k];
  const double value = objective_of(polished.data());
  if (!(value <= objective_value + 1e-9 * std::max(1.0, std::fabs(objective_value)))) return;
  if (!keeps_every_rule(polished)) return;
  values = std::move(polished);
  objective_value = value;
}

MPSolver::Impl::CbcTerms MPSolver::Impl::cbc_terms() const {
  const std::size_t num_cols = col_lb.size(), num_rows = row_lb.size();
  CbcTerms terms;
  terms.lower.resize(num_cols);
  terms.upper.resize(num_cols);
  terms.cost.resize(num_cols);
  for (std::size_t j = 0; j < num_cols; ++j) {
    terms.lower[j] = to_cbc(col_lb[j]);
    terms.upper[j] = to_cbc(col_ub[j]);
    // CBC minimises; a maximisation is handed over as the minimisation of the negated costs.
    terms.cost[j] = maximize ? -col_cost[j] : col_cost[j];
  }
  terms.row_lower.resize(num_rows);
  terms.row_upper.resize(num_rows);
  for (std::size_t r = 0; r < num_rows; ++r) {
    terms.row_lower[r] = to_cbc(row_lb[r]);
    terms.row_upper[r] = to_cbc(row_ub[r]);
  }
  return terms;
}

// Loads the programme into CBC's LP interface and lists its integer columns.
void MPSolver::Impl::load_into(OsiClpSolverInterface& lp, std::vector<int>& integers) {
  build_matrix();
  const int num_cols = static_cast<int>(col_lb.size());
  const int num_rows = static_cast<int>(row_lb.size());

  const CbcTerms terms = cbc_terms();
  std::vector<int> lengths(num_cols);
  for (int j = 0; j < num_cols; ++j) lengths[j] = matrix_start[j + 1] - matrix_start[j];
  const CoinPackedMatrix matrix(true, num_rows, num_cols, matrix_start[num_cols],
                                matrix_value.data(), matrix_row.data(), matrix_start.data(),
                                lengths.data());

  lp.messageHandler()->setLogLevel(0);
  lp.loadProblem(matrix, terms.lower.data(), terms.upper.data(), terms.cost.data(),
                 terms.row_lower.data(), terms.row_upper.data());
  integers.clear();
  for (int j = 0; j < num_cols; ++j) {
    if (col_integer[j]) integers.push_back(j);
  }
  if (!integers.empty()) lp.setInteger(integers.data(), static_cast<int>(integers.size()));
}

MPSolver::ResultStatus MPSolver::Impl::solve_with_cbc() {
  const int num_cols = static_cast<int>(col_lb.size());
  OsiClpSolverInterface lp;
  std::vector<int> integers;
  load_into(lp, integers);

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
    const int count = std::min(num_cols, static_cast<int>(hint.size()));
    for (int j = 0; j < count; ++j) {
      if (std::isnan(hint[j])) continue;
      names.push_back(model.solver()->getColName(j));
      values.push_back(hint[j]);
    }
    std::vector<const char*> name_pointers;
    for (const std::string& name : names) name_pointers.push_back(name.c_str());
    if (!values.empty()) {
      model.setMIPStart(static_cast<int>(values.size()), name_pointers.data(), values.data());
    }
  }

  // The arguments of CBC's own command-line solver: default strategy, nothing printed.
  const char* arguments[] = {"bursary", "-log", "0", "-slog", "0", "-solve", "-quit"};
  const int argument_count = static_cast<int>(sizeof arguments / sizeof arguments[0]);
  try {
    CbcMain1(
        argument_count, arguments, model, [](CbcModel*, int) { return 0; }, solver_data);
  } catch (const CoinError&) {
    return ABNORMAL;
  }

  const double* best = model.bestSolution();
  const double sense = maximize ? -1.0 : 1.0;
  if (best != nullptr && model.getNumCols() == num_cols) {
    has_solution = true;
    solution.assign(best, best + num_cols);
    // CBC accepts an integer column within its integrality tolerance (values such as
    // 0.9999999999999999); an integer variable's value is reported as the integer itself.
    for (const int j : integers) solution[j] = std::nearbyint(solution[j]);
    objective_value = objective_of(solution.data());
    polish(solution);
  }
  best_bound = sense * from_cbc(model.getBestPossibleObjValue()) + offset;
  const double continuous = from_cbc(model.getContinuousObjective());
  if (std::isfinite(continuous)) {
    lp_bound = sense * continuous + offset;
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
      has_solution = false;
      solution.clear();
      objective_value = kNaN;
      return INFEASIBLE;
    }
  }
  if (model.status() == 2 || model.isAbandoned()) return ABNORMAL;
  return has_solution ? FEASIBLE : NOT_SOLVED;
}

namespace {

// Rounds of separated cuts before the search; the bound rarely moves after a few.
constexpr int kMaxCutRounds = 25;
// Nodes for the search among the integers the relaxation leaves fractional.
constexpr int kNearbyNodes = 2000;
// Rows up to this length widen that search to all their columns.
constexpr int kShortRow = 64;

// Quiets a CBC model and its LP solver.
void silence(CbcModel& model) {
  model.messageHandler()->setLogLevel(0);
  model.solver()->messageHandler()->setLogLevel(0);
  model.setLogLevel(0);
}

// CBC checks each integer solution it finds by solving the continuous part again; starting that
// from the current basis instead of an all-slack one saves most of the time on large programmes.
void check_solutions_from_basis(CbcModel& model) {
  model.setSpecialOptions(model.specialOptions() | 2);
}

// The cut generators that close these programmes' gaps at the root; probing is left out, since
// on large programmes it costs far more than it gives.
struct CutGenerators {
  CutGenerators() { gomory.setLimitAtRoot(1000); }
  CglGomory gomory;
  CglMixedIntegerRounding2 rounding;
  CglTwomir two_step;
};

// Hands the generators to a model, which keeps its own copies.
void add_cut_generators(CbcModel& model) {
  CutGenerators generators;
  model.addCutGenerator(&generators.gomory, -1, "Gomory");
  model.addCutGenerator(&generators.rounding, -1, "MixedIntegerRounding2");
  model.addCutGenerator(&generators.two_step, -1, "TwoMirCuts");
}

}  // namespace

// The objective CBC minimises (without the constant term) at the values.
double MPSolver::Impl::minimised_value(const double* values) const {
  double sum = 0;
  for (std::size_t j = 0; j < col_cost.size(); ++j) sum += col_cost[j] * values[j];
  return maximize ? -sum : sum;
}

// Whether values keep every bound, every row and integrality, within CBC's own tolerances.
bool MPSolver::Impl::keeps_every_rule(const std::vector<double>& values) const {
  const std::size_t num_cols = col_lb.size();
  if (values.size() != num_cols) return false;
  constexpr double tolerance = 1e-6;
  auto slack = [&](double bound) { return tolerance * std::max(1.0, std::fabs(bound)); };
  for (std::size_t j = 0; j < num_cols; ++j) {
    const double v = values[j];
    if (!(v >= col_lb[j] - slack(col_lb[j]) && v <= col_ub[j] + slack(col_ub[j]))) return false;
    if (col_integer[j] && v != std::nearbyint(v)) return false;
  }
  std::vector<double> activity(row_lb.size(), 0.0);
  for (std::size_t j = 0; j < num_cols; ++j) {
    if (values[j] == 0) continue;
    for (CoinBigIndex p = matrix_start[j]; p < matrix_start[j + 1]; ++p)
      activity[matrix_row[p]] += matrix_value[p] * values[j];
  }
  for (std::size_t r = 0; r < row_lb.size(); ++r) {
    if (!(activity[r] >= row_lb[r] - slack(row_lb[r]) &&
          activity[r] <= row_ub[r] + slack(row_ub[r])))
      return false;
  }
  return true;
}

// The two neighbourhoods: docs/model.md, "Nearby search" and "Wider search".
// A solution near the relaxation: every integer it leaves whole is held there, and the fractional
// ones are searched by branch and cut together with the continuous columns that share a row with
// them (the others held at their relaxation values). False when none is found.
bool MPSolver::Impl::search_near(const OsiSolverInterface& relaxation,
                                 const std::vector<int>& integers, Neighbourhood neighbourhood,
                                 std::vector<double>& found) const {
  const int num_cols = relaxation.getNumCols();
  const double* x = relaxation.getColSolution();
  std::vector<double> held(x, x + num_cols);
  std::vector<char> free(num_cols, 0);
  std::vector<int> fractional;
  for (const int j : integers) {
    // Only exactly whole values are held, so that the rows the held columns fill still hold.
    held[j] = std::nearbyint(x[j]);
    if (std::fabs(x[j] - held[j]) > 1e-9) {
      free[j] = 1;
      fractional.push_back(j);
    }
  }
  if (fractional.empty()) {
    found = std::move(held);
    return true;
  }
  // The narrow neighbourhood frees the fractional integers and every continuous column that shares
  // a row with one; the wide one first adds every column of a short row that holds a fractional
  // integer (a row of one student, say, but not a count over a whole award).
  const CoinPackedMatrix& by_col = *relaxation.getMatrixByCol();
  const CoinPackedMatrix& by_row = *relaxation.getMatrixByRow();
  std::vector<int> freed_integers = fractional;
  for (const int j : neighbourhood == Neighbourhood::wide ? fractional : std::vector<int>{}) {
    const CoinShallowPackedVector column = by_col.getVector(j);
    for (int k = 0; k < column.getNumElements(); ++k) {
      const CoinShallowPackedVector row = by_row.getVector(column.getIndices()[k]);
      if (row.getNumElements() > kShortRow) continue;
      for (int q = 0; q < row.getNumElements(); ++q) {
        const int c = row.getIndices()[q];
        if (free[c]) continue;
        free[c] = 1;
        if (relaxation.isInteger(c)) freed_integers.push_back(c);
      }
    }
  }
  for (const int j : freed_integers) {
    const CoinShallowPackedVector column = by_col.getVector(j);
    for (int k = 0; k < column.getNumElements(); ++k) {
      const CoinShallowPackedVector row = by_row.getVector(column.getIndices()[k]);
      for (int q = 0; q < row.getNumElements(); ++q) {
        const int c = row.getIndices()[q];
        if (!relaxation.isInteger(c)) free[c] = 1;
      }
    }
  }
  Restriction near;
  std::vector<char> integer_flags;
  restrict_to(view_of(relaxation, integer_flags), free, held, near);
  CbcModel model(near.lp);
  CbcSolverUsefulData settings;
  CbcMain0(model, settings);
  silence(model);
  add_cut_generators(model);
  check_solutions_from_basis(model);
  model.setMaximumNodes(neighbourhood == Neighbourhood::wide ? kNearbyNodes : kNearbyNodes / 4);
  try {
    model.branchAndBound();
  } catch (const CoinError&) {
    return false;
  }
  const double* best = model.bestSolution();
  if (best == nullptr) return false;
  found = std::move(held);
  for (std::size_t k = 0; k < near.columns.size(); ++k) {
    const int j = near.columns[k];
    found[j] = relaxation.isInteger(j) ? std::nearbyint(best[k]) : best[k];
  }
  return true;
}

// Puts each continuous value that lies within CBC's tolerance of one of its bounds on the bound
// itself (a cap of 3000 reads 3000, not 3000.0000000000005), kept only when every rule still holds.
void MPSolver::Impl::snap_to_bounds(std::vector<double>& values) const {
  std::vector<double> snapped = values;
  bool moved = false;
  for (std::size_t j = 0; j < snapped.size(); ++j) {
    if (col_integer[j]) continue;
    for (const double bound : {col_lb[j], col_ub[j]}) {
      if (std::isfinite(bound) && snapped[j] != bound &&
          std::fabs(snapped[j] - bound) <= 1e-9 * std::max(1.0, std::fabs(bound))) {
        snapped[j] = bound;
        moved = true;
      }
    }
  }
  if (moved && keeps_every_rule(snapped)) values = std::move(snapped);
}

// The stages, and why a solution at the bound is optimal: docs/model.md, "The search".
MPSolver::ResultStatus MPSolver::Impl::solve_relaxation_first() {
  const int num_cols = static_cast<int>(col_lb.size());
  OsiClpSolverInterface lp;
  std::vector<int> integers;
  load_into(lp, integers);
  CbcModel model(lp);  // works on its own copy
  CbcSolverUsefulData settings;
  CbcMain0(model, settings);  // CBC's own settings for its LP solver
  silence(model);
  OsiSolverInterface& relaxation = *model.solver();  // valid until branch and cut starts
  const double sense = maximize ? -1.0 : 1.0;
  auto tolerance_at = [](double value) { return 1e-9 * std::max(1.0, std::fabs(value)) + 1e-7; };

  auto infeasible = [&]() {
    best_bound = maximize ? -kInfinity : kInfinity;
    return INFEASIBLE;
  };
  // The solution found, put on its bounds where within tolerance and polished.
  auto adopt = [&](std::vector<double> values) {
    snap_to_bounds(values);
    has_solution = true;
    solution = std::move(values);
    objective_value = objective_of(solution.data());
    polish(solution);
  };

  relaxation.initialSolve();
  // No relaxed solution, so no solution at all.
  if (relaxation.isProvenPrimalInfeasible() && !relaxation.isProvenDualInfeasible())
    return infeasible();
  // An unbounded or troubled relaxation: CBC's full strategy decides.
  if (!relaxation.isProvenOptimal()) return solve_with_cbc();
  lp_bound = sense * relaxation.getObjValue() + offset;

  // Adds cuts and re-solves; false when the relaxation is then not optimal (kind says why).
  enum class Resolved { optimal, no_solution, troubled };
  auto resolve = [&]() {
    relaxation.resolve();
    if (relaxation.isProvenOptimal()) return Resolved::optimal;
    return relaxation.isProvenPrimalInfeasible() ? Resolved::no_solution : Resolved::troubled;
  };

  // The separator's cuts, for as long as it finds any that the relaxation's solution breaks.
  if (separator && !integers.empty()) {
    for (int round = 0; round < kMaxCutRounds; ++round) {
      const std::vector<CutRow> cuts =
          separator(std::span<const double>(relaxation.getColSolution(), num_cols));
      if (cuts.empty()) break;
      for (const CutRow& cut : cuts) {
        const CoinPackedVector row(static_cast<int>(cut.columns.size()), cut.columns.data(),
                                   cut.values.data());
        relaxation.addRow(row, to_cbc(cut.lower), to_cbc(cut.upper));
      }
      const Resolved outcome = resolve();
      // The cuts hold for every solution, so there is none.
      if (outcome == Resolved::no_solution) return infeasible();
      if (outcome == Resolved::troubled) return solve_with_cbc();
    }
  }

  // The better of the starting solution and the solutions found near the relaxation.
  std::vector<double> best;
  double best_value = kInfinity;
  auto consider = [&](std::vector<double> candidate) {
    candidate.resize(num_cols, 0.0);
    for (const int j : integers) candidate[j] = std::nearbyint(candidate[j]);
    if (!keeps_every_rule(candidate)) return;
    const double value = minimised_value(candidate.data());
    if (value < best_value) {
      best_value = value;
      best = std::move(candidate);
    }
  };
  auto proven = [&]() {
    const double bound = relaxation.getObjValue();
    return !best.empty() && best_value <= bound + tolerance_at(bound);
  };
  if (!hint.empty()) {
    std::vector<double> start = hint;
    bool complete = static_cast<int>(start.size()) >= num_cols;
    for (int j = 0; complete && j < num_cols; ++j) complete = !std::isnan(start[j]);
    if (complete) consider(std::move(start));
  }
  std::vector<double> nearby;
  if (!proven() && search_near(relaxation, integers, Neighbourhood::narrow, nearby))
    consider(std::move(nearby));

  // Still a gap: rounds of CBC's own cut generators, then a wider search near the new solution.
  if (!proven() && !integers.empty()) {
    CutGenerators root;
    CglCutGenerator* generators[] = {&root.gomory, &root.rounding, &root.two_step};
    double last = relaxation.getObjValue();
    for (int round = 0; round < kMaxCutRounds && !proven(); ++round) {
      OsiCuts cuts;
      CglTreeInfo info;
      info.pass = round;
      for (CglCutGenerator* generator : generators) generator->generateCuts(relaxation, cuts, info);
      if (cuts.sizeRowCuts() == 0) break;
      relaxation.applyCuts(cuts);
      const Resolved outcome = resolve();
      if (outcome == Resolved::no_solution) return infeasible();
      if (outcome == Resolved::troubled) return solve_with_cbc();
      const double now = relaxation.getObjValue();
      if (round >= 1 && now <= last + tolerance_at(last)) break;
      last = now;
    }
    if (!proven() && search_near(relaxation, integers, Neighbourhood::wide, nearby))
      consider(std::move(nearby));
  }
  const double bound = relaxation.getObjValue();

  // A solution that meets the relaxation's bound is optimal: nothing is left to search.
  if (proven()) {
    adopt(std::move(best));
    best_bound = sense * std::min(bound, minimised_value(solution.data())) + offset;
    return OPTIMAL;
  }

  // Otherwise branch and cut over the whole strengthened programme, from the best solution.
  // The best solution so far enters as CBC's incumbent, so that the search only has to close the
  // gap above it (measured: far faster than a cutoff alone on the large programmes).
  const double cutoff_tolerance = tolerance_at(best_value);
  if (!best.empty()) model.setBestSolution(best.data(), num_cols, best_value, false);
  add_cut_generators(model);
  check_solutions_from_basis(model);
  model.solver()->setHintParam(OsiDoPresolveInInitial, true, OsiHintDo);
  try {
    model.branchAndBound();
  } catch (const CoinError&) {
    return ABNORMAL;
  }
  const double* found = model.bestSolution();
  if (found != nullptr) {
    std::vector<double> values(found, found + num_cols);
    for (const int j : integers) values[j] = std::nearbyint(values[j]);
    if (!best.empty() && !(minimised_value(values.data()) < best_value)) values = best;
    adopt(std::move(values));
  }
  if (found == nullptr && !best.empty()) {
    // Nothing below the cutoff: when the search is complete, the best solution is optimal.
    adopt(std::move(best));
    if (model.status() == 0 && (model.isProvenOptimal() || model.isProvenInfeasible())) {
      best_bound = sense * (minimised_value(solution.data()) - cutoff_tolerance) + offset;
      return OPTIMAL;
    }
    best_bound = sense * std::min(from_cbc(model.getBestPossibleObjValue()), bound) + offset;
    return model.status() == 2 || model.isAbandoned() ? ABNORMAL : FEASIBLE;
  }
  best_bound = sense * from_cbc(model.getBestPossibleObjValue()) + offset;
  if (model.status() == 0 && model.isProvenOptimal() && has_solution) return OPTIMAL;
  if (model.status() == 0 && model.isProvenInfeasible() && !has_solution) return INFEASIBLE;
  if (model.status() == 2 || model.isAbandoned()) return ABNORMAL;
  return has_solution ? FEASIBLE : NOT_SOLVED;
}

// ---- MPVariable -------------------------------------------------------------------------

double MPVariable::solution_value() const {
  const MPSolver::Impl& impl = *solver_->impl_;
  if (!impl.has_solution) return 0.0;
  // CBC accepts a value a little outside a bound (within its tolerance); reported is the value
  // within the bounds, so that no amount is ever below 0 or above its cap.
  const double value = impl.solution[index_];
  const double lb = impl.col_lb[index_], ub = impl.col_ub[index_];
  if (value == 0) return 0.0;  // a zero amount is written 0.0, never -0.0
  return value < lb ? lb : value > ub ? ub : value;
}

std::string MPVariable::name() const { return solver_->impl_->col_names.at(index_); }
double MPVariable::lb() const { return solver_->impl_->col_lb[index_]; }
double MPVariable::ub() const { return solver_->impl_->col_ub[index_]; }
bool MPVariable::integer() const { return solver_->impl_->col_integer[index_] != 0; }

// ---- MPConstraint -----------------------------------------------------------------------

void MPConstraint::SetCoefficient(const MPVariable* variable, double coefficient) {
  assert(variable != nullptr && variable->solver_ == solver_);
  MPSolver::Impl& impl = *solver_->impl_;
  if (!std::isfinite(coefficient)) {
    const std::string row_name = impl.row_names.at(index_);
    throw SolverError("Coefficient " + number_text(coefficient) + " of variable \"" +
                      variable->name() + "\" in row " +
                      (row_name.empty() ? std::to_string(index_) : "\"" + row_name + "\"") +
                      " is not a finite number");
  }
  impl.entry_row.push_back(index_);
  impl.entry_col.push_back(variable->index());
  impl.entry_value.push_back(coefficient);
  impl.matrix_current = false;
}

double MPConstraint::GetCoefficient(const MPVariable* variable) const {
  const MPSolver::Impl& impl = *solver_->impl_;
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
  solver_->impl_->col_cost[variable->index()] = coefficient;
}

double MPObjective::GetCoefficient(const MPVariable* variable) const {
  return solver_->impl_->col_cost[variable->index()];
}

void MPObjective::SetOffset(double value) { solver_->impl_->offset = value; }
double MPObjective::offset() const { return solver_->impl_->offset; }

void MPObjective::SetMinimization() { solver_->impl_->maximize = false; }
void MPObjective::SetMaximization() { solver_->impl_->maximize = true; }
bool MPObjective::minimization() const { return !solver_->impl_->maximize; }
double MPObjective::Value() const { return solver_->impl_->objective_value; }
double MPObjective::BestBound() const { return solver_->impl_->best_bound; }

// ---- MPSolver ---------------------------------------------------------------------------

MPSolver::MPSolver() : impl_(std::make_unique<Impl>(MPObjective(this))) {}
MPSolver::~MPSolver() = default;

std::unique_ptr<MPSolver> MPSolver::CreateSolver(const std::string& solver_id) {
  if (solver_id != "CBC" && solver_id != "CBC_MIXED_INTEGER_PROGRAMMING") return nullptr;
  return std::unique_ptr<MPSolver>(new MPSolver());
}

double MPSolver::infinity() { return kInfinity; }

MPVariable* MPSolver::make_variable(double lb, double ub, bool integer, const std::string& name) {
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

void MPSolver::SetHint(std::vector<double> values) { impl_->hint = std::move(values); }
void MPSolver::SetSearchStrategy(SearchStrategy strategy) { impl_->strategy = strategy; }
void MPSolver::SetCutSeparator(CutSeparator separator) { impl_->separator = std::move(separator); }

MPSolver::ResultStatus MPSolver::Solve() { return Solve(SolveParameters{}); }

MPSolver::ResultStatus MPSolver::Solve(const SolveParameters& parameters) {
  impl_->stats = SolveStats{};
  if (parameters.stop && parameters.stop()) {
    impl_->stats.stopped = true;
    impl_->stats.ended_by = "stopped";
    impl_->has_solution = false;
    impl_->solution.clear();
    return NOT_SOLVED;
  }
  if (parameters.progress) parameters.progress(SolveProgress{"solving"});
  const ResultStatus status = solve_once();
  impl_->stats.ended_by = "solve";
  impl_->stats.stage_seconds.emplace_back("solve", impl_->seconds);
  if (parameters.progress) {
    SolveProgress done{"done", impl_->seconds};
    if (impl_->has_solution) done.objective = impl_->objective_value;
    done.bound = impl_->best_bound;
    parameters.progress(done);
  }
  return status;
}

const SolveStats& MPSolver::stats() const { return impl_->stats; }

MPSolver::ResultStatus MPSolver::solve_once() {
  const auto started = std::chrono::steady_clock::now();
  Impl& impl = *impl_;
  impl.has_solution = false;
  impl.solution.clear();
  impl.objective_value = kNaN;
  impl.best_bound = kNaN;
  impl.lp_bound = kNaN;
  const ResultStatus status = impl.variables.empty() ? impl.solve_without_variables()
                              : impl.strategy == SearchStrategy::relaxation_first
                                  ? impl.solve_relaxation_first()
                                  : impl.solve_with_cbc();
  impl.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return status;
}

int MPSolver::NumVariables() const { return static_cast<int>(impl_->variables.size()); }
int MPSolver::NumConstraints() const { return static_cast<int>(impl_->constraints.size()); }

std::size_t MPSolver::NumNonZeros() const {
  impl_->build_matrix();
  return impl_->matrix_value.size();
}

double MPSolver::wall_time() const { return impl_->seconds; }
double MPSolver::lp_relaxation_bound() const { return impl_->lp_bound; }
const std::deque<MPVariable>& MPSolver::variables() const { return impl_->variables; }
const std::deque<MPConstraint>& MPSolver::constraints() const { return impl_->constraints; }

const char* status_name(MPSolver::ResultStatus status) {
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

}  // namespace bursary
