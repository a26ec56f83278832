#include "report/cents.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <numeric>

#include "base/errors.h"
#include "report/explain.h"

namespace bursary {
namespace {

using Cents = long long;

// A value within this many cents of a whole cent is that cent: solver noise, not money.
constexpr double noise_cents = 1e-4;

// A whole number of cents as an integer. The readers refuse amounts beyond largest_amount, so
// every amount and every sum of a column fits; anything beyond is a fault, never held silently.
Cents whole(double cents) {
  constexpr double limit = 1e17;  // 10^15 money units: a hundred times largest_amount
  if (std::isnan(cents)) return 0;
  if (!(std::fabs(cents) <= limit))
    throw ArithmeticError("The amount " + number_text(cents / 100) +
                          " is beyond what whole cents can carry exactly");
  return static_cast<Cents>(cents);
}

Cents cents_down(double amount) { return whole(std::floor(amount * 100 + noise_cents)); }

Cents cents_nearest(double amount) { return whole(std::round(amount * 100)); }

double in_units(Cents cents) { return static_cast<double>(cents) / 100; }

// One pool column being rounded: each cell's cents rounded down, what was dropped, and whether
// the cell has had its one cent back.
struct PoolCells {
  std::vector<Cents> cents;
  std::vector<double> dropped;  // the fraction of a cent rounded away, 0 when none
  std::vector<bool> raised;
  Cents cap = 0;
  Cents spare = 0;  // cents the column may still hand out
};

PoolCells round_down(const std::vector<double>& column, const Award& pool) {
  const std::size_t n = column.size();
  PoolCells cells{std::vector<Cents>(n), std::vector<double>(n, 0.0), std::vector<bool>(n, false),
                  cents_down(pool.cap), 0};
  double exact_sum = 0;
  Cents rounded_sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double exact = column[i] * 100;
    exact_sum += exact;
    Cents c = std::max<Cents>(0, cents_down(column[i]));
    c = std::min(c, cells.cap);
    cells.cents[i] = c;
    cells.dropped[i] = std::max(0.0, exact - static_cast<double>(c));
    rounded_sum += c;
  }
  // The column hands out what it handed out, to the nearest cent, and never more than its money.
  const Cents goal = std::min(whole(std::round(exact_sum)), cents_down(pool.available));
  cells.spare = std::max<Cents>(0, goal - rounded_sum);
  return cells;
}

bool can_raise(const PoolCells& cells, std::size_t i) {
  return cells.spare > 0 && !cells.raised[i] && cells.dropped[i] > noise_cents &&
         cells.cents[i] + 1 <= cells.cap;
}

void raise(PoolCells& cells, std::size_t i, std::vector<Cents>& totals) {
  ++cells.cents[i];
  cells.raised[i] = true;
  --cells.spare;
  ++totals[i];
}

// The column's sum as a reader adds it: the written values in row order, in double precision.
double written_sum(const std::vector<Cents>& cents) {
  double sum = 0;
  for (const Cents c : cents) sum += in_units(c);
  return sum;
}

}  // namespace

CentsAmounts to_whole_cents(const SolutionTable& data, const std::vector<Award>& awards,
                            const std::vector<double>& floors) {
  const std::size_t n = data.rows;
  const std::vector<const Award*> columns = awards_by_column(awards);
  const std::size_t k = columns.size();
  assert(data.columns.size() == k && floors.size() >= n);

  std::vector<std::vector<Cents>> cents(k);
  std::vector<PoolCells> pools(k);
  std::vector<Cents> totals(n, 0);
  for (std::size_t c = 0; c < k; ++c) {
    const Award& award = *columns[c];
    const std::vector<double>& column = data.columns[c];
    if (award.is_discrete) {
      // Every holder gets the same portion, its size to the nearest cent.
      const Cents portion = cents_nearest(award.granularity);
      cents[c].resize(n);
      for (std::size_t i = 0; i < n; ++i)
        cents[c][i] = column[i] > award.granularity / 2 ? portion : 0;
    } else {
      pools[c] = round_down(column, award);
    }
    const std::vector<Cents>& rounded = award.is_discrete ? cents[c] : pools[c].cents;
    for (std::size_t i = 0; i < n; ++i) totals[i] += rounded[i];
  }

  // Cents freed by rounding down go first to students whom it put below their floor, from the
  // pools where the most was dropped.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < n; ++i) {
    const Cents floor = cents_down(floors[i]);
    if (totals[i] >= floor) continue;
    order.clear();
    for (std::size_t c = 0; c < k; ++c)
      if (!columns[c]->is_discrete && can_raise(pools[c], i)) order.push_back(c);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return pools[a].dropped[i] > pools[b].dropped[i];
    });
    for (std::size_t j = 0; j < order.size() && totals[i] < floor; ++j)
      raise(pools[order[j]], i, totals);
  }

  // Then, in each pool, to the cells that lost the largest fractions.
  for (std::size_t c = 0; c < k; ++c) {
    if (columns[c]->is_discrete) continue;
    PoolCells& cells = pools[c];
    if (cells.spare == 0) continue;
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < n; ++i)
      if (can_raise(cells, i)) candidates.push_back(i);
    std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
      return cells.dropped[a] > cells.dropped[b];
    });
    for (std::size_t j = 0; j < candidates.size() && cells.spare > 0; ++j)
      raise(cells, candidates[j], totals);
  }

  // Decimal cents added in double precision can come to a hair more than the money (0.1 + 0.2
  // exceeds 0.3): take a cent back from a raised cell, else from one that was already whole,
  // where the student stays at or above the floor.
  for (std::size_t c = 0; c < k; ++c) {
    if (columns[c]->is_discrete) continue;
    PoolCells& cells = pools[c];
    const double available = columns[c]->available;
    for (int attempt = 0; attempt < 8 && written_sum(cells.cents) > available; ++attempt) {
      std::size_t pick = n;
      for (int pass = 0; pass < 2 && pick == n; ++pass) {
        for (std::size_t i = 0; i < n && pick == n; ++i) {
          const bool fits = pass == 0 ? cells.raised[i] : cells.dropped[i] <= noise_cents;
          if (fits && cells.cents[i] > 0 && totals[i] > cents_down(floors[i])) pick = i;
        }
      }
      if (pick == n) break;
      --cells.cents[pick];
      --totals[pick];
      cells.raised[pick] = false;
      cells.dropped[pick] = 0;  // now a whole cent below: it may not lose another
    }
  }

  CentsAmounts out;
  out.amounts.rows = n;
  out.amounts.columns.resize(k);
  out.remainder.resize(k);
  for (std::size_t c = 0; c < k; ++c) {
    const std::vector<Cents>& rounded = columns[c]->is_discrete ? cents[c] : pools[c].cents;
    std::vector<double>& column = out.amounts.columns[c];
    column.resize(n);
    for (std::size_t i = 0; i < n; ++i) column[i] = in_units(rounded[i]);
    const Cents handed_out = std::accumulate(rounded.begin(), rounded.end(), Cents{0});
    out.remainder[c] = in_units(cents_down(columns[c]->available) - handed_out);
  }
  out.totals.resize(n);
  for (std::size_t i = 0; i < n; ++i) out.totals[i] = in_units(totals[i]);
  return out;
}

SolutionTable widen_in_cents(const CentsAmounts& cents, const std::vector<double>& adjusted_excess,
                             std::vector<std::string>& column_names) {
  const std::size_t n = cents.amounts.rows;
  assert(adjusted_excess.size() >= n);
  std::vector<double> excess(n);
  for (std::size_t i = 0; i < n; ++i)
    excess[i] = std::isfinite(adjusted_excess[i]) ? in_units(cents_nearest(adjusted_excess[i]))
                                                  : adjusted_excess[i];
  SolutionTable widened = get_total_assignment(cents.amounts, excess, column_names);
  // The summary columns added in whole cents rather than in double precision.
  const std::size_t k = cents.amounts.columns.size();
  widened.columns[k] = cents.totals;
  for (std::size_t i = 0; i < n; ++i) {
    widened.columns[k + 2][i] =
        std::isfinite(excess[i])
            ? in_units(cents_nearest(excess[i]) + cents_nearest(cents.totals[i]))
            : excess[i] + cents.totals[i];
  }
  return widened;
}

}  // namespace bursary
