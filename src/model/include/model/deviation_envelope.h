#pragma once

// What the totals a student can reach say about its deviation from its target: the cuts and
// raised floors of the reduced programme (docs/model.md gives their validity argument).

#include <limits>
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

/// The envelope for a student who may receive one portion of each of `portion_sizes` plus any
/// pool money in [0, pool_reach], with a target and a floor (-infinity for none). Sizes that are
/// not whole multiples of a cent, or a search too large to be worth it, give no cut.
DeviationEnvelope deviation_envelope(const std::vector<double>& portion_sizes, double pool_reach,
                                     double target, double floor);

}  // namespace bursary
