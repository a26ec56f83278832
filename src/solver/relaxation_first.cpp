#include "relaxation_first.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <CbcModel.hpp>
#include <CbcSolver.hpp>
#include <ClpSolve.hpp>
#include <CoinWarmStartBasis.hpp>
#include <OsiClpSolverInterface.hpp>

#include "branch_and_cut.h"
#include "cbc_backend.h"
#include "cut_rounds.h"
#include "nearby_search.h"
#include "polish.h"
#include "restricted_master.h"
#include "separation.h"

namespace bursary::detail {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Programmes with at least this many variables take the network relaxation's bound by default:
// below it the root LP takes well under a second.
constexpr int kNetworkMinColumns = 200000;
// The root LP solved again from nothing, with the given simplex and presolve.
void solve_from_nothing(OsiClpSolverInterface& root, ClpSolve::SolveType simplex,
                        ClpSolve::PresolveType presolve) {
  ClpSolve options;
  options.setSolveType(simplex);
  options.setPresolveType(presolve);
  root.setSolveOptions(options);
  root.initialSolve();
}

// The root LP from a basis kept from an earlier Solve whose rows and variables come first in
// this one's; false when the basis does not fit.
bool solve_from_basis(OsiClpSolverInterface& root, const CoinWarmStartBasis& kept) {
  const int rows = root.getNumRows(), cols = root.getNumCols();
  if (kept.getNumArtificial() > rows || kept.getNumStructural() > cols) return false;
  CoinWarmStartBasis basis(kept);
  const int old_rows = kept.getNumArtificial(), old_cols = kept.getNumStructural();
  basis.resize(rows, cols);
  for (int i = old_rows; i < rows; ++i) basis.setArtifStatus(i, CoinWarmStartBasis::basic);
  for (int j = old_cols; j < cols; ++j) basis.setStructStatus(j, CoinWarmStartBasis::atLowerBound);
  if (!root.setWarmStart(&basis)) return false;
  bool dual = true;
  OsiHintStrength strength = OsiHintIgnore;
  root.getHintParam(OsiDoDualInResolve, dual, strength);
  root.setHintParam(OsiDoDualInResolve, false, OsiHintDo);  // the basis is primal feasible
  root.resolve();
  root.setHintParam(OsiDoDualInResolve, dual, strength);
  return true;
}

}  // namespace

// The stages, and why a solution at the bound is optimal: docs/model.md, "The search".
// Longer than a function should be (about 270 lines): the stages share the incumbent, the bound
// and the ways the search ends, as lambdas over one CBC model; each stage's own work lives in its
// file, and what is left here is their order and what each hands to the next.
MPSolver::ResultStatus solve_relaxation_first(const Programme& programme,
                                              const std::vector<double>& hint,
                                              const CutSeparator& separator,
                                              const SolutionProposer& proposer,
                                              const NetworkRelaxation& network,
                                              SearchControl& control, Outcome& outcome) {
  const int num_cols = programme.num_cols();
  const std::vector<int> integers = programme.integer_columns();
  SolveStats& stats = control.stats();
  // Seconds of the work around the stages, added to the stats under a name.
  auto timed = [&stats](const char* part, auto&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    stats.outside_seconds.emplace_back(
        part, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  };
  std::unique_ptr<CbcModel> loaded;
  CbcSolverUsefulData settings;

  // The better of the candidates: the starting solution, relaxation solutions that are whole,
  // and the solutions found near the relaxation.
  Incumbent best;
  auto consider = [&](std::vector<double> candidate,
                      std::unique_ptr<ContinuousPart> part = nullptr) {
    candidate.resize(num_cols, 0.0);
    for (const int j : integers) candidate[j] = std::nearbyint(candidate[j]);
    if (!programme.keeps_every_rule(candidate)) return;
    const double value = programme.minimised_value(candidate.data());
    if (value < best.value) {
      best.value = value;
      best.values = std::move(candidate);
      best.part = std::move(part);
      control.note(best.value, -kInfinity);
    }
  };
  // The objective of the last relaxation solved to optimality: a bound on every solution.
  double bound = -kInfinity;
  // The network relaxation's bound (minimised), which every later bound keeps.
  double network_bound = -kInfinity;
  auto proven = [&]() { return !best.empty() && control.meets_gap(best.value, bound); };

  // The ways the search ends. A solution that meets the bound within the gap is the answer.
  auto end_proven = [&](const std::string& stage) {
    control.end_stage();
    stats.ended_by = stage;
    loaded.reset();  // the search is over: the polish solves an LP of its own, not beside this one
    timed("polish", [&] {
      adopt(programme, std::move(best.values), /*snap=*/true, /*polished=*/true, outcome,
            std::move(best.part), &control);
    });
    outcome.best_bound =
        programme.reported(std::min(bound, programme.minimised_value(outcome.solution.data())));
    return MPSolver::OPTIMAL;
  };
  // Cut short by the stop callback or the time limit: the best solution so far, unproven.
  auto end_cut_short = [&]() {
    if (proven()) return end_proven(control.stage());
    control.end_stage();
    stats.ended_by = control.end_reason();
    outcome.best_bound = std::isfinite(bound) ? programme.reported(bound) : kNaN;
    if (best.empty()) return MPSolver::NOT_SOLVED;
    adopt(programme, std::move(best.values), /*snap=*/true, /*polished=*/false, outcome);
    return MPSolver::FEASIBLE;
  };
  auto end_infeasible = [&](const std::string& stage) {
    control.end_stage();
    stats.ended_by = stage;
    outcome.best_bound = programme.maximize ? -kInfinity : kInfinity;
    return MPSolver::INFEASIBLE;
  };
  // An unbounded or troubled relaxation: CBC's full strategy decides, in the time left.
  auto hand_to_cbc = [&]() {
    control.end_stage();
    return solve_with_cbc(programme, hint, control, outcome);
  };

  if (!hint.empty()) {
    bool complete = static_cast<int>(hint.size()) >= num_cols;
    for (int j = 0; complete && j < num_cols; ++j) complete = !std::isnan(hint[j]);
    if (complete) consider(hint);
  }
  if (control.must_end()) return end_cut_short();

  using End = std::optional<MPSolver::ResultStatus>;
  // The proposer's candidates from the relaxation just solved (and the best solution so far):
  // each as proposed, and unless that proves it, with its continuous part solved again with its
  // integers held; integer values tried before are not tried again.
  std::vector<std::vector<double>> proposed;
  // The continuous part is solved again (an LP over the pool money, as long as a stage at the
  // smaller sizes) only for a candidate that breaks a rule as proposed, or whose objective lies
  // within search.proposal_resolve_gaps times the allowed gap of the bound, where the best split
  // may prove it.
  auto near_enough = [&](const std::vector<double>& candidate) {
    if (!programme.keeps_every_rule(candidate)) return true;
    const double value = programme.minimised_value(candidate.data());
    return value - bound <=
           control.parameters().search.proposal_resolve_gaps * control.allowed_gap(value);
  };
  auto propose_from = [&](std::span<const double> x, const std::string& stage,
                          bool resolve) -> End {
    if (!proposer || integers.empty()) return std::nullopt;
    if (control.must_end()) return end_cut_short();
    if (control.stage() != stage) control.begin(stage);
    std::vector<std::vector<double>> candidates =
        proposer(x, best.values, [&control] { return control.must_end(); });
    for (std::vector<double>& candidate : candidates) {
      if (control.must_end() || proven()) break;
      candidate.resize(num_cols, 0.0);
      std::vector<double> whole;
      for (const int j : integers) whole.push_back(std::nearbyint(candidate[j]));
      if (std::find(proposed.begin(), proposed.end(), whole) != proposed.end()) continue;
      proposed.push_back(std::move(whole));
      consider(candidate);
      if (!resolve || proven() || !near_enough(candidate)) continue;
      std::unique_ptr<ContinuousPart> part;
      if (solve_continuous(programme, candidate, /*tight=*/false, &part, &control))
        consider(std::move(candidate), std::move(part));
    }
    if (proven()) return end_proven(stage);
    if (control.must_end()) return end_cut_short();
    return std::nullopt;
  };
  // The network relaxation, when the parameters ask for it: its bound holds for every later
  // stage, and with `always` a solution proposed from its values that meets it ends the search
  // before the root LP (docs/model.md, "The flow relaxation").
  const NetworkRelaxationUse use = control.parameters().network_relaxation;
  RelaxedSolution relaxed;  // kept for the root LP's restricted master
  const bool propose_from_network = use == NetworkRelaxationUse::always;
  if (network && !programme.maximize && !integers.empty() &&
      (propose_from_network || (use == NetworkRelaxationUse::bound_on_large_programmes &&
                                num_cols >= kNetworkMinColumns))) {
    control.begin("flow");
    relaxed = network();
    if (std::isfinite(relaxed.bound) && static_cast<int>(relaxed.values.size()) >= num_cols) {
      network_bound = relaxed.bound - programme.offset;
      bound = network_bound;
      outcome.lp_bound = relaxed.bound;
      control.note(kInfinity, bound);
      if (proven()) return end_proven("flow");
      // As proposed only: solving their continuous part again costs more than the root LP.
      if (propose_from_network)
        if (const End end = propose_from(relaxed.values, "flow proposal", /*resolve=*/false))
          return *end;
    }
    if (control.must_end()) return end_cut_short();
  }

  // The programme goes into CBC only now, so that the flow's network is never held beside it.
  control.end_stage();
  timed("loading", [&] {
    loaded = model_of(programme, control);
    CbcMain0(*loaded, settings);  // CBC's own settings for its LP solver
    silence(*loaded);
  });
  CbcModel& model = *loaded;
  OsiSolverInterface& relaxation = *model.solver();  // valid until branch and cut starts
  // A relaxation solution whose integers are all whole is a candidate itself.
  auto consider_relaxation = [&]() {
    const double* x = relaxation.getColSolution();
    for (const int j : integers)
      if (std::fabs(x[j] - std::nearbyint(x[j])) > 1e-9) return;
    consider(std::vector<double>(x, x + num_cols));
  };
  // After an LP solved to optimality: its bound, and its solution when whole.
  auto take_relaxation = [&]() {
    bound = std::max(relaxation.getObjValue(), network_bound);
    control.note(kInfinity, bound);
    consider_relaxation();
  };
  auto proposal_stage = [&]() -> End {
    const double* x = relaxation.getColSolution();
    return propose_from(std::span<const double>(x, static_cast<std::size_t>(num_cols)), "proposal",
                        /*resolve=*/true);
  };
  control.begin("root LP");
  // From the start, when there is one, through a restricted master (which also brings in the
  // flow's columns, when the flow was solved); otherwise primal simplex after presolve:
  // docs/model.md, "Root LP".
  auto& root = dynamic_cast<OsiClpSolverInterface&>(relaxation);
  const bool widen = control.parameters().search.master_flow_columns != 0 &&
                     static_cast<int>(relaxed.values.size()) >= num_cols;
  const Restricted from_start =
      !best.empty() && worth_restricting(root, control.parameters().search)
          ? solve_from_start(root, best.values,
                             widen ? std::span<const double>(relaxed.values.data(),
                                                             static_cast<std::size_t>(num_cols))
                                   : std::span<const double>(),
                             control)
          : Restricted::unsolved;
  std::vector<double>().swap(relaxed.values);  // the flow's part is done
  if (from_start == Restricted::ended) return end_cut_short();
  if (from_start == Restricted::solved)
    relaxation.resolve();  // from the restriction's basis: it only confirms the optimum
  // From the basis an earlier Solve of the same rows kept, by primal simplex: the rows and
  // variables added since stand basic and at their lower bounds.
  const bool from_kept = from_start == Restricted::unsolved && outcome.root_basis != nullptr &&
                         solve_from_basis(root, *outcome.root_basis);
  outcome.root_basis.reset();
  const bool solved = from_kept || from_start == Restricted::solved;
  if (!solved || (!relaxation.isProvenOptimal() && !control.ended()))
    solve_from_nothing(root, ClpSolve::usePrimal, ClpSolve::presolveOn);
  stats.lp_iterations += relaxation.getIterationCount();
  if (control.ended()) return end_cut_short();
  if (relaxation.isProvenPrimalInfeasible() && !relaxation.isProvenDualInfeasible()) {
    // Presolve's own tolerances may find a programme whose rows hold with no room to spare,
    // such as floors that take a pool's last cent, infeasible where its values span many orders
    // of magnitude: the proof is asked of the simplex on the whole programme.
    solve_from_nothing(root, ClpSolve::useDual, ClpSolve::presolveOff);
    stats.lp_iterations += relaxation.getIterationCount();
    if (control.ended()) return end_cut_short();
  }
  // No relaxed solution, so no solution at all.
  if (relaxation.isProvenPrimalInfeasible() && !relaxation.isProvenDualInfeasible())
    return end_infeasible("root LP");
  if (!relaxation.isProvenOptimal()) return hand_to_cbc();
  outcome.lp_bound = programme.reported(relaxation.getObjValue());
  if (control.parameters().keep_root_basis) {
    std::unique_ptr<CoinWarmStart> start(relaxation.getWarmStart());
    if (auto* basis = dynamic_cast<CoinWarmStartBasis*>(start.get())) {
      start.release();
      outcome.root_basis.reset(basis);
    }
  }
  take_relaxation();
  if (proven()) return end_proven("root LP");

  // Each stage below runs only while a gap is left; the stage that closes it ends the search.
  // A stage that strengthens the relaxation: the status to end with, or none to go on.
  auto lp_stage = [&](const std::string& stage, const std::function<LpResult()>& body) -> End {
    control.begin(stage);
    switch (body()) {
      case LpResult::ended:
        return end_cut_short();
      case LpResult::infeasible:
        return end_infeasible(stage);  // the cuts hold for every solution
      case LpResult::troubled:
        return hand_to_cbc();
      case LpResult::optimal:
        break;
    }
    take_relaxation();
    if (proven()) return end_proven(stage);
    return std::nullopt;
  };
  // A search for a solution near the relaxation's.
  auto nearby_stage = [&](const std::string& stage, Neighbourhood neighbourhood) -> End {
    if (control.must_end()) return end_cut_short();
    if (control.parameters().search.nearby_nodes == 0) return std::nullopt;  // turned off
    control.begin(stage);
    std::vector<double> nearby;
    if (search_near(relaxation, integers, neighbourhood, control, nearby))
      consider(std::move(nearby));
    if (proven()) return end_proven(stage);
    if (control.must_end()) return end_cut_short();
    return std::nullopt;
  };

  if (const End end = proposal_stage()) return *end;
  int separated_rows = -1;  // the relaxation's rows after separation, when it ran
  if (separator && !integers.empty()) {
    if (const End end =
            lp_stage("separation", [&] { return run_separation(relaxation, separator, control); }))
      return *end;
    separated_rows = relaxation.getNumRows();
    if (const End end = proposal_stage()) return *end;
  }
  if (const End end = nearby_stage("nearby search", Neighbourhood::narrow)) return *end;
  if (!integers.empty()) {
    // Each round's bound is the relaxation's objective just solved.
    auto proven_by_round = [&] {
      return !best.empty() && control.meets_gap(best.value, relaxation.getObjValue());
    };
    if (const End end = lp_stage(
            "cut rounds", [&] { return run_cut_rounds(relaxation, control, proven_by_round); }))
      return *end;
    if (const End end = proposal_stage()) return *end;
    if (const End end = nearby_stage("wide nearby search", Neighbourhood::wide)) return *end;
  }

  // A node budget of 0 asks for no branch and cut: the best solution of the stages above stands.
  if (control.parameters().node_limit == 0) {
    if (proven()) return end_proven(control.stage());
    control.end_stage();
    stats.ended_by = "node limit";
    outcome.best_bound = std::isfinite(bound) ? programme.reported(bound) : kNaN;
    if (best.empty()) return MPSolver::NOT_SOLVED;
    adopt(programme, std::move(best.values), /*snap=*/true, /*polished=*/true, outcome,
          std::move(best.part), &control);
    return MPSolver::FEASIBLE;
  }

  // Otherwise branch and cut from the best solution (docs/model.md, "Branch and cut").
  return branch_and_cut(programme, model, best, bound, {consider, end_proven, end_cut_short},
                        separated_rows, control, outcome);
}

}  // namespace bursary::detail
