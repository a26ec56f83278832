#pragma once

// How a solve searches and when it stops, what it reports while it runs, and what it did.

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
  /// as one meets the relaxation's bound; only otherwise branch and cut over the whole
  /// programme, from that solution, without CBC's preprocessing, probing or heuristics.
  relaxation_first,
};

/// A snapshot of a search, handed to SolveParameters::progress from the solving thread.
struct SolveProgress {
  std::string stage;   // "root LP", "separation", "nearby search", "branch and cut", ...
  double seconds = 0;  // since Solve began
  double objective = std::numeric_limits<double>::quiet_NaN();  // best solution so far
  double bound = std::numeric_limits<double>::quiet_NaN();      // best proven bound so far
  /// |objective - bound| / max(|objective|, 1e-9); NaN while either is unknown.
  double relative_gap() const {
    if (std::isnan(objective) || std::isnan(bound)) return std::numeric_limits<double>::quiet_NaN();
    return std::fabs(objective - bound) / std::fmax(std::fabs(objective), 1e-9);
  }
};

/// How a Solve searches and when it stops. The defaults: a solution proven within a relative
/// gap of 1e-4 of the bound counts as OPTIMAL; no time limit.
struct SolveParameters {
  double relative_gap = 1e-4;
  double time_limit_seconds = std::numeric_limits<double>::infinity();  // per Solve
  double primal_tolerance = 1e-7;
  double integrality_tolerance = 1e-6;
  SearchStrategy strategy = SearchStrategy::cbc_default;
  /// Called now and then from the solving thread; may be empty.
  std::function<void(const SolveProgress&)> progress;
  /// Polled from the solving thread; true ends the search as soon as it can. May be empty.
  std::function<bool()> stop;
};

/// What the last Solve did.
struct SolveStats {
  std::string ended_by;  // the stage that ended the search ("branch and cut", "stopped", ...)
  bool stopped = false;  // the stop callback ended it
  bool time_limit_reached = false;
  int separation_rounds = 0;
  int cut_rounds = 0;
  long long nodes = 0;
  long long lp_iterations = 0;
  double relative_gap = std::numeric_limits<double>::quiet_NaN();  // proven at the end
  std::vector<std::pair<std::string, double>> stage_seconds;       // in the order the stages ran
};

}  // namespace bursary
