#include "model/solution_table.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "model/money.h"

namespace bursary {

namespace {

// Each row's sum over the table's columns, the columns added in order; the floors and the
// "Total Bursary" column come from the same sums.
std::vector<double> row_totals(const SolutionTable& data) {
  std::vector<double> totals(data.rows, 0.0);
  for (const std::vector<double>& column : data.columns) {
    assert(column.size() >= data.rows);
    for (std::size_t i = 0; i < data.rows; ++i) totals[i] += column[i];
  }
  return totals;
}

// The solver keeps bounds only to its tolerances, so a pool's values may lie a little outside
// its rules: each amount is held to [0, cap], and while the amounts, added in row order as a
// reader of the file adds them, exceed the pool's money, the largest amount gives up the excess
// (or, once the excess is below its precision, its last digit).
void hold_to_pool_rules(std::vector<double>& column, const Award& pool) {
  for (double& value : column) {
    if (value < 0) value = 0.0;
    if (value > pool.cap) value = pool.cap;
  }
  const double money = std::max(pool.available, 0.0);
  for (int round = 0; round < 200; ++round) {
    double sum = 0.0;
    for (const double value : column) sum += value;
    if (!(sum > money)) return;
    const auto largest = std::max_element(column.begin(), column.end());
    const double lowered = std::max(0.0, *largest - (sum - money));
    *largest = lowered < *largest ? lowered : std::nextafter(*largest, 0.0);
  }
}

}  // namespace

Extraction data_extraction(const Solution& solution) {
  const std::size_t n = solution.num_students;
  const AwardMap& discrete = solution.name_to_discrete_prize;
  const AwardMap& pools = solution.name_to_pool;
  const Assignment& assignment = solution.assignment;

  Extraction extraction;
  extraction.data.rows = n;
  extraction.data.columns.reserve(discrete.size() + pools.size());
  extraction.column_names.reserve(discrete.size() + pools.size());
  extraction.remainder.reserve(discrete.size() + pools.size());

  // The remainder of a column: what the award may hand out minus what the students received.
  auto close_column = [&](const Award& award, const std::string& name) {
    const std::vector<double>& column = extraction.data.columns.back();
    double handed_out = 0.0;
    for (std::size_t i = 0; i < n; ++i) handed_out += column[i];
    extraction.remainder.push_back(award.available - handed_out);
    extraction.column_names.push_back(name);
  };

  for (std::size_t d = 0; d < discrete.size(); ++d) {
    const Award& award = discrete.at(d);
    std::vector<double>& column = extraction.data.columns.emplace_back(n);
    // A portion handed out shows the portion size; the solver's value passes unrounded.
    long long whole_portions = 0;
    bool whole = true;
    for (std::size_t i = 0; i < n; ++i) {
      column[i] = assignment.portions[d][i] * award.granularity;
      whole = whole && (assignment.portions[d][i] == 0.0 || assignment.portions[d][i] == 1.0);
      whole_portions += assignment.portions[d][i] == 1.0;
    }
    close_column(award, discrete.name_at(d));
    // Whole portions leave the exact decimal remainder: 24,025.83 in three portions of 8,008.61
    // leaves 0, not the 3.6e-12 that adding the doubles leaves.
    if (whole && award.exact_available && award.exact_granularity) {
      const auto handed_out = exact_product(*award.exact_granularity, whole_portions);
      const auto left =
          handed_out ? exact_difference(*award.exact_available, *handed_out) : std::nullopt;
      if (left) extraction.remainder.back() = to_double(*left);
    }
  }
  for (std::size_t p = 0; p < pools.size(); ++p) {
    std::vector<double>& column = extraction.data.columns.emplace_back(n);
    for (std::size_t i = 0; i < n; ++i) column[i] = assignment.amounts[p][i];
    hold_to_pool_rules(column, pools.at(p));
    close_column(pools.at(p), pools.name_at(p));
  }
  return extraction;
}

SolutionTable get_total_assignment(const SolutionTable& data,
                                   const std::vector<double>& adjusted_excess,
                                   std::vector<std::string>& column_names) {
  assert(adjusted_excess.size() >= data.rows);
  const std::size_t n = data.rows;
  SolutionTable widened;
  widened.rows = n;
  widened.columns.reserve(data.columns.size() + 3);
  widened.columns.insert(widened.columns.end(), data.columns.begin(), data.columns.end());

  std::vector<double> totals = row_totals(data);
  std::vector<double> excess(n);
  std::vector<double> after(n);
  for (std::size_t i = 0; i < n; ++i) {
    excess[i] =
        i < adjusted_excess.size() ? adjusted_excess[i] : std::numeric_limits<double>::quiet_NaN();
    after[i] = excess[i] + totals[i];
  }
  widened.columns.push_back(std::move(totals));
  widened.columns.push_back(std::move(excess));
  widened.columns.push_back(std::move(after));

  column_names.push_back("Total Bursary");
  column_names.push_back("Adjusted Excess");
  column_names.push_back("Adjusted Excess after scholarships");
  return widened;
}

std::vector<double> student_totals(const Solution& solution) {
  const std::size_t n = solution.num_students;
  const Assignment& assignment = solution.assignment;
  const AwardMap& discrete = solution.name_to_discrete_prize;
  // Whole portions are added as exact decimals at the portion sizes' common scale, so that a
  // floor made of portions is the decimal they add up to (700.7 + 200.2 is 900.9, not
  // 900.9000000000001); a scale beyond 12 decimals, or a size without a decimal, adds doubles.
  constexpr int most_scale = 12;
  int scale = 0;
  bool exact = true;
  for (std::size_t d = 0; d < discrete.size() && exact; ++d) {
    const std::optional<ExactAmount>& size = discrete.at(d).exact_granularity;
    exact = size.has_value() && size->scale <= most_scale;
    if (exact) scale = std::max(scale, size->scale);
  }
  std::vector<__int128> units(exact ? n : 0, 0);
  std::vector<double> totals(n, 0.0);
  for (std::size_t d = 0; d < discrete.size(); ++d) {
    const Award& award = discrete.at(d);
    std::optional<std::pair<ExactAmount, ExactAmount>> size;
    if (exact) size = at_common_scale(*award.exact_granularity, ExactAmount{0, scale});
    for (std::size_t i = 0; i < n; ++i) {
      const double portions = assignment.portions[d][i];
      if (size && portions == 1.0) {
        units[i] += size->first.units;
      } else {
        totals[i] += portions * award.granularity;
      }
    }
  }
  for (std::size_t i = 0; i < units.size(); ++i)
    if (units[i] != 0) totals[i] += to_double(ExactAmount{units[i], scale});
  for (std::size_t p = 0; p < solution.name_to_pool.size(); ++p) {
    for (std::size_t i = 0; i < n; ++i) totals[i] += assignment.amounts[p][i];
  }
  return totals;
}

std::vector<double> level_floors(std::vector<double> totals,
                                 const std::vector<std::size_t>& category_idx,
                                 std::size_t num_categories) {
  std::vector<double>& floors = totals;
  const std::size_t n = floors.size();
  assert(category_idx.size() >= n);
  // A student whose category is not below num_categories belongs to none and keeps its total.
  auto category_of = [&](std::size_t i) {
    return i < category_idx.size() && category_idx[i] < num_categories ? category_idx[i]
                                                                       : num_categories;
  };

  // One pass for the smallest total of each category, taken before any floor is set; an empty
  // category has none and levels nothing.
  std::vector<double> smallest(num_categories, 0.0);
  std::vector<bool> has_member(num_categories, false);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t c = category_of(i);
    if (c == num_categories) continue;
    if (!has_member[c] || floors[i] < smallest[c]) smallest[c] = floors[i];
    has_member[c] = true;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t c = category_of(i);
    if (c != num_categories) floors[i] = smallest[c];
  }
  return floors;
}

std::vector<double> get_new_baseline(const Solution& feasibility,
                                     const std::vector<double>& adjusted_excess,
                                     const std::vector<std::size_t>& category_idx,
                                     std::size_t num_categories) {
  // The floors come from the student totals alone; the adjusted excess only fills the other
  // summary columns, which the levelling does not read.
  static_cast<void>(adjusted_excess);
  return level_floors(student_totals(feasibility), category_idx, num_categories);
}

}  // namespace bursary
