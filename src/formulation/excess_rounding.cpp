#include "excess_rounding.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "model/money.h"

namespace bursary {

namespace {

// Amounts beyond this many units of their common scale give no cut: every product below stays
// far inside 128 bits and every coefficient is a whole number of units that a double holds.
constexpr __int128 kMostUnits = __int128{1} << 50;

// The amounts as whole multiples of 10^-scale at one common scale, or false.
bool whole_units(std::span<const double> amounts, std::vector<__int128>& units, int& scale) {
  std::vector<ExactAmount> exact;
  scale = 0;
  for (double amount : amounts) {
    const std::optional<ExactAmount> e = exact_amount(amount);
    if (!e) return false;
    exact.push_back(*e);
    scale = std::max(scale, e->scale);
  }
  units.clear();
  for (const ExactAmount& e : exact) {
    __int128 u = e.units;
    for (int s = e.scale; s < scale; ++s) {
      u *= 10;
      if (u > kMostUnits || u < -kMostUnits) return false;
    }
    if (u > kMostUnits || u < -kMostUnits) return false;
    units.push_back(u);
  }
  return true;
}

// floor(a / d), for d > 0.
__int128 floor_div(__int128 a, __int128 d) {
  const __int128 q = a / d;
  return (a % d != 0 && a < 0) ? q - 1 : q;
}

}  // namespace

// Why the cut holds: docs/model.md, "The rounding cut".
std::optional<ExcessRoundingCut> excess_rounding_cut(std::span<const ExcessTerm> terms,
                                                     double target, double excess) {
  const std::size_t n = terms.size();
  // The amounts in units: each portion's size, each pool's most, and the target.
  std::vector<double> amounts;
  std::vector<std::uint8_t> bounded(n, 1);
  for (std::size_t k = 0; k < n; ++k) {
    if (terms[k].portion) {
      amounts.push_back(terms[k].amount);
    } else {
      // Pool money enters with amount 1: only its bound is an amount of money.
      if (terms[k].amount != 1) return std::nullopt;
      bounded[k] = std::isfinite(terms[k].most) ? 1 : 0;
      amounts.push_back(bounded[k] ? terms[k].most : 0.0);
    }
  }
  amounts.push_back(target);
  std::vector<__int128> units;
  int scale = 0;
  if (!whole_units(amounts, units, scale)) return std::nullopt;
  const double unit = to_double(ExactAmount{1, scale});
  const __int128 t = units[n];

  const double tolerance = 1e-6 * std::max(1.0, std::fabs(target));
  std::optional<ExcessRoundingCut> best;
  std::vector<std::uint8_t> complemented(n, 0);
  // Divisors: the sizes of the portions the values hold in part or whole.
  std::vector<__int128> divisors;
  for (std::size_t k = 0; k < n; ++k)
    if (terms[k].portion && terms[k].value > 1e-6 && units[k] > 0) divisors.push_back(units[k]);
  std::sort(divisors.begin(), divisors.end());
  divisors.erase(std::unique(divisors.begin(), divisors.end()), divisors.end());
  // Complemented: portions held at least this much, and pool money above half its most.
  for (const double held : {0.5, 1 - 1e-6}) {
    __int128 b = t;
    for (std::size_t k = 0; k < n; ++k) {
      complemented[k] = terms[k].portion ? terms[k].value >= held
                                         : bounded[k] && terms[k].value > 0.5 * terms[k].most;
      if (complemented[k]) b -= units[k];
    }
    for (const __int128 d : divisors) {
      const __int128 floor_b = floor_div(b, d);
      const __int128 rest_b = b - d * floor_b;
      if (rest_b == 0) continue;            // no rounding: the row itself
      const __int128 scale_d = d - rest_b;  // delta (1 - f) in units
      // The rounded coefficient of an integer term of a units, times delta (1 - f).
      auto rounded = [&](__int128 a) {
        const __int128 floor_a = floor_div(a, d);
        const __int128 rest_a = a - d * floor_a;
        return scale_d * floor_a + std::max<__int128>(0, rest_a - rest_b);
      };
      // E + sum_Q (most - y) >= sum_{portions not C} r(g) x + sum_{C} r(-g) (1 - x)
      //                          - delta (1 - f) floor(b / delta)
      ExcessRoundingCut cut;
      cut.coefficient.assign(n, 0.0);
      __int128 lower = -scale_d * floor_b;
      double left = excess;
      for (std::size_t k = 0; k < n; ++k) {
        if (terms[k].portion) {
          if (complemented[k]) {
            const __int128 r = rounded(-units[k]);
            lower += r;
            cut.coefficient[k] = static_cast<double>(r) * unit;  // + r x on the left
          } else {
            cut.coefficient[k] = -static_cast<double>(rounded(units[k])) * unit;
          }
        } else if (complemented[k]) {
          lower -= units[k];
          cut.coefficient[k] = -1;
        }
        left += cut.coefficient[k] * terms[k].value;
      }
      // Lowered a little against the rounding of the coefficients' products at the values.
      cut.lower = static_cast<double>(lower) * unit - 1e-9 * std::max(1.0, std::fabs(target));
      cut.violation = cut.lower - left;
      if (cut.violation > tolerance && (!best || cut.violation > best->violation))
        best = std::move(cut);
    }
  }
  return best;
}

}  // namespace bursary
