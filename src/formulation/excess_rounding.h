#pragma once

// The rounding cut of one deviating student's excess row: a mixed-integer rounding of
// E >= T - t in whole units of money (docs/model.md, "The rounding cut").

#include <optional>
#include <span>
#include <vector>

namespace bursary {

/// One of a student's own variables: a portion (0 or 1, worth `amount`) or pool money (a
/// continuous amount from 0 to `most`, `amount` 1), with its value in the relaxation.
struct ExcessTerm {
  double amount = 0;
  double most = 1;
  bool portion = false;
  double value = 0;
};

/// The cut E + sum_k coefficient[k] v_k >= lower, with v_k the variable of terms[k].
struct ExcessRoundingCut {
  std::vector<double> coefficient;
  double lower = 0;
  double violation = 0;  // lower minus the left-hand side at the values
};

/// The most violated rounding cut of the excess row E >= sum_k amount_k v_k - target that the
/// values (and excess, E's value) break by more than 1e-6 max(1, target), among those tried;
/// none when the amounts have no common decimal unit or no cut is broken.
std::optional<ExcessRoundingCut> excess_rounding_cut(std::span<const ExcessTerm> terms,
                                                     double target, double excess);

}  // namespace bursary
