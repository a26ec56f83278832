#include "cbc_backend.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <CbcEventHandler.hpp>
#include <CbcHeuristicDiveCoefficient.hpp>
#include <CbcHeuristicDiveFractional.hpp>
#include <CbcSolver.hpp>
#include <ClpEventHandler.hpp>
#include <ClpSimplex.hpp>
#include <CoinError.hpp>
#include <CoinFinite.hpp>
#include <CoinPackedMatrix.hpp>

#include "polish.h"

namespace bursary::detail {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// CBC's and CLP's own defaults, which the parameters' defaults repeat.
constexpr double kCbcIntegerTolerance = 1e-6;
constexpr double kClpPrimalTolerance = 1e-7;
// CBC's smallest absolute gap, kept when the relative gap allows less.
constexpr double kCbcAllowableGap = 1e-10;
// CbcModel::specialOptions: try a reduced model after 100 nodes, and after 0 nodes (its restart).
constexpr int kCbcRestartAfterNodes = 512;
constexpr int kCbcRestartAtRoot = 32768;

// Polls the control at the end of every simplex iteration; stopping there leaves the LP with
// status 5 ("stopped by event"), which the searches read as "ended".
class LpWatch : public ClpEventHandler {
 public:
  LpWatch(SearchControl& control, bool at_factorizations)
      : control_(&control), at_factorizations_(at_factorizations) {}
  ClpEventHandler* clone() const override { return new LpWatch(*this); }
  int event(Event which) override {
    // Every other event has its own meaning for the return value; only these are answered.
    if (which != endOfIteration && !(at_factorizations_ && which == endOfFactorization)) return -1;
    return control_->must_end() ? 0 : -1;
  }

 private:
  SearchControl* control_;
  bool at_factorizations_;
};

// Polls the control at every event of a branch and cut; for the whole programme, also records
// its solutions and bounds and keeps CBC's absolute gap at what the relative gap allows for the
// best solution found.
class SearchWatch : public CbcEventHandler {
 public:
  SearchWatch(SearchControl& control, bool whole_programme)
      : control_(&control), whole_programme_(whole_programme) {}
  CbcEventHandler* clone() const override { return new SearchWatch(*this); }
  CbcAction event(CbcEvent) override {
    if (control_->must_end()) return stop;
    if (!whole_programme_ || model_ == nullptr) return noAction;
    const bool has_solution = model_->bestSolution() != nullptr;
    const double objective = has_solution ? model_->getObjValue() : COIN_DBL_MAX;
    control_->note(objective, model_->getBestPossibleObjValue());
    if (has_solution && objective != last_objective_) {
      last_objective_ = objective;
      model_->setAllowableGap(std::max(kCbcAllowableGap, control_->allowed_gap(objective)));
    }
    return noAction;
  }

 private:
  SearchControl* control_;
  bool whole_programme_;
  double last_objective_ = kNaN;
};

}  // namespace

void watch_iterations(ClpSimplex& lp, SearchControl& control, bool at_factorizations) {
  LpWatch watch(control, at_factorizations);
  lp.passInEventHandler(&watch);  // keeps a copy
}

void watch_lp(OsiClpSolverInterface& lp, SearchControl& control) {
  watch_iterations(*lp.getModelPtr(), control);
  const double primal = control.parameters().primal_tolerance;
  if (primal != kClpPrimalTolerance) lp.setDblParam(OsiPrimalTolerance, primal);
}

void load_into(const Programme& programme, OsiClpSolverInterface& lp, SearchControl& control) {
  const int num_cols = programme.num_cols();
  const CbcTerms terms = programme.cbc_terms();
  std::vector<int> lengths(num_cols);
  for (int j = 0; j < num_cols; ++j)
    lengths[j] = programme.matrix_start[j + 1] - programme.matrix_start[j];
  const CoinPackedMatrix matrix(true, programme.num_rows(), num_cols,
                                programme.matrix_start[num_cols], programme.matrix_value.data(),
                                programme.matrix_row.data(), programme.matrix_start.data(),
                                lengths.data());
  lp.messageHandler()->setLogLevel(0);
  lp.loadProblem(matrix, terms.lower.data(), terms.upper.data(), terms.cost.data(),
                 terms.row_lower.data(), terms.row_upper.data());
  const std::vector<int> integers = programme.integer_columns();
  if (!integers.empty()) lp.setInteger(integers.data(), static_cast<int>(integers.size()));
  watch_lp(lp, control);
}

namespace {

// CbcModel's constructor copies the solver it is given twice, as its own and as a reference kept
// for a reset that neither search asks for. Given the columns alone, both copies hold no matrix;
// the LP itself then replaces the first, and nothing else the constructor takes from the solver
// differs: the column count, integrality and the columns' starting values. The reference still
// holds five values per column (a gigabyte at tens of millions of columns) for as long as the
// model lives: it is left an empty programme.
std::unique_ptr<CbcModel> model_of_columns(int num_cols, const double* lower, const double* upper,
                                           const double* cost, const std::vector<int>& integers,
                                           const double* start) {
  std::unique_ptr<CbcModel> model;
  {
    const std::vector<CoinBigIndex> no_entries(num_cols + 1, 0);
    OsiClpSolverInterface columns;
    columns.messageHandler()->setLogLevel(0);
    columns.loadProblem(num_cols, 0, no_entries.data(), nullptr, nullptr, lower, upper, cost,
                        nullptr, nullptr);
    if (!integers.empty()) columns.setInteger(integers.data(), static_cast<int>(integers.size()));
    if (start != nullptr) columns.setColSolution(start);
    model = std::make_unique<CbcModel>(columns);
  }
  if (auto* reference = dynamic_cast<OsiClpSolverInterface*>(model->referenceSolver())) {
    const CoinBigIndex no_start = 0;
    reference->loadProblem(0, 0, &no_start, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr);
  }
  return model;
}

}  // namespace

// The model is made before the LP is loaded, so that its copies of the columns are never held
// beside the LP.
std::unique_ptr<CbcModel> model_of(const Programme& programme, SearchControl& control) {
  std::unique_ptr<CbcModel> model;
  {
    const CbcTerms terms = programme.cbc_terms();
    model = model_of_columns(programme.num_cols(), terms.lower.data(), terms.upper.data(),
                             terms.cost.data(), programme.integer_columns(), nullptr);
  }
  auto lp = std::make_unique<OsiClpSolverInterface>();
  load_into(programme, *lp, control);
  OsiSolverInterface* solver = lp.release();
  model->assignSolver(solver, /*deleteSolver=*/true);
  return model;
}

std::unique_ptr<CbcModel> model_taking(std::unique_ptr<OsiSolverInterface> lp,
                                       bool start_at_solution) {
  const int num_cols = lp->getNumCols();
  std::vector<int> integers;
  for (int j = 0; j < num_cols; ++j)
    if (lp->isInteger(j)) integers.push_back(j);
  std::unique_ptr<CbcModel> model =
      model_of_columns(num_cols, lp->getColLower(), lp->getColUpper(), lp->getObjCoefficients(),
                       integers, start_at_solution ? lp->getColSolution() : nullptr);
  OsiSolverInterface* solver = lp.release();
  model->assignSolver(solver, /*deleteSolver=*/true);
  return model;
}

// CBC's restart, which its settings turn on: after 50 and 100 nodes branch and bound fixes
// columns by reduced cost, searches the model that is left as a search of its own (with the
// default strategy's generators, flow covers among them) and then ends the whole search as
// complete, also when that search stopped without a proof (at the node limit it inherits).
// Its flow covers can cut off better solutions: with the cutoff at 79,633.51 the restarted
// search ended at its root where 79,605.64 exists in the model it searched. So it is off.
void without_restart(CbcModel& model) {
  model.setSpecialOptions(model.specialOptions() & ~(kCbcRestartAfterNodes | kCbcRestartAtRoot));
}

// Called by CBC's driver at its stages: the restart off just before its branch and bound.
int before_branching(CbcModel* model, int where) {
  constexpr int kJustBeforeBranchAndBound = 3;
  if (where == kJustBeforeBranchAndBound) without_restart(*model);
  return 0;
}

void silence(CbcModel& model) {
  model.messageHandler()->setLogLevel(0);
  model.solver()->messageHandler()->setLogLevel(0);
  model.setLogLevel(0);
}

void watch_search(CbcModel& model, SearchControl& control, bool whole_programme) {
  SearchWatch watch(control, whole_programme);
  model.passInEventHandler(&watch);  // keeps a copy
  model.setUseElapsedTime(true);
  const double left = control.seconds_left();
  if (left < kInfinity) model.setMaximumSeconds(left);
  const double integrality = control.parameters().integrality_tolerance;
  if (integrality != kCbcIntegerTolerance) model.setIntegerTolerance(integrality);
}

void record_search(const CbcModel& model, SearchControl& control) {
  control.stats().nodes += model.getNodeCount();
  control.stats().lp_iterations += model.getIterationCount();
  if (model.maximumSecondsReached()) control.note_time_limit();
}

LpResult resolve(OsiSolverInterface& relaxation, SearchControl& control) {
  relaxation.resolve();
  control.stats().lp_iterations += relaxation.getIterationCount();
  if (control.ended()) return LpResult::ended;
  if (relaxation.isProvenOptimal()) return LpResult::optimal;
  return relaxation.isProvenPrimalInfeasible() ? LpResult::infeasible : LpResult::troubled;
}

void check_solutions_from_basis(CbcModel& model) {
  model.setSpecialOptions(model.specialOptions() | 2);
}

void add_cut_generators(CbcModel& model, SearchControl& control) {
  CutGenerators generators(&control);
  model.addCutGenerator(&generators.gomory, -1, "Gomory");
  model.addCutGenerator(&generators.rounding, -1, "MixedIntegerRounding2");
  model.addCutGenerator(&generators.two_step, -1, "TwoMirCuts");
}

void add_diving_heuristics(CbcModel& model) {
  CbcHeuristicDiveCoefficient coefficient(model);
  CbcHeuristicDiveFractional fractional(model);
  model.addHeuristic(&coefficient);
  model.addHeuristic(&fractional);
}

MPSolver::ResultStatus solve_with_cbc(const Programme& programme, const std::vector<double>& hint,
                                      SearchControl& control, Outcome& outcome) {
  const int num_cols = programme.num_cols();
  const std::unique_ptr<CbcModel> loaded = model_of(programme, control);
  CbcModel& model = *loaded;
  CbcSolverUsefulData solver_data;
  CbcMain0(model, solver_data);
  // CBC writes through its message handlers and, with printing on, with printf: all off.
  solver_data.noPrinting_ = true;
  model.messageHandler()->setLogLevel(0);
  model.solver()->messageHandler()->setLogLevel(0);
  watch_search(model, control, true);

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

  // The arguments of CBC's own command-line solver: default strategy, nothing printed, the time
  // left (elapsed time) as its own limit.
  std::vector<std::string> arguments = {"bursary", "-log", "0", "-slog", "0"};
  const double left = control.seconds_left();
  if (left < kInfinity) {
    arguments.insert(arguments.end(), {"-timeMode", "elapsed", "-seconds", std::to_string(left)});
  }
  if (control.parameters().node_limit >= 0)
    arguments.insert(arguments.end(),
                     {"-maxNodes", std::to_string(control.parameters().node_limit)});
  const double integrality = control.parameters().integrality_tolerance;
  if (integrality != kCbcIntegerTolerance)
    arguments.insert(arguments.end(), {"-integerTolerance", std::to_string(integrality)});
  arguments.insert(arguments.end(), {"-solve", "-quit"});
  std::vector<const char*> argument_pointers;
  for (const std::string& argument : arguments) argument_pointers.push_back(argument.c_str());

  control.begin("branch and cut");
  if (control.must_end()) {
    // Ended before CBC ran: a complete hint that keeps every rule is the solution found.
    control.stats().ended_by = control.end_reason();
    std::vector<double> start = hint;
    start.resize(num_cols, kNaN);
    for (int j = 0; j < num_cols; ++j)
      if (programme.col_integer[j]) start[j] = std::nearbyint(start[j]);
    if (!programme.keeps_every_rule(start)) return MPSolver::NOT_SOLVED;
    adopt(programme, std::move(start), /*snap=*/false, /*polished=*/false, outcome);
    return MPSolver::FEASIBLE;
  }
  try {
    CbcMain1(static_cast<int>(argument_pointers.size()), argument_pointers.data(), model,
             before_branching, solver_data);
  } catch (const CoinError&) {
    control.stats().ended_by = "branch and cut";
    return MPSolver::ABNORMAL;
  }
  record_search(model, control);
  control.end_stage();
  const bool ended = control.ended();
  control.stats().ended_by = ended ? control.end_reason() : "branch and cut";

  const double* best = model.bestSolution();
  if (best != nullptr && model.getNumCols() == num_cols) {
    std::vector<double> values(best, best + num_cols);
    // CBC accepts an integer column within its integrality tolerance (values such as
    // 0.9999999999999999); an integer variable's value is reported as the integer itself.
    for (int j = 0; j < num_cols; ++j)
      if (programme.col_integer[j]) values[j] = std::nearbyint(values[j]);
    // A search cut short may leave a solution of an interrupted LP: kept only when it holds.
    if (!ended || programme.keeps_every_rule(values)) {
      adopt(programme, std::move(values), /*snap=*/false, /*polished=*/!ended, outcome, nullptr,
            &control);
    }
  }
  if (ended) {
    // After an interrupted LP, CBC's own bound and proofs may be wrong: the last bound it
    // reported before the end is kept, and only a gap met by then is a proof.
    double bound = control.noted_bound();
    if (!outcome.has_solution) {
      outcome.best_bound = std::isfinite(bound) ? programme.reported(bound) : kNaN;
      return MPSolver::NOT_SOLVED;
    }
    const double objective = programme.minimised_value(outcome.solution.data());
    // A bound above the solution's own objective is no bound at all (after a search cut short,
    // CBC can report one of a programme it transformed): the root relaxation's bound stands in
    // where it holds, and otherwise nothing is proven.
    const auto holds = [&](double b) {
      return b <= objective + 1e-9 * std::max(1.0, std::fabs(objective)) + 1e-7;
    };
    if (!holds(bound)) {
      const double root = from_cbc(model.getContinuousObjective());
      bound = std::isfinite(root) && holds(root) ? root : -kInfinity;
    }
    outcome.best_bound = std::isfinite(bound) ? programme.reported(bound) : kNaN;
    if (control.meets_gap(objective, bound)) {
      polish(programme, outcome, nullptr, &control);
      return MPSolver::OPTIMAL;
    }
    return MPSolver::FEASIBLE;
  }

  outcome.best_bound = programme.reported(from_cbc(model.getBestPossibleObjValue()));
  const double continuous = from_cbc(model.getContinuousObjective());
  if (std::isfinite(continuous)) {
    outcome.lp_bound = programme.reported(continuous);
  } else if (programme.integer_columns().empty() && outcome.has_solution) {
    outcome.lp_bound =
        outcome.objective_value;  // a programme without integers is its own relaxation
  }

  // Status 0 means the search finished; the secondary status and the proofs say how. An
  // unbounded relaxation may also read as proven infeasible, so it is tested first.
  if (model.status() == 0) {
    if (model.isContinuousUnbounded()) {
      outcome.best_bound = programme.maximize ? kInfinity : -kInfinity;
      return MPSolver::UNBOUNDED;
    }
    if (model.isProvenOptimal() && outcome.has_solution) return MPSolver::OPTIMAL;
    if (model.isProvenInfeasible()) {
      outcome.has_solution = false;
      outcome.solution.clear();
      outcome.objective_value = kNaN;
      return MPSolver::INFEASIBLE;
    }
  }
  if (model.status() == 2 || model.isAbandoned()) return MPSolver::ABNORMAL;
  return outcome.has_solution ? MPSolver::FEASIBLE : MPSolver::NOT_SOLVED;
}

}  // namespace bursary::detail
