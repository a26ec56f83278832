#include "branch_and_cut.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <CoinError.hpp>

#include "cbc_backend.h"

namespace bursary::detail {

namespace {

constexpr double kCbcIntegerTolerance = 1e-6;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A number as CBC's driver reads it back, to the last bit.
std::string exact_text(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

}  // namespace

FreshBranchModel fresh_branch_model(const Programme& programme, SearchControl& control) {
  return driver_model(model_of(programme, control), control);
}

FreshBranchModel driver_model(std::unique_ptr<OsiSolverInterface> lp, SearchControl& control) {
  return driver_model(model_taking(std::move(lp), /*start_at_solution=*/true), control);
}

FreshBranchModel driver_model(std::unique_ptr<CbcModel> model, SearchControl& control) {
  FreshBranchModel fresh;
  fresh.model = std::move(model);
  CbcMain0(*fresh.model, fresh.settings);
  fresh.settings.noPrinting_ = true;
  silence(*fresh.model);
  // Polled for the stop and the time limit only: the driver's bounds hold only below the cutoff,
  // so no bound is taken from its events.
  watch_search(*fresh.model, control, /*whole_programme=*/false);
  return fresh;
}

void run_branch_driver(FreshBranchModel& fresh, SearchControl& control, double cutoff,
                       double allowed_gap, long long max_nodes) {
  // Nothing printed; the search's own generators and diving, nothing else.
  std::vector<std::string> arguments = {"bursary", "-log", "0", "-slog", "0"};
  for (const char* off : {"-preprocess", "-cuts", "-heuristics"})
    arguments.insert(arguments.end(), {off, "off"});
  for (const char* generator : {"-gomory", "-mixed", "-two"})
    arguments.insert(arguments.end(), {generator, "ifmove"});
  for (const char* diving : {"-DivingC", "-DivingF"})
    arguments.insert(arguments.end(), {diving, "on"});
  if (max_nodes >= 0) arguments.insert(arguments.end(), {"-maxNodes", std::to_string(max_nodes)});
  const double integrality = control.parameters().integrality_tolerance;
  if (integrality != kCbcIntegerTolerance)
    arguments.insert(arguments.end(), {"-integerTolerance", exact_text(integrality)});
  if (cutoff < std::numeric_limits<double>::infinity())
    arguments.insert(arguments.end(), {"-cutoff", exact_text(cutoff)});
  arguments.insert(arguments.end(), {"-allowableGap", exact_text(allowed_gap), "-solve", "-quit"});
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  CbcMain1(static_cast<int>(pointers.size()), pointers.data(), *fresh.model, before_branching,
           fresh.settings);
}

void run_strengthened_branch(CbcModel& model, SearchControl& control, long long max_nodes) {
  if (max_nodes >= 0)
    model.setMaximumNodes(
        static_cast<int>(std::min<long long>(max_nodes, std::numeric_limits<int>::max())));
  add_cut_generators(model, control);
  add_diving_heuristics(model);
  check_solutions_from_basis(model);
  without_restart(model);
  model.solver()->setHintParam(OsiDoPresolveInInitial, true, OsiHintDo);
  model.branchAndBound();
}

bool stopped_at_budget(const CbcModel& model, SearchControl& control, long long budget) {
  const long long node_limit = control.parameters().node_limit;
  return !control.ended() && model.status() == 1 && model.isNodeLimitReached() &&
         model.getNodeCount() >= budget && (node_limit < 0 || model.getNodeCount() < node_limit);
}

MPSolver::ResultStatus branch_and_cut(const Programme& programme, CbcModel& model, Incumbent& best,
                                      double& bound, const SearchEnds& ends, int separated_rows,
                                      SearchControl& control, Outcome& outcome) {
  const int num_cols = programme.num_cols();
  const std::vector<int> integers = programme.integer_columns();
  SolveStats& stats = control.stats();
  auto proven = [&]() { return !best.empty() && control.meets_gap(best.value, bound); };
  control.begin("branch and cut");
  auto cutoff_tolerance = [&] { return 1e-9 * std::max(1.0, std::fabs(best.value)) + 1e-7; };
  const long long node_limit = control.parameters().node_limit;
  const long long budget = control.parameters().search.branch_fresh != 0
                               ? 0
                               : control.parameters().search.branch_fresh_after_nodes;
  // The strengthened relaxation as the earlier stages left it (every cut, its optimal basis and
  // the LP solver's state), before the strengthened form adds its own cuts: the driver goes on
  // over its separated cuts when the programme as built leaves the gap open after its budget of
  // nodes. Released before any polish.
  const long long cuts_after = control.parameters().search.branch_cuts_after_nodes;
  std::unique_ptr<OsiSolverInterface> strengthened;
  if (cuts_after > 0 && model.solver()->getNumRows() > programme.num_rows())
    strengthened.reset(model.solver()->clone());
  auto end_proven = [&]() {
    strengthened.reset();
    return ends.end_proven("branch and cut");
  };
  FreshBranchModel fresh;
  CbcModel* running = &model;
  try {
    if (budget > 0) {
      watch_search(model, control, /*whole_programme=*/true);
      if (!best.empty()) {
        model.setBestSolution(best.values.data(), num_cols, best.value, false);
        model.setAllowableGap(std::max(model.getAllowableGap(), control.allowed_gap(best.value)));
        control.note(best.value, bound);
      }
      run_strengthened_branch(model, control,
                              node_limit >= 0 ? std::min(node_limit, budget) : budget);
      record_search(model, control);
    }
    const bool goes_on = budget == 0 || stopped_at_budget(model, control, budget);
    if (!goes_on) strengthened.reset();  // before the polish
    if (goes_on) {
      if (budget > 0) {  // what the strengthened form found and proved holds
        if (const double* found = model.bestSolution())
          ends.consider(std::vector<double>(found, found + num_cols));
        bound = std::max(bound, from_cbc(model.getBestPossibleObjValue()));
        if (proven()) return end_proven();
      }
      if (control.must_end()) return ends.end_cut_short();  // loading again takes seconds
      fresh = fresh_branch_model(programme, control);
      running = fresh.model.get();
      if (!best.empty()) control.note(best.value, bound);
      const double gap = fresh.model->getAllowableGap();
      long long nodes_left =
          node_limit >= 0 ? node_limit - (budget > 0 ? model.getNodeCount() : 0) : -1;
      auto run_driver = [&](long long most_nodes) {
        run_branch_driver(
            fresh, control, best.empty() ? kInfinity : best.value + cutoff_tolerance(),
            best.empty() ? gap : std::max(gap, control.allowed_gap(best.value)), most_nodes);
        record_search(*running, control);
      };
      const bool then_strengthened = strengthened && (nodes_left < 0 || nodes_left > cuts_after);
      run_driver(then_strengthened ? cuts_after : nodes_left);
      if (then_strengthened && !control.ended() && fresh.model->status() == 1 &&
          fresh.model->isNodeLimitReached()) {
        // The gap is still open after the budget: what the driver found holds, and it goes on
        // over the strengthened relaxation's separated cuts (docs/model.md, "Branch and cut").
        if (const double* found = fresh.model->bestSolution())
          ends.consider(std::vector<double>(found, found + num_cols));
        if (nodes_left >= 0) nodes_left -= fresh.model->getNodeCount();
        if (proven()) return end_proven();
        if (control.must_end()) return ends.end_cut_short();
        // Over the separated cuts alone: without the cut rounds' rows, the driver's nodes are
        // cheaper and close scarce S 2 in 28 s, against 107 s over every row.
        const int rows = strengthened->getNumRows();
        if (separated_rows >= programme.num_rows() && separated_rows < rows) {
          std::vector<int> rounds(rows - separated_rows);
          for (int r = separated_rows; r < rows; ++r) rounds[r - separated_rows] = r;
          strengthened->deleteRows(static_cast<int>(rounds.size()), rounds.data());
          if (resolve(*strengthened, control) != LpResult::optimal) return ends.end_cut_short();
        }
        fresh = driver_model(std::move(strengthened), control);
        running = fresh.model.get();
        if (!best.empty()) control.note(best.value, bound);
        run_driver(nodes_left);
      }
      strengthened.reset();
    }
  } catch (const CoinError&) {
    control.end_stage();
    stats.ended_by = "branch and cut";
    return MPSolver::ABNORMAL;
  }
  CbcModel& branching = *running;
  const double* found = branching.bestSolution();
  if (control.ended()) {
    // After an interrupted LP, CBC's own bound and proofs may be wrong: the bound it last
    // reported before the end is kept, and its solution only when it holds.
    if (found != nullptr) ends.consider(std::vector<double>(found, found + num_cols));
    bound = std::max(bound, control.noted_bound());
    return ends.end_cut_short();
  }
  control.end_stage();
  stats.ended_by = "branch and cut";
  if (found != nullptr) {
    std::vector<double> values(found, found + num_cols);
    for (const int j : integers) values[j] = std::nearbyint(values[j]);
    if (!best.empty() && !(programme.minimised_value(values.data()) < best.value))
      values = best.values;
    adopt(programme, std::move(values), /*snap=*/true, /*polished=*/true, outcome,
          std::move(best.part), &control);
  }
  if (found == nullptr && !best.empty()) {
    // Nothing below the cutoff: when the search is complete, the best solution is optimal.
    adopt(programme, std::move(best.values), /*snap=*/true, /*polished=*/true, outcome,
          std::move(best.part), &control);
    if (branching.status() == 0 &&
        (branching.isProvenOptimal() || branching.isProvenInfeasible())) {
      outcome.best_bound = programme.reported(programme.minimised_value(outcome.solution.data()) -
                                              cutoff_tolerance());
      return MPSolver::OPTIMAL;
    }
    // The driver's bound holds only below its cutoff: the bound of the earlier stages stands.
    const double branch_bound = fresh.model ? bound : from_cbc(branching.getBestPossibleObjValue());
    outcome.best_bound = programme.reported(std::min(branch_bound, bound));
    return branching.status() == 2 || branching.isAbandoned() ? MPSolver::ABNORMAL
                                                              : MPSolver::FEASIBLE;
  }
  const bool complete = branching.status() == 0 && branching.isProvenOptimal();
  outcome.best_bound = programme.reported(
      fresh.model && !complete ? bound : from_cbc(branching.getBestPossibleObjValue()));
  const bool has_solution = outcome.has_solution;
  if (branching.status() == 0 && branching.isProvenOptimal() && has_solution)
    return MPSolver::OPTIMAL;
  if (branching.status() == 0 && branching.isProvenInfeasible() && !has_solution) {
    stats.ended_by = "branch and cut";
    return MPSolver::INFEASIBLE;
  }
  if (branching.status() == 2 || branching.isAbandoned()) return MPSolver::ABNORMAL;
  return has_solution ? MPSolver::FEASIBLE : MPSolver::NOT_SOLVED;
}

}  // namespace bursary::detail
