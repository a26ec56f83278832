#include "formulation/deviation_envelope.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <numeric>
#include <optional>
#include <unordered_map>

#include "model/money.h"

namespace bursary {

namespace {

// A subset-sum search bigger than this many steps is not worth a cut.
constexpr std::size_t kMaxSearchUnits = std::size_t{1} << 22;

// The grid of a list of sizes: point k is k * step / 10^scale exactly.
struct Grid {
  std::uint64_t step = 0;
  int scale = 0;
  // The nearest double to point k, correctly rounded, so that a grid point written as a decimal
  // (966.96 = 1343 * 0.72) is that decimal's double.
  double at(std::size_t k) const {
    return to_double(ExactAmount{static_cast<__int128>(k) * step, scale});
  }
  double unit() const { return at(1); }
};

// The sizes as whole multiples of one unit: the greatest common divisor of their exact decimals
// at a common scale (docs/model.md, "Money"), or false when they have no such form.
bool common_unit(const std::vector<double>& sizes, Grid& grid, std::vector<std::uint64_t>& steps) {
  std::vector<ExactAmount> exact;
  int scale = 0;
  for (double size : sizes) {
    const std::optional<ExactAmount> amount = exact_amount(size);
    if (!amount || amount->units <= 0) return false;
    exact.push_back(*amount);
    scale = std::max(scale, amount->scale);
  }
  // Sizes up to 4e9 units of their scale keep the search and every grid value small.
  constexpr __int128 most_units = 4'000'000'000;
  std::vector<std::uint64_t> whole;
  for (const ExactAmount& amount : exact) {
    __int128 units = amount.units;
    for (int s = amount.scale; s < scale; ++s) {
      units *= 10;
      if (units > most_units) return false;
    }
    if (units > most_units) return false;
    whole.push_back(static_cast<std::uint64_t>(units));
  }
  std::uint64_t divisor = 0;
  for (std::uint64_t w : whole) divisor = std::gcd(divisor, w);
  steps.clear();
  for (std::uint64_t w : whole) steps.push_back(w / divisor);
  grid = Grid{divisor, scale};
  return true;
}

// Which multiples of the unit, from 0 to limit, are sums of distinct steps. Whether k is reachable
// does not depend on the limit as long as k is within it, so one search up to the largest limit
// answers every smaller one; each query names the limit it stands for.
class SubsetSums {
 public:
  // Equal steps are taken in doubling parts (m copies of s reach what s, 2s, 4s, ... and the rest
  // reach: every multiple up to m s), the smallest first, each shift over the words the totals so
  // far reach: the same totals as one shift per step over every word, in far less time where a
  // list repeats a size or starts with small ones.
  SubsetSums(const std::vector<std::uint64_t>& steps, std::size_t limit)
      : limit_(limit), words_(limit / 64 + 1, 0) {
    words_[0] = 1;
    std::vector<std::uint64_t> sorted(steps);
    std::sort(sorted.begin(), sorted.end());
    std::size_t reach = 0;  // no total so far lies above it
    for (std::size_t first = 0; first < sorted.size();) {
      const std::uint64_t step = sorted[first];
      std::size_t last = first;
      while (last < sorted.size() && sorted[last] == step) ++last;
      std::uint64_t left = last - first;
      first = last;
      for (std::uint64_t part = 1; left > 0 && step <= limit_ / part; part *= 2) {
        const std::uint64_t taken = std::min(part, left);
        left -= taken;
        const std::size_t shift = static_cast<std::size_t>(taken * step);
        if (shift > limit_) break;
        shift_or(shift, reach);
        reach = std::min(limit_, reach + shift);
      }
    }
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
  // words |= words << step, cut at the limit, where no total lies above reach.
  void shift_or(std::size_t step, std::size_t reach) {
    const std::size_t word_shift = step / 64, bit_shift = step % 64;
    const std::size_t top = std::min(words_.size(), (reach + step) / 64 + 1);
    for (std::size_t w = top; w-- > word_shift;) {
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
    Grid grid;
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
    fresh.whole = common_unit(key, fresh.grid, fresh.steps);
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
  const Grid& grid = entry.grid;
  const double unit = grid.unit();
  const double largest = static_cast<double>(entry.largest);
  const double limit_units = std::floor(top / unit) + largest + 2;
  if (limit_units > static_cast<double>(kMaxSearchUnits)) return envelope;
  const std::size_t limit = static_cast<std::size_t>(limit_units);
  const SubsetSums& sums = totals.impl_->sums(entry, limit);

  // The grid index of the largest point at most value, where a point the same as value up to
  // money_ulps counts as at most it: a floor added up in doubles (700.7 + 200.2 =
  // 900.9000000000001) stands on the point it was made of.
  auto below = [&](double value) {
    if (!(value > 0)) return std::size_t{0};
    std::size_t k = static_cast<std::size_t>(std::min(std::floor(value / unit), limit_units));
    auto at_most = [&](std::size_t point) {
      const double x = grid.at(point);
      return x <= value || same_money(x, value);
    };
    while (k < limit && at_most(k + 1)) ++k;
    while (k > 0 && !at_most(k)) --k;
    return k;
  };
  // The index of the smallest point at least value, alike.
  auto above = [&](double value) {
    std::size_t k = below(value);
    const double x = grid.at(k);
    if (x < value && !same_money(x, value)) ++k;
    return k;
  };
  auto reaches = [](double total, double value) {
    return total >= value || same_money(total, value);
  };

  // Raise the floor to the smallest reachable total at or above it.
  // Why the raised floor holds: docs/model.md, "Raised floors".
  double lowest = 0;
  if (floor > 0) {
    const double under = grid.at(sums.at_most(below(floor), limit));
    if (!reaches(under + reach, floor)) {
      const std::size_t next = sums.at_least(above(floor), limit);
      if (next <= limit) envelope.floor = grid.at(next);
      // else nothing reaches the floor: the programme has no solution, which the solver proves.
    } else if (reach == 0 && under < floor) {
      envelope.floor = under;  // the point the floor stands on, not a last place above it
    }
    lowest = envelope.floor;
  }

  // The gap around the target: lo the largest reachable total below it, hi the smallest above.
  // Why the chord holds: docs/model.md, "Chord cuts".
  if (!(target > 0) || target < lowest) return envelope;
  const double lo = grid.at(sums.at_most(below(target), limit)) + reach;
  if (reaches(lo, target)) return envelope;
  const std::size_t hi_units = sums.at_least(above(target), limit);
  if (hi_units > limit) return envelope;
  const double hi = grid.at(hi_units);
  if (reaches(target, hi)) return envelope;
  // The chord through (lo, target - lo) and (hi, hi - target) lies under |T - target| at every
  // reachable total, since none lies strictly between lo and hi.
  envelope.has_cut = true;
  envelope.slope = ((hi - target) - (target - lo)) / (hi - lo);
  envelope.intercept = (target - lo) - envelope.slope * lo - 1e-10 * std::max(1.0, target);
  return envelope;
}

}  // namespace bursary
