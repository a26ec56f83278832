#pragma once

// A small mixed-integer solver layer shaped like the OR-Tools MPSolver calls the model makes,
// implemented over COIN-OR CBC. Variables and rows live in flat arrays owned by the solver.

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace bursary {

class MPSolver;

/// A variable of an MPSolver; the solver owns it and it lives as long as the solver.
class MPVariable {
 public:
  /// Its value in the solution found by the last Solve (0 before any).
  double solution_value() const;
  int index() const noexcept { return index_; }
  const std::string& name() const noexcept { return name_; }
  double lb() const noexcept { return lb_; }
  double ub() const noexcept { return ub_; }
  bool integer() const noexcept { return integer_; }

 private:
  friend class MPSolver;
  MPVariable(MPSolver* solver, int index, double lb, double ub, bool integer, std::string name)
      : solver_(solver), index_(index), lb_(lb), ub_(ub), integer_(integer), name_(std::move(name)) {}
  MPSolver* solver_;
  int index_;
  double lb_, ub_;
  bool integer_;
  std::string name_;
};

/// A row lb <= sum(coefficient * variable) <= ub of an MPSolver.
class MPConstraint {
 public:
  /// Sets the coefficient of a variable in this row (a second call for the same variable
  /// replaces the first). Throws SolverError for a value that is not a finite number.
  void SetCoefficient(const MPVariable* variable, double coefficient);
  int index() const noexcept { return index_; }

 private:
  friend class MPSolver;
  MPConstraint(MPSolver* solver, int index) : solver_(solver), index_(index) {}
  MPSolver* solver_;
  int index_;
};

/// The linear objective of an MPSolver.
class MPObjective {
 public:
  void SetCoefficient(const MPVariable* variable, double coefficient);
  void SetMinimization();
  void SetMaximization();
  /// The objective value of the solution found by the last Solve.
  double Value() const;
  /// The best bound proven by the last Solve (equal to Value() when OPTIMAL).
  double BestBound() const;

 private:
  friend class MPSolver;
  explicit MPObjective(MPSolver* solver) : solver_(solver) {}
  MPSolver* solver_;
};

/// The solver: create it, add variables, rows and the objective, then Solve once.
class MPSolver {
 public:
  enum ResultStatus { OPTIMAL, FEASIBLE, INFEASIBLE, UNBOUNDED, ABNORMAL, MODEL_INVALID, NOT_SOLVED };

  /// A solver for a solver id ("CBC" or "CBC_MIXED_INTEGER_PROGRAMMING"); nullptr for any other.
  static std::unique_ptr<MPSolver> CreateSolver(const std::string& solver_id);
  /// The value that stands for an infinite bound.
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
  MPObjective* MutableObjective();

  /// Optional starting solution (one value per variable, in creation order) offered to CBC.
  void SetHint(std::vector<double> values);

  /// Solves with CBC's full default strategy, silently and without a time limit.
  ResultStatus Solve();

  int NumVariables() const;
  int NumConstraints() const;
  /// Number of non-zero coefficients over all rows.
  std::size_t NumNonZeros() const;
  /// Seconds the last Solve took.
  double wall_time() const;
  /// The objective of the LP relaxation at the root, as CBC reported it (NaN when unknown).
  double lp_relaxation_bound() const;

  /// Every variable in creation order.
  const std::deque<MPVariable>& variables() const;

 private:
  MPSolver();
  struct Impl;
  std::unique_ptr<Impl> impl_;
  friend class MPVariable;
  friend class MPConstraint;
  friend class MPObjective;
};

/// The name of a status as the reports print it ("OPTIMAL").
const char* status_name(MPSolver::ResultStatus status);

}  // namespace bursary
