#pragma once

// How a Solve searches and when it stops, and what it did.

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace bursary {

/// How Solve searches.
enum class SearchStrategy {
  /// CBC's full default strategy, as its command-line solver runs it.
  cbc_default,
  /// The relaxation first: solve it, strengthen it with the separator's cuts, search the
  /// integers it leaves fractional (and the starting solution) for a solution, and stop as soon
  /// as one meets the relaxation's bound within the gap; only otherwise branch and cut over the
  /// whole programme, from that solution, without CBC's preprocessing, probing or heuristics.
  relaxation_first,
};

/// How the relaxation_first search uses the programme's network relaxation (when it has one),
/// solved before its root LP.
enum class NetworkRelaxationUse {
  /// On programmes of many variables, where it is far cheaper than the root LP: its bound alone,
  /// which every later bound keeps (a pass cut short still has one).
  bound_on_large_programmes,
  /// On every programme: its bound, and solutions proposed from its values, which end the search
  /// before the root LP when one meets the bound.
  always,
  never,
};

/// A snapshot of a search, handed to SolveParameters::progress from the solving thread.
struct SolveProgress {
  /// The stage running: "root LP", "separation", "nearby search", "cut rounds",
  /// "branch and cut", ...
  std::string stage;
  /// Seconds since Solve began.
  double seconds = 0;
  /// The best solution's objective found so far (NaN: none yet).
  double objective = std::numeric_limits<double>::quiet_NaN();
  /// The best proven bound (NaN: none yet).
  double bound = std::numeric_limits<double>::quiet_NaN();
  /// |objective - bound| / max(|objective|, 1e-9); NaN when either is NaN.
  double relative_gap() const {
    if (std::isnan(objective) || std::isnan(bound)) return std::numeric_limits<double>::quiet_NaN();
    return std::fabs(objective - bound) / std::max(std::fabs(objective), 1e-9);
  }
};

/// The limits of the relaxation-first search's stages (docs/model.md, "Search settings"). The
/// defaults are the values the benchmark chose; run_bench --set name=value varies them.
struct SearchSettings {
  /// Rounds of the separator's cuts at most, and rounds in a row that leave the bound where it
  /// was before the separation stops.
  int separation_rounds = 25;
  int separation_still_rounds = 3;
  /// Rounds of CBC's cut generators at most.
  int cut_rounds = 25;
  /// Branch-and-cut nodes of the wide nearby search; the narrow one takes a quarter of them
  /// (0: no nearby search).
  int nearby_nodes = 200;
  /// Rows up to this length widen the wide nearby search to all their columns.
  int wide_row_length = 64;
  /// A root LP from a start goes through a restricted master only with at least this many
  /// columns, and this many per row; and it prices columns in this many passes at most.
  int master_min_columns = 50000;
  int master_columns_per_row = 4;
  int master_pricing_passes = 100;
  /// 1: the restricted master's first pricing pass also brings in the columns the network
  /// relaxation's solution leaves nonzero, when the search solved it; 0: priced columns alone.
  int master_flow_columns = 1;
  /// A proposed solution's continuous part is solved again when it breaks a rule as proposed or
  /// its objective lies within this many allowed gaps of the bound.
  double proposal_resolve_gaps = 10;
  /// 0: the last stage's branch and cut runs over the strengthened relaxation, every cut of the
  /// earlier stages kept, from the best solution as CBC's incumbent; 1: over the programme as
  /// built, through CBC's own driver (which restarts the search once reduced costs fix many
  /// columns), with the best solution so far as its cutoff. The second closes gaps the first
  /// leaves open on some programmes but is slower on most (docs/model.md, "Branch and cut").
  int branch_fresh = 0;
  /// With branch_fresh 0, the strengthened form runs for at most this many nodes; a gap it
  /// leaves open goes on in the fresh form from the best solution found (0: the fresh form at
  /// once). The budget is counted in nodes, so the same programme always takes the same path.
  int branch_fresh_after_nodes = 30;
  /// Nodes of the fresh form over the programme as built before a gap still open goes on
  /// through the same driver over the strengthened relaxation (the programme with every cut of
  /// the earlier stages), from the best solution found (0: the programme as built to the end).
  int branch_cuts_after_nodes = 1000;
  /// 1: where the root LP takes a restricted master, each separation round is re-solved over part
  /// of the columns first and its basis confirmed over all of them; 0: over every column at once.
  /// Off by default: it cut scarce L's separation stage sevenfold but lands on other optimal
  /// vertices, which slowed the nearby search after it (docs/model.md, "Separation rounds").
  int separation_master = 0;
  /// The continuous part of a solution (the polish, and a proposal's part solved again) is solved
  /// by CLP's sprint, over part of its columns at a time, when it has at least this many columns;
  /// by primal simplex over all of them when it has fewer.
  int sprint_min_columns = 100000;
};

/// The names of the search settings, as the fields of SearchSettings are named.
std::vector<std::string> search_setting_names();
/// Sets the search setting of this name from its text ("separation_rounds", "5"). Throws
/// std::invalid_argument, naming the settings, for an unknown name, and for a value that is not
/// a number of the setting's kind or is below 0.
void set_search_setting(SearchSettings& settings, const std::string& name,
                        const std::string& value);

/// How a Solve searches and when it stops. The defaults: a solution proven within a relative
/// gap of 1e-4 counts as OPTIMAL; no time limit.
struct SolveParameters {
  /// A solution whose objective is within this fraction of the proven bound (relative to the
  /// objective, as SolveProgress::relative_gap) is OPTIMAL; 0 asks for an exact proof.
  double relative_gap = 1e-4;
  /// Seconds a Solve may search (infinity: no limit); on the limit it returns the best solution
  /// found as FEASIBLE, or NOT_SOLVED without one.
  double time_limit_seconds = std::numeric_limits<double>::infinity();
  /// Nodes the last stage's branch and cut may search (below 0: no limit); on the limit it
  /// returns the best solution found as FEASIBLE. Unlike a time limit, it ends a search at the
  /// same place on every machine.
  long long node_limit = -1;
  /// How far CLP lets a row or bound be broken in an LP solution (its own default).
  double primal_tolerance = 1e-7;
  /// How far CBC lets an integer variable be from a whole number (its own default); the
  /// solution reported holds whole numbers.
  double integrality_tolerance = 1e-6;
  SearchStrategy strategy = SearchStrategy::cbc_default;
  /// The limits of the relaxation_first strategy's stages.
  SearchSettings search;
  /// When the relaxation_first search starts from the network relaxation.
  NetworkRelaxationUse network_relaxation = NetworkRelaxationUse::bound_on_large_programmes;
  /// Whether a relaxation_first search keeps its root LP's optimal basis for the next Solve,
  /// and whether it starts its root LP from the basis the last Solve kept: the rows and
  /// variables added since then join it as basic rows and variables at their lower bounds.
  bool keep_root_basis = false;
  bool from_kept_basis = false;
  /// Called now and then (at each stage and at most a few times a second within one); may be
  /// empty.
  std::function<void(const SolveProgress&)> progress;
  /// Polled often (every simplex iteration, every node); true ends the search, which then
  /// returns as on the time limit. May be empty.
  std::function<bool()> stop;
};

/// What a Solve did.
struct SolveStats {
  /// The stage after which the search had its answer ("flow", "root LP", "proposal", "separation",
  /// "nearby search", "cut rounds", "wide nearby search", "branch and cut", "no variables"), or
  /// what cut it short ("stopped", "time limit").
  std::string ended_by;
  /// The stop callback ended it.
  bool stopped = false;
  /// The time limit ended it.
  bool time_limit_reached = false;
  /// Rounds of the cut separator that added rows, and rounds of CBC's cut generators.
  int separation_rounds = 0, cut_rounds = 0;
  /// Passes of the root LP's restricted master that priced columns in (0 without one).
  int pricing_passes = 0;
  /// Columns the network relaxation's solution brought into that master.
  int flow_columns = 0;
  /// Branch-and-cut nodes and simplex iterations over every stage.
  long long nodes = 0, lp_iterations = 0;
  /// |objective - bound| / max(|objective|, 1e-9) proven at the end; NaN without a solution.
  double relative_gap = std::numeric_limits<double>::quiet_NaN();
  /// Seconds of each stage, in the order the stages ran.
  std::vector<std::pair<std::string, double>> stage_seconds;
  /// Seconds of the work around the stages: "matrix" (merging the coefficients), "loading"
  /// (the programme into CBC) and "polish" (the continuous part of the answer solved again).
  std::vector<std::pair<std::string, double>> outside_seconds;
};

}  // namespace bursary
