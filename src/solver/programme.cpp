#include "programme.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <CoinFinite.hpp>

namespace bursary::detail {

namespace {
constexpr double kInfinity = std::numeric_limits<double>::infinity();
}  // namespace

double to_cbc(double bound) {
  if (bound == kInfinity) return COIN_DBL_MAX;
  if (bound == -kInfinity) return -COIN_DBL_MAX;
  return bound;
}

double from_cbc(double value) {
  if (value >= 1e300) return kInfinity;
  if (value <= -1e300) return -kInfinity;
  return value;
}

void NameStore::add(const std::string& name) {
  ++count_;
  if (ends_.empty()) {
    if (name.empty()) return;
    ends_.assign(count_ - 1, 0);  // the names before this one, all empty
  }
  text_ += name;
  ends_.push_back(text_.size());
}

std::string NameStore::at(std::size_t position) const {
  if (ends_.empty()) return {};
  const std::size_t begin = position == 0 ? 0 : ends_[position - 1];
  return text_.substr(begin, ends_[position] - begin);
}

// Linear in the number of entries apart from columns whose rows came out of order. The entries
// of an earlier build come first in each column, as set before every triplet since.
void Programme::build_matrix() {
  if (matrix_current) return;
  const std::size_t cols = col_lb.size();
  const std::size_t built_cols = matrix_start.empty() ? 0 : matrix_start.size() - 1;
  const std::size_t num_triplets = entry_value.size();

  // The triplets of each column in the order they were set.
  std::vector<CoinBigIndex> start(cols + 1, 0);
  for (int col : entry_col) ++start[col + 1];
  for (std::size_t j = 0; j < cols; ++j) start[j + 1] += start[j];
  std::vector<CoinBigIndex> fill(start.begin(), start.end() - 1);
  std::vector<int> order(num_triplets);
  for (std::size_t k = 0; k < num_triplets; ++k) order[fill[entry_col[k]]++] = static_cast<int>(k);
  std::vector<CoinBigIndex>().swap(fill);

  const std::size_t num_built = built_cols == 0 ? 0 : matrix_start[built_cols];
  std::vector<CoinBigIndex> new_start(cols + 1, 0);
  std::vector<int> new_row;
  std::vector<double> new_value;
  new_row.reserve(num_built + num_triplets);
  new_value.reserve(num_built + num_triplets);
  // slot_of[row] is the output position of the row in the current column, valid while
  // column_of[row] names that column.
  std::vector<int> column_of(row_lb.size(), -1);
  std::vector<CoinBigIndex> slot_of(row_lb.size(), 0);
  for (std::size_t j = 0; j < cols; ++j) {
    const CoinBigIndex column_begin = static_cast<CoinBigIndex>(new_row.size());
    bool sorted = true;
    auto take = [&](int row, double value) {
      if (column_of[row] == static_cast<int>(j)) {
        new_value[slot_of[row]] = value;  // a later setting replaces an earlier one
        return;
      }
      if (new_row.size() > static_cast<std::size_t>(column_begin) && new_row.back() > row) {
        sorted = false;
      }
      column_of[row] = static_cast<int>(j);
      slot_of[row] = static_cast<CoinBigIndex>(new_row.size());
      new_row.push_back(row);
      new_value.push_back(value);
    };
    if (j < built_cols) {
      for (CoinBigIndex p = matrix_start[j]; p < matrix_start[j + 1]; ++p)
        take(matrix_row[p], matrix_value[p]);
    }
    for (CoinBigIndex p = start[j]; p < start[j + 1]; ++p) {
      const int k = order[p];
      take(entry_row[k], entry_value[k]);
    }
    // A coefficient set to 0 is no entry.
    CoinBigIndex kept = column_begin;
    for (CoinBigIndex p = column_begin; p < static_cast<CoinBigIndex>(new_row.size()); ++p) {
      if (new_value[p] != 0) {
        new_row[kept] = new_row[p];
        new_value[kept] = new_value[p];
        ++kept;
      }
    }
    new_row.resize(kept);
    new_value.resize(kept);
    if (!sorted) {
      std::vector<std::pair<int, double>> column;
      for (CoinBigIndex p = column_begin; p < kept; ++p) {
        column.emplace_back(new_row[p], new_value[p]);
      }
      std::sort(column.begin(), column.end());
      for (std::size_t q = 0; q < column.size(); ++q) {
        new_row[column_begin + q] = column[q].first;
        new_value[column_begin + q] = column[q].second;
      }
    }
    new_start[j + 1] = kept;
  }
  matrix_start = std::move(new_start);
  matrix_row = std::move(new_row);
  matrix_value = std::move(new_value);
  // The matrix holds every coefficient now.
  std::vector<int>().swap(entry_row);
  std::vector<int>().swap(entry_col);
  std::vector<double>().swap(entry_value);
  matrix_current = true;
}

double Programme::coefficient(int row, int col) const {
  for (std::size_t k = entry_value.size(); k-- > 0;) {
    if (entry_row[k] == row && entry_col[k] == col) return entry_value[k];
  }
  if (static_cast<std::size_t>(col) + 1 >= matrix_start.size()) return 0.0;
  const auto first = matrix_row.begin() + matrix_start[col];
  const auto last = matrix_row.begin() + matrix_start[col + 1];
  const auto found = std::lower_bound(first, last, row);
  return found != last && *found == row ? matrix_value[found - matrix_row.begin()] : 0.0;
}

CbcTerms Programme::cbc_terms() const {
  const std::size_t cols = col_lb.size(), rows = row_lb.size();
  CbcTerms terms;
  terms.lower.resize(cols);
  terms.upper.resize(cols);
  terms.cost.resize(cols);
  for (std::size_t j = 0; j < cols; ++j) {
    terms.lower[j] = to_cbc(col_lb[j]);
    terms.upper[j] = to_cbc(col_ub[j]);
    // CBC minimises; a maximisation is handed over as the minimisation of the negated costs.
    terms.cost[j] = maximize ? -col_cost[j] : col_cost[j];
  }
  terms.row_lower.resize(rows);
  terms.row_upper.resize(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    terms.row_lower[r] = to_cbc(row_lb[r]);
    terms.row_upper[r] = to_cbc(row_ub[r]);
  }
  return terms;
}

std::vector<int> Programme::integer_columns() const {
  std::vector<int> integers;
  for (int j = 0; j < num_cols(); ++j)
    if (col_integer[j]) integers.push_back(j);
  return integers;
}

double Programme::objective_of(const double* values) const {
  double sum = offset;
  for (std::size_t j = 0; j < col_cost.size(); ++j) sum += col_cost[j] * values[j];
  return sum;
}

double Programme::minimised_value(const double* values) const {
  double sum = 0;
  for (std::size_t j = 0; j < col_cost.size(); ++j) sum += col_cost[j] * values[j];
  return maximize ? -sum : sum;
}

bool Programme::keeps_every_rule(const std::vector<double>& values) const {
  const std::size_t cols = col_lb.size();
  if (values.size() != cols) return false;
  constexpr double tolerance = 1e-6;
  auto slack = [&](double bound) { return tolerance * std::max(1.0, std::fabs(bound)); };
  for (std::size_t j = 0; j < cols; ++j) {
    const double v = values[j];
    if (!(v >= col_lb[j] - slack(col_lb[j]) && v <= col_ub[j] + slack(col_ub[j]))) return false;
    if (col_integer[j] && v != std::nearbyint(v)) return false;
  }
  std::vector<double> activity(row_lb.size(), 0.0);
  for (std::size_t j = 0; j < cols; ++j) {
    if (values[j] == 0) continue;
    for (CoinBigIndex p = matrix_start[j]; p < matrix_start[j + 1]; ++p)
      activity[matrix_row[p]] += matrix_value[p] * values[j];
  }
  for (std::size_t r = 0; r < row_lb.size(); ++r) {
    if (!(activity[r] >= row_lb[r] - slack(row_lb[r]) &&
          activity[r] <= row_ub[r] + slack(row_ub[r])))
      return false;
  }
  return true;
}

void Programme::snap_to_bounds(std::vector<double>& values) const {
  std::vector<double> snapped = values;
  bool moved = false;
  for (std::size_t j = 0; j < snapped.size(); ++j) {
    if (col_integer[j]) continue;
    for (const double bound : {col_lb[j], col_ub[j]}) {
      if (std::isfinite(bound) && snapped[j] != bound &&
          std::fabs(snapped[j] - bound) <= 1e-9 * std::max(1.0, std::fabs(bound))) {
        snapped[j] = bound;
        moved = true;
      }
    }
  }
  if (moved && keeps_every_rule(snapped)) values = std::move(snapped);
}

}  // namespace bursary::detail
