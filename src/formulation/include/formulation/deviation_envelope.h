#pragma once

// What the totals a student can reach say about its deviation from its target: the cuts and
// raised floors of the reduced programme (docs/model.md gives their validity argument).

#include <limits>
#include <memory>
#include <vector>

namespace bursary {

/// What the totals a student can reach say about its deviation from the target.
struct DeviationEnvelope {
  /// When true, every reachable total T meets D >= intercept + slope * T, D = |T - target|.
  bool has_cut = false;
  double intercept = 0;
  double slope = 0;
  /// The smallest reachable total at or above the floor given (the floor itself when reachable,
  /// or when nothing is known); -infinity for no floor.
  double floor = -std::numeric_limits<double>::infinity();
};

/// The totals reachable with each list of portion sizes, kept between calls, so that students
/// eligible for the same discrete awards share one search (at most about 256 MB of searches).
class ReachableTotals {
 public:
  ReachableTotals();
  ~ReachableTotals();
  ReachableTotals(const ReachableTotals&) = delete;
  ReachableTotals& operator=(const ReachableTotals&) = delete;

 private:
  friend DeviationEnvelope deviation_envelope(const std::vector<double>& portion_sizes,
                                              double pool_reach, double target, double floor,
                                              ReachableTotals& totals);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The envelope for a student who may receive one portion of each of `portion_sizes` plus any
/// pool money in [0, pool_reach], with a target and a floor (-infinity for none). Sizes that are
/// not whole multiples of a cent, or a search too large to be worth it, give no cut.
DeviationEnvelope deviation_envelope(const std::vector<double>& portion_sizes, double pool_reach,
                                     double target, double floor);
/// The same, with the searches of earlier calls at hand: the same envelope, faster when
/// students share their lists of sizes.
DeviationEnvelope deviation_envelope(const std::vector<double>& portion_sizes, double pool_reach,
                                     double target, double floor, ReachableTotals& totals);

}  // namespace bursary
