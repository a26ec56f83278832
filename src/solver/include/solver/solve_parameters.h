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

/// How a Solve searches and when it stops. The defaults: a solution proven within a relative
/// gap of 1e-4 counts as OPTIMAL; no time limit.
struct SolveParameters {
  /// A solution whose objective is within this fraction of the proven bound (relative to the
  /// objective, as SolveProgress::relative_gap) is OPTIMAL; 0 asks for an exact proof.
  double relative_gap = 1e-4;
  /// Seconds a Solve may search (infinity: no limit); on the limit it returns the best solution
  /// found as FEASIBLE, or NOT_SOLVED without one.
  double time_limit_seconds = std::numeric_limits<double>::infinity();
  /// How far CLP lets a row or bound be broken in an LP solution (its own default).
  double primal_tolerance = 1e-7;
  /// How far CBC lets an integer variable be from a whole number (its own default); the
  /// solution reported holds whole numbers.
  double integrality_tolerance = 1e-6;
  SearchStrategy strategy = SearchStrategy::cbc_default;
  /// When the relaxation_first search starts from the network relaxation.
  NetworkRelaxationUse network_relaxation = NetworkRelaxationUse::bound_on_large_programmes;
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
