#include "model/deviation_envelope.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numeric>

namespace bursary {

namespace {

// A subset-sum search bigger than this many steps is not worth a cut.
constexpr std::size_t kMaxSearchUnits = std::size_t{1} << 22;

// The sizes as whole multiples of one unit (a cent or a currency unit), or false when they are not.
bool common_unit(const std::vector<double>& sizes, double& unit,
                 std::vector<std::uint64_t>& steps) {
  for (double scale : {1.0, 100.0}) {
    std::vector<std::uint64_t> whole;
    bool ok = true;
    for (double size : sizes) {
      const double scaled = size * scale;
      const double rounded = std::round(scaled);
      if (!(rounded >= 1 && rounded < 4e9 && std::fabs(scaled - rounded) <= 1e-9 * rounded)) {
        ok = false;
        break;
      }
      whole.push_back(static_cast<std::uint64_t>(rounded));
    }
    if (!ok) continue;
    std::uint64_t divisor = 0;
    for (std::uint64_t w : whole) divisor = std::gcd(divisor, w);
    steps.clear();
    for (std::uint64_t w : whole) steps.push_back(w / divisor);
    unit = static_cast<double>(divisor) / scale;
    return true;
  }
  return false;
}

// Which multiples of the unit, from 0 to limit, are sums of distinct steps.
class SubsetSums {
 public:
  SubsetSums(const std::vector<std::uint64_t>& steps, std::size_t limit)
      : limit_(limit), words_(limit / 64 + 1, 0) {
    words_[0] = 1;
    for (std::uint64_t step : steps)
      shift_or(static_cast<std::size_t>(std::min<std::uint64_t>(step, limit + 1)));
  }
  bool reachable(std::size_t k) const {
    return k <= limit_ && ((words_[k / 64] >> (k % 64)) & 1) != 0;
  }
  // The largest reachable k <= at (0 is always reachable).
  std::size_t at_most(std::size_t at) const {
    std::size_t k = std::min(at, limit_);
    while (!reachable(k)) --k;
    return k;
  }
  // The smallest reachable k >= at, or limit + 1 when none is.
  std::size_t at_least(std::size_t at) const {
    std::size_t k = at;
    while (k <= limit_ && !reachable(k)) ++k;
    return k;
  }

 private:
  // words |= words << step, cut at the limit.
  void shift_or(std::size_t step) {
    if (step > limit_) return;
    const std::size_t word_shift = step / 64, bit_shift = step % 64;
    for (std::size_t w = words_.size(); w-- > word_shift;) {
      std::uint64_t moved = words_[w - word_shift] << bit_shift;
      if (bit_shift != 0 && w > word_shift) moved |= words_[w - word_shift - 1] >> (64 - bit_shift);
      words_[w] |= moved;
    }
  }
  std::size_t limit_;
  std::vector<std::uint64_t> words_;
};

}  // namespace

// Why these totals cover every solution: docs/model.md, "Reachable totals".
DeviationEnvelope deviation_envelope(const std::vector<double>& portion_sizes, double pool_reach,
                                     double target, double floor) {
  DeviationEnvelope envelope;
  envelope.floor = floor;
  const double reach = std::max(pool_reach, 0.0);
  const double top = std::max(target, floor);
  if (!(top > 0) || std::isinf(reach) || !std::isfinite(top)) return envelope;

  // Without portions the totals form [0, reach]: nothing to cut, no floor to raise.
  if (portion_sizes.empty()) return envelope;
  double unit = 0;
  std::vector<std::uint64_t> steps;
  if (!common_unit(portion_sizes, unit, steps)) return envelope;
  const double largest = static_cast<double>(*std::max_element(steps.begin(), steps.end()));
  const double limit_units = std::floor(top / unit) + largest + 1;
  if (limit_units > static_cast<double>(kMaxSearchUnits)) return envelope;
  const SubsetSums sums(steps, static_cast<std::size_t>(limit_units));
  const std::size_t limit = static_cast<std::size_t>(limit_units);

  // k * unit is exact for these sizes; the unit index of the largest multiple <= value.
  auto below = [&](double value) {
    double k = std::floor(value / unit);
    while ((k + 1) * unit <= value) ++k;
    while (k > 0 && k * unit > value) --k;
    return static_cast<std::size_t>(std::max(k, 0.0));
  };
  auto above = [&](double value) {
    std::size_t k = below(value);
    if (static_cast<double>(k) * unit < value) ++k;
    return k;
  };

  // Raise the floor to the smallest reachable total at or above it.
  // Why the raised floor holds: docs/model.md, "Raised floors".
  double lowest = 0;
  if (floor > 0) {
    const double under = static_cast<double>(sums.at_most(below(floor))) * unit;
    if (under + reach < floor) {
      const std::size_t next = sums.at_least(above(floor));
      if (next <= limit) envelope.floor = static_cast<double>(next) * unit;
      // else nothing reaches the floor: the programme has no solution, which the solver proves.
    }
    lowest = envelope.floor;
  }

  // The gap around the target: lo the largest reachable total below it, hi the smallest above.
  // Why the chord holds: docs/model.md, "Chord cuts".
  if (!(target > 0) || target < lowest) return envelope;
  const double lo = static_cast<double>(sums.at_most(below(target))) * unit + reach;
  if (lo >= target) return envelope;
  const std::size_t hi_units = sums.at_least(above(target));
  if (hi_units > limit) return envelope;
  const double hi = static_cast<double>(hi_units) * unit;
  // The chord through (lo, target - lo) and (hi, hi - target) lies under |T - target| at every
  // reachable total, since none lies strictly between lo and hi.
  envelope.has_cut = true;
  envelope.slope = ((hi - target) - (target - lo)) / (hi - lo);
  envelope.intercept = (target - lo) - envelope.slope * lo - 1e-10 * std::max(1.0, target);
  return envelope;
}

}  // namespace bursary
