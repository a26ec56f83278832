#pragma once

// A small mixed-integer solver layer shaped like the OR-Tools MPSolver calls the model makes,
// implemented over COIN-OR CBC. Variables and rows live in flat arrays owned by the solver.

#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "solver/solve_parameters.h"

namespace bursary {

class MPSolver;

/// A variable of an MPSolver; the solver owns it and it lives as long as the solver.
class MPVariable {
 public:
  /// Its value in the solution found by the last Solve (0 before any, or when none was found).
  double solution_value() const;
  /// Its position in creation order, from 0.
  int index() const noexcept { return index_; }
  /// The name it was created with.
  std::string name() const;
  /// Its lower bound (-infinity() for none).
  double lb() const;
  /// Its upper bound (infinity() for none).
  double ub() const;
  /// Whether it must take a whole number (Boolean and integer variables).
  bool integer() const;

 private:
  friend class MPSolver;
  friend class MPConstraint;
  friend class MPObjective;
  MPVariable(MPSolver* solver, int index) : solver_(solver), index_(index) {}
  MPSolver* solver_;
  int index_;
};

/// A row lb <= sum(coefficient * variable) <= ub of an MPSolver.
class MPConstraint {
 public:
  /// Sets the coefficient of a variable in this row (a second call for the same variable
  /// replaces the first). Throws SolverError for a value that is not a finite number.
  void SetCoefficient(const MPVariable* variable, double coefficient);
  /// The coefficient last set for a variable, 0 when none was set (a scan: meant for checks).
  double GetCoefficient(const MPVariable* variable) const;
  /// Its position in creation order, from 0.
  int index() const noexcept { return index_; }
  /// The name it was created with (possibly empty).
  std::string name() const;
  /// Its lower bound (-infinity() for none).
  double lb() const;
  /// Its upper bound (infinity() for none).
  double ub() const;

 private:
  friend class MPSolver;
  MPConstraint(MPSolver* solver, int index) : solver_(solver), index_(index) {}
  MPSolver* solver_;
  int index_;
};

/// The linear objective of an MPSolver (no constant term).
class MPObjective {
 public:
  /// Sets the coefficient of a variable (replacing an earlier one); throws SolverError for a
  /// value that is not a finite number.
  void SetCoefficient(const MPVariable* variable, double coefficient);
  /// The coefficient of a variable, 0 when none was set.
  double GetCoefficient(const MPVariable* variable) const;
  /// Sets the constant term added to every objective value and bound (0 unless set).
  void SetOffset(double value);
  /// The constant term.
  double offset() const;
  /// Minimise the objective (the default).
  void SetMinimization();
  /// Maximise the objective.
  void SetMaximization();
  /// Whether the objective is minimised.
  bool minimization() const;
  /// The objective value of the solution found by the last Solve; NaN when none was found.
  double Value() const;
  /// The best proven bound from the last Solve (within the relative gap of Value() when
  /// OPTIMAL); NaN before any Solve.
  double BestBound() const;

 private:
  friend class MPSolver;
  explicit MPObjective(MPSolver* solver) : solver_(solver) {}
  MPSolver* solver_;
};

/// A row lower <= sum(values[k] * variable columns[k]) <= upper, by variable index.
struct CutRow {
  std::vector<int> columns;
  std::vector<double> values;
  double lower = 0;
  double upper = 0;
};

/// Given the values of the relaxation's solution (one per variable, in creation order), returns
/// rows that every solution of the programme meets and that these values break; none when done.
using CutSeparator = std::function<std::vector<CutRow>(std::span<const double> values)>;

/// Polled by a long callback between its steps: true once the search must end (the stop
/// callback or the time limit said so), and from then on.
using EndCheck = std::function<bool()>;

/// Given the values of the relaxation's solution and those of the best solution so far (empty
/// when there is none), one per variable in creation order, returns candidate solutions, one
/// value per variable each. Only their integer values count: the solver solves the continuous
/// part again with those held, and keeps a candidate that keeps every rule and beats the best.
/// Once must_end says so, it returns at once with what it has (the solver keeps none of it).
using SolutionProposer = std::function<std::vector<std::vector<double>>(
    std::span<const double> relaxation, std::span<const double> incumbent,
    const EndCheck& must_end)>;

/// A relaxation of the programme solved outside the solver: a lower bound on the objective of
/// every solution (the objective as reported, with its constant; minus infinity for none) and
/// the values of a relaxed solution at that bound, one per variable in creation order.
struct RelaxedSolution {
  double bound = -std::numeric_limits<double>::infinity();
  std::vector<double> values;
};

/// Solves the programme's network relaxation (for a minimised objective).
using NetworkRelaxation = std::function<RelaxedSolution()>;

/// The solver: create it, add variables, rows and the objective, then Solve once.
class MPSolver {
 public:
  enum ResultStatus {
    OPTIMAL,
    FEASIBLE,
    INFEASIBLE,
    UNBOUNDED,
    ABNORMAL,
    MODEL_INVALID,
    NOT_SOLVED
  };

  /// A solver for a solver id ("CBC" or "CBC_MIXED_INTEGER_PROGRAMMING"); nullptr for any other.
  static std::unique_ptr<MPSolver> CreateSolver(const std::string& solver_id);
  /// The value that stands for an infinite bound (the double infinity).
  static double infinity();

  ~MPSolver();
  MPSolver(const MPSolver&) = delete;
  MPSolver& operator=(const MPSolver&) = delete;

  /// Creates a Boolean variable named name; the solver owns it.
  MPVariable* MakeBoolVar(const std::string& name);
  /// Creates a continuous variable with bounds [lb, ub]; throws SolverError for NaN bounds.
  MPVariable* MakeNumVar(double lb, double ub, const std::string& name);
  /// Creates an integer variable with bounds [lb, ub]; throws SolverError for NaN bounds.
  MPVariable* MakeIntVar(double lb, double ub, const std::string& name);
  /// Creates a row with bounds [lb, ub]; throws SolverError for NaN bounds.
  MPConstraint* MakeRowConstraint(double lb, double ub, const std::string& name = "");
  /// The objective, to be set up before Solve.
  MPObjective* MutableObjective();
  /// The objective, to read its value and bound after Solve.
  const MPObjective& Objective() const;

  /// Optional starting solution (one value per variable, in creation order) offered to CBC.
  /// NaN values leave their variable out, values beyond the variables are ignored, and a start
  /// that breaks a bound or a row is dropped by CBC.
  void SetHint(std::vector<double> values);

  /// Cuts for the relaxation_first strategy (none unless set).
  void SetCutSeparator(CutSeparator separator);

  /// Solutions built from the relaxation for the relaxation_first strategy (none unless set).
  void SetSolutionProposer(SolutionProposer proposer);

  /// The network relaxation for the relaxation_first strategy (none unless set): its bound holds
  /// for the search, and the solutions proposed from its values may end the search before the
  /// root LP.
  void SetNetworkRelaxation(NetworkRelaxation relaxation);

  /// Solves silently with the parameters' strategy, gap, time limit and callbacks. A programme
  /// without variables is decided here: OPTIMAL (objective 0) when every row admits 0. OPTIMAL
  /// means a solution proven within the relative gap; a search ended by the stop callback or the
  /// time limit before that gives FEASIBLE with the best solution found, or NOT_SOLVED.
  ResultStatus Solve(const SolveParameters& parameters = {});
  /// What the last Solve did.
  const SolveStats& stats() const;

  /// Writes the programme built so far to the file at path in MPS format (minimised, the
  /// objective's constant term as its offset), so that any solver can be tried on it. Throws
  /// WriteError when the file cannot be written.
  void WriteModel(const std::string& path);

  /// Number of variables created.
  int NumVariables() const;
  /// Number of rows created.
  int NumConstraints() const;
  /// Number of non-zero coefficients over all rows (repeated settings counted once).
  std::size_t NumNonZeros() const;
  /// Seconds the last Solve took.
  double wall_time() const;
  /// The objective of the LP relaxation at the root, as CBC reported it (NaN when unknown).
  double lp_relaxation_bound() const;

  /// Every variable in creation order.
  const std::deque<MPVariable>& variables() const;
  /// Every row in creation order.
  const std::deque<MPConstraint>& constraints() const;

 private:
  MPSolver();
  MPVariable* make_variable(double lb, double ub, bool integer, const std::string& name);
  struct Impl;
  std::unique_ptr<Impl> impl_;
  friend class MPVariable;
  friend class MPConstraint;
  friend class MPObjective;
};

/// The name of a status as the reports print it ("OPTIMAL").
const char* status_name(MPSolver::ResultStatus status);

}  // namespace bursary
