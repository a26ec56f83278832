/*
 * Holds a search's clock, its end flags and the best objective and bound noted so far. must_end
 * polls the stop callback and the clock and writes the outcome into the shared statistics, where
 * ended and end_reason read it without polling again. Objective and bound are kept minimised,
 * infinite while unknown, and converted when a report goes out. Stage changes report at once,
 * while must_end and note wait until kReportInterval has passed since the last report.
 */
#include "search_control.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace bursary::detail {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Reports from within a stage come at most this often.
constexpr double kReportInterval = 0.25;
}  // namespace

double relative_gap(double objective, double bound) {
  SolveProgress snapshot;
  snapshot.objective = objective;
  snapshot.bound = bound;
  return snapshot.relative_gap();
}

// Parameters, programme and statistics are kept by reference, so they must outlive this object.
// The infinite starting values let the first finite objective and bound noted replace them.
SearchControl::SearchControl(const SolveParameters& parameters, const Programme& programme,
                             SolveStats& stats)
    : parameters_(parameters),
      programme_(programme),
      stats_(stats),
      started_(Clock::now()),
      stage_started_(started_),
      objective_(kInfinity),
      bound_(-kInfinity) {}

double SearchControl::seconds() const {
  return std::chrono::duration<double>(Clock::now() - started_).count();
}

double SearchControl::seconds_left() const {
  const double limit = parameters_.time_limit_seconds;
  // Written as a negation so that a NaN limit also counts as no limit.
  if (!(limit < kInfinity)) return kInfinity;
  return std::max(0.0, limit - seconds());
}

bool SearchControl::must_end() {
  // A time limit reached earlier is ignored here, so this can return false while ended() is true.
  // Once a stop is recorded, the callback is not asked again.
  if (stop_only_) {
    if (!stats_.stopped && parameters_.stop && parameters_.stop()) stats_.stopped = true;
    return stats_.stopped;
  }
  if (ended()) return true;
  // The callback comes before the clock, so a stop wins when both apply at the same poll.
  if (parameters_.stop && parameters_.stop()) {
    stats_.stopped = true;
  } else if (parameters_.time_limit_seconds < kInfinity &&
             seconds() >= parameters_.time_limit_seconds) {
    stats_.time_limit_reached = true;
  } else {
    if (stage_open_ && parameters_.progress && seconds() >= last_report_ + kReportInterval)
      report();
    return false;
  }
  return true;
}

void SearchControl::note_time_limit() {
  // An end already recorded keeps its reason.
  if (!ended()) stats_.time_limit_reached = true;
}

std::string SearchControl::end_reason() const {
  // Both flags can be set, when a stop arrives in stop-only mode after the time limit; the stop is
  // then the reason given.
  return stats_.stopped ? "stopped" : stats_.time_limit_reached ? "time limit" : "";
}

void SearchControl::begin(const std::string& stage) {
  // Must come before the new entry is added, because end_stage writes its duration into the last
  // element of stage_seconds.
  end_stage();
  stage_ = stage;
  stage_open_ = true;
  stage_started_ = Clock::now();
  stats_.stage_seconds.emplace_back(stage, 0.0);
  report();
}

void SearchControl::end_stage() {
  if (!stage_open_) return;
  stage_open_ = false;
  stats_.stage_seconds.back().second =
      std::chrono::duration<double>(Clock::now() - stage_started_).count();
}

void SearchControl::note(double minimised_objective, double minimised_bound) {
  const double objective = from_cbc(minimised_objective), bound = from_cbc(minimised_bound);
  // Each value moves only towards the other, so a worse one, or a NaN, changes nothing.
  if (objective < objective_) objective_ = objective;
  if (bound > bound_) bound_ = bound;
  if (stage_open_ && parameters_.progress && seconds() >= last_report_ + kReportInterval) report();
}

void SearchControl::report() {
  if (!parameters_.progress) return;
  last_report_ = seconds();
  SolveProgress snapshot;
  snapshot.stage = stage_;
  snapshot.seconds = last_report_;
  if (std::isfinite(objective_)) snapshot.objective = programme_.reported(objective_);
  if (std::isfinite(bound_)) snapshot.bound = programme_.reported(bound_);
  parameters_.progress(snapshot);
}

double SearchControl::allowed_gap(double minimised_objective) const {
  const double reported = programme_.reported(minimised_objective);
  // The gap scales with the reported objective: 0.01 at a reported 200 allows 2. The floor of 1e-9
  // keeps the scale above zero when the objective is 0.
  return parameters_.relative_gap * std::max(std::fabs(reported), 1e-9);
}

bool SearchControl::meets_gap(double minimised_objective, double minimised_bound) const {
  if (!std::isfinite(minimised_objective) || std::isnan(minimised_bound)) return false;
  // At a bound of 1000 this is 1.1e-6, so with a gap of 0 an objective of 1000.000001 passes and
  // 1000.00001 does not. The larger of the two tolerances counts, not their sum.
  const double rounding = 1e-9 * std::max(1.0, std::fabs(minimised_bound)) + 1e-7;
  return minimised_objective <=
         minimised_bound + std::max(rounding, allowed_gap(minimised_objective));
}

}  // namespace bursary::detail
