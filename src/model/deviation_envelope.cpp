#include "model/deviation_envelope.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <numeric>
#include <optional>
#include <unordered_map>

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

// Which multiples of the unit, from 0 to limit, are sums of distinct steps. Whether k is reachable
// does not depend on the limit as long as k is within it, so one search up to the largest limit
// answers every smaller one; each query names the limit it stands for.
class SubsetSums {
 public:
  SubsetSums(const std::vector<std::uint64_t>& steps, std::size_t limit)
      : limit_(limit), words_(limit / 64 + 1, 0) {
    words_[0] = 1;
    for (std::uint64_t step : steps)
      shift_or(static_cast<std::size_t>(std::min<std::uint64_t>(step, limit + 1)));
  }
  std::size_t limit() const { return limit_; }
  std::size_t words() const { return words_.size(); }
  // The largest reachable k <= at (0 is always reachable), a word at a time.
  std::size_t at_most(std::size_t at, std::size_t limit) const {
    const std::size_t k = std::min({at, limit, limit_});
    std::size_t w = k / 64;
    const unsigned top_bit = static_cast<unsigned>(k % 64);
    std::uint64_t bits =
        words_[w] & (top_bit == 63 ? ~std::uint64_t{0} : (std::uint64_t{2} << top_bit) - 1);
    while (bits == 0) bits = words_[--w];
    return w * 64 + 63 - static_cast<std::size_t>(std::countl_zero(bits));
  }
  // The smallest reachable k >= at, or limit + 1 when none is, a word at a time.
  std::size_t at_least(std::size_t at, std::size_t limit) const {
    const std::size_t last = std::min(limit, limit_);
    if (at > last) return limit + 1;
    std::size_t w = at / 64;
    std::uint64_t bits = words_[w] & (~std::uint64_t{0} << (at % 64));
    while (bits == 0) {
      if (++w > last / 64) return limit + 1;
      bits = words_[w];
    }
    const std::size_t k = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
    return k <= last ? k : limit + 1;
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

// The cache holds at most this many words of searches (256 MB) before it starts afresh.
constexpr std::size_t kMaxCachedWords = std::size_t{32} << 20;

struct SizesHash {
  std::size_t operator()(const std::vector<double>& sizes) const {
    std::size_t h = sizes.size();
    for (double size : sizes) h = (h * 1000003u) ^ std::hash<double>{}(size);
    return h;
  }
};

}  // namespace

struct ReachableTotals::Impl {
  // One list of sizes (sorted): its unit and steps, and its search once one was needed.
  struct Entry {
    bool whole = false;
    double unit = 0;
    std::vector<std::uint64_t> steps;
    std::uint64_t largest = 0;
    std::optional<SubsetSums> sums;
  };
  std::unordered_map<std::vector<double>, Entry, SizesHash> entries;
  std::size_t words = 0;  // held by every search
  std::vector<double> key;

  Entry& entry(const std::vector<double>& portion_sizes) {
    key.assign(portion_sizes.begin(), portion_sizes.end());
    std::sort(key.begin(), key.end());
    const auto found = entries.find(key);
    if (found != entries.end()) return found->second;
    Entry fresh;
    fresh.whole = common_unit(key, fresh.unit, fresh.steps);
    if (fresh.whole) fresh.largest = *std::max_element(fresh.steps.begin(), fresh.steps.end());
    return entries.emplace(key, std::move(fresh)).first->second;
  }

  // The entry's search, up to at least `limit` units.
  const SubsetSums& sums(Entry& entry, std::size_t limit) {
    if (entry.sums && entry.sums->limit() >= limit) return *entry.sums;
    // Twice the last limit, so that rising limits search one list of sizes only a few times.
    std::size_t wanted = limit;
    if (entry.sums) {
      wanted = std::max(limit, std::min(2 * entry.sums->limit(), kMaxSearchUnits));
      words -= entry.sums->words();
      entry.sums.reset();
    }
    if (words + wanted / 64 + 1 > kMaxCachedWords) {
      // Too much held: every other search goes.
      for (auto& [sizes, other] : entries) other.sums.reset();
      words = 0;
    }
    entry.sums.emplace(entry.steps, wanted);
    words += entry.sums->words();
    return *entry.sums;
  }
};

ReachableTotals::ReachableTotals() : impl_(std::make_unique<Impl>()) {}
ReachableTotals::~ReachableTotals() = default;

DeviationEnvelope deviation_envelope(const std::vector<double>& portion_sizes, double pool_reach,
                                     double target, double floor) {
  ReachableTotals totals;
  return deviation_envelope(portion_sizes, pool_reach, target, floor, totals);
}

// Why these totals cover every solution: docs/model.md, "Reachable totals".
DeviationEnvelope deviation_envelope(const std::vector<double>& portion_sizes, double pool_reach,
                                     double target, double floor, ReachableTotals& totals) {
  DeviationEnvelope envelope;
  envelope.floor = floor;
  const double reach = std::max(pool_reach, 0.0);
  const double top = std::max(target, floor);
  if (!(top > 0) || std::isinf(reach) || !std::isfinite(top)) return envelope;

  // Without portions the totals form [0, reach]: nothing to cut, no floor to raise.
  if (portion_sizes.empty()) return envelope;
  ReachableTotals::Impl::Entry& entry = totals.impl_->entry(portion_sizes);
  if (!entry.whole) return envelope;
  const double unit = entry.unit;
  const double largest = static_cast<double>(entry.largest);
  const double limit_units = std::floor(top / unit) + largest + 1;
  if (limit_units > static_cast<double>(kMaxSearchUnits)) return envelope;
  const std::size_t limit = static_cast<std::size_t>(limit_units);
  const SubsetSums& sums = totals.impl_->sums(entry, limit);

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
    const double under = static_cast<double>(sums.at_most(below(floor), limit)) * unit;
    if (under + reach < floor) {
      const std::size_t next = sums.at_least(above(floor), limit);
      if (next <= limit) envelope.floor = static_cast<double>(next) * unit;
      // else nothing reaches the floor: the programme has no solution, which the solver proves.
    }
    lowest = envelope.floor;
  }

  // The gap around the target: lo the largest reachable total below it, hi the smallest above.
  // Why the chord holds: docs/model.md, "Chord cuts".
  if (!(target > 0) || target < lowest) return envelope;
  const double lo = static_cast<double>(sums.at_most(below(target), limit)) * unit + reach;
  if (lo >= target) return envelope;
  const std::size_t hi_units = sums.at_least(above(target), limit);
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
