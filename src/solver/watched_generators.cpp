#include "watched_generators.h"

#include <cmath>
#include <limits>
#include <memory>

#include <CoinWarmStartBasis.hpp>

namespace bursary::detail {

namespace {

// Calls shorter than this measure the generator's set-up (its factorization) more than its
// work: they leave the rate as it was.
constexpr double kLeastMeasuredSeconds = 0.1;

// Basic integer columns whose value lies more than `away` from a whole number.
double fractional_basic(const OsiSolverInterface& relaxation, double away) {
  const std::unique_ptr<CoinWarmStart> start(relaxation.getWarmStart());
  const auto* basis = dynamic_cast<const CoinWarmStartBasis*>(start.get());
  if (basis == nullptr) return 0;
  const double* x = relaxation.getColSolution();
  double count = 0;
  for (int j = 0; j < relaxation.getNumCols(); ++j) {
    if (!relaxation.isInteger(j) || basis->getStructStatus(j) != CoinWarmStartBasis::basic)
      continue;
    const double fraction = x[j] - std::floor(x[j]);
    if (fraction > away && fraction < 1 - away) ++count;
  }
  return count;
}

}  // namespace

bool GeneratorClock::may_start(const OsiSolverInterface& relaxation, double away) {
  work_ = 0;
  if (control_ == nullptr) return true;
  if (control_->must_end()) return false;
  // Only a time limit needs the time foretold: without one nothing is counted.
  const double left = control_->seconds_left();
  if (!(left < std::numeric_limits<double>::infinity())) return true;
  work_ = fractional_basic(relaxation, away) * relaxation.getNumElements();
  return work_ * seconds_per_unit_ <= left;
}

void GeneratorClock::ran(double seconds) {
  if (work_ > 0 && seconds >= kLeastMeasuredSeconds) seconds_per_unit_ = seconds / work_;
}

}  // namespace bursary::detail
