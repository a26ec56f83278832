#pragma once

// What every stage of a search shares: the clock, the stop callback, the time limit, the gap
// rule, progress reports and the statistics of the Solve.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "programme.h"
#include "solver/solve_parameters.h"

class CoinWarmStartBasis;

namespace bursary::detail {

/// The result of a Solve apart from its status: the solution and the bounds.
struct Outcome {
  bool has_solution = false;
  std::vector<double> solution;
  double objective_value = 0;  // as reported, with the constant term; NaN without a solution
  double best_bound = 0;       // as reported; NaN when unknown
  double lp_bound = 0;         // the root relaxation's objective as reported; NaN when unknown
  bool unpolished = false;     // a polish the stop callback cut short
  // The root LP's optimal basis, kept for the next Solve (SolveParameters::keep_root_basis), or
  // the basis the last Solve kept, to start this one's root LP from.
  std::shared_ptr<const CoinWarmStartBasis> root_basis;
};

class SearchControl {
 public:
  using Clock = std::chrono::steady_clock;

  SearchControl(const SolveParameters& parameters, const Programme& programme, SolveStats& stats);

  const SolveParameters& parameters() const { return parameters_; }
  SolveStats& stats() { return stats_; }

  /// Seconds since the Solve began.
  double seconds() const;
  /// Seconds left before the time limit (infinity without one, 0 once it has passed).
  double seconds_left() const;
  /// Polls the stop callback and the clock; true from the first time either says the search
  /// must end (and records which in the statistics).
  bool must_end();
  /// Whether must_end has said so.
  bool ended() const { return stats_.stopped || stats_.time_limit_reached; }
  /// From now on only the stop callback ends the work, the time limit no longer: the polish of a
  /// solution the search has proven runs to its end, so that the limit never throws away a proof
  /// (docs/model.md, "Stopping early"). must_end then says whether the stop callback has asked.
  void heed_stop_only() { stop_only_ = true; }
  /// Records that a time limit CBC keeps itself was reached.
  void note_time_limit();
  /// "stopped" or "time limit" once ended.
  std::string end_reason() const;

  /// Starts a stage (closing the one running), and reports it.
  void begin(const std::string& stage);
  /// Closes the stage running, if any.
  void end_stage();
  const std::string& stage() const { return stage_; }

  /// Records the best solution and bound known for the whole programme, in CBC's minimised terms
  /// (COIN_DBL_MAX-like values for none), and reports them when the last report is a while ago.
  void note(double minimised_objective, double minimised_bound);
  /// The last bound noted (minimised; +-infinity when none).
  double noted_bound() const { return bound_; }
  /// Reports the state now.
  void report();

  /// Whether a solution of this minimised objective is proven by this minimised bound, within the
  /// relative gap (and within a rounding tolerance when the gap is 0).
  bool meets_gap(double minimised_objective, double minimised_bound) const;
  /// The absolute gap the relative gap allows at this minimised objective.
  double allowed_gap(double minimised_objective) const;

 private:
  const SolveParameters& parameters_;
  const Programme& programme_;
  SolveStats& stats_;
  Clock::time_point started_;
  Clock::time_point stage_started_;
  std::string stage_;
  bool stage_open_ = false;
  bool stop_only_ = false;
  double objective_;
  double bound_;
  double last_report_ = -1;
};

/// The relative gap between an objective and a bound, as SolveProgress::relative_gap.
double relative_gap(double objective, double bound);

}  // namespace bursary::detail
