#include "programme.h"

#include <algorithm>
#include <bit>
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

std::size_t EntryLog::block_begin(std::size_t b) {
  constexpr std::size_t doubling = kLastBits - kFirstBits;
  if (b <= doubling) return ((std::size_t{1} << b) - 1) << kFirstBits;
  return block_begin(doubling) + ((b - doubling) << kLastBits);
}

std::size_t EntryLog::block_of(std::size_t k) {
  constexpr std::size_t doubling = kLastBits - kFirstBits;
  if (k < block_begin(doubling + 1))
    return static_cast<std::size_t>(std::bit_width((k >> kFirstBits) + 1)) - 1;
  return doubling + ((k - block_begin(doubling)) >> kLastBits);
}

int EntryLog::col_at(std::size_t k) const {
  const std::size_t b = block_of(k);
  return cols_[b][k - block_begin(b)];
}

double EntryLog::value_at(std::size_t k) const {
  const std::size_t b = block_of(k);
  return values_[b][k - block_begin(b)];
}

void EntryLog::add(int row, int col, double value) {
  const std::size_t b = block_of(size_);
  if (b == cols_.size()) {
    const std::size_t capacity = block_begin(b + 1) - block_begin(b);
    cols_.emplace_back(new int[capacity]);
    values_.emplace_back(new double[capacity]);
  }
  cols_[b][size_ - block_begin(b)] = col;
  values_[b][size_ - block_begin(b)] = value;
  if (runs_.empty() || runs_.back().row != row) runs_.push_back({size_, row});
  ++size_;
}

void EntryLog::clear() {
  size_ = 0;
  std::vector<std::unique_ptr<int[]>>().swap(cols_);
  std::vector<std::unique_ptr<double[]>>().swap(values_);
  std::vector<Run>().swap(runs_);
}

bool EntryLog::last(int row, int col, double& value) const {
  std::size_t end = size_;
  for (std::size_t r = runs_.size(); r-- > 0;) {
    const std::size_t first = runs_[r].first;
    if (runs_[r].row == row) {
      for (std::size_t k = end; k-- > first;) {
        if (col_at(k) == col) {
          value = value_at(k);
          return true;
        }
      }
    }
    end = first;
  }
  return false;
}

// Linear in the number of entries apart from columns whose rows came out of order. The entries
// of an earlier build come first in each column, as set before every entry since. Each entry is
// placed straight into its column's part of the new matrix, in the order set, and each column is
// then merged where it lies: the old matrix, the log and the new matrix are never held with any
// copy of them beside.
void Programme::build_matrix() {
  if (matrix_current) return;
  const std::size_t cols = col_lb.size();
  const std::size_t built_cols = matrix_start.empty() ? 0 : matrix_start.size() - 1;

  // Room for each column: its entries of the earlier build, then those set since.
  std::vector<CoinBigIndex> start(cols + 1, 0);
  for (std::size_t j = 0; j < built_cols; ++j) start[j + 1] = matrix_start[j + 1] - matrix_start[j];
  entries.for_each([&](int, int col, double) { ++start[col + 1]; });
  for (std::size_t j = 0; j < cols; ++j) start[j + 1] += start[j];
  const std::size_t total = static_cast<std::size_t>(start[cols]);
  std::vector<int> new_row(total);
  std::vector<double> new_value(total);
  std::vector<CoinBigIndex> fill(start.begin(), start.end() - 1);
  for (std::size_t j = 0; j < built_cols; ++j) {
    for (CoinBigIndex p = matrix_start[j]; p < matrix_start[j + 1]; ++p) {
      new_row[fill[j]] = matrix_row[p];
      new_value[fill[j]] = matrix_value[p];
      ++fill[j];
    }
  }
  std::vector<CoinBigIndex>().swap(matrix_start);
  std::vector<int>().swap(matrix_row);
  std::vector<double>().swap(matrix_value);
  entries.for_each([&](int row, int col, double value) {
    new_row[fill[col]] = row;
    new_value[fill[col]] = value;
    ++fill[col];
  });
  // The matrix holds every coefficient now.
  entries.clear();
  std::vector<CoinBigIndex>().swap(fill);

  // Each column merged in place, written at or before where it is read: a later setting of a
  // (row, column) pair replaces an earlier one, a coefficient set to 0 is no entry, and rows
  // come out ascending. slot_of[row] is the output position of the row in the current column,
  // valid while column_of[row] names that column.
  std::vector<int> column_of(row_lb.size(), -1);
  std::vector<CoinBigIndex> slot_of(row_lb.size(), 0);
  CoinBigIndex out = 0;
  for (std::size_t j = 0; j < cols; ++j) {
    const CoinBigIndex column_begin = out;
    bool sorted = true;
    for (CoinBigIndex p = start[j]; p < start[j + 1]; ++p) {
      const int row = new_row[p];
      const double value = new_value[p];
      if (column_of[row] == static_cast<int>(j)) {
        new_value[slot_of[row]] = value;
        continue;
      }
      if (out > column_begin && new_row[out - 1] > row) sorted = false;
      column_of[row] = static_cast<int>(j);
      slot_of[row] = out;
      new_row[out] = row;
      new_value[out] = value;
      ++out;
    }
    CoinBigIndex kept = column_begin;
    for (CoinBigIndex p = column_begin; p < out; ++p) {
      if (new_value[p] != 0) {
        new_row[kept] = new_row[p];
        new_value[kept] = new_value[p];
        ++kept;
      }
    }
    out = kept;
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
    start[j] = column_begin;
  }
  start[cols] = out;
  new_row.resize(static_cast<std::size_t>(out));
  new_value.resize(static_cast<std::size_t>(out));
  matrix_start = std::move(start);
  matrix_row = std::move(new_row);
  matrix_value = std::move(new_value);
  matrix_current = true;
  // Columns added one at a time leave up to half of each array unused: given back before the
  // solve, which holds the programme throughout.
  col_lb.shrink_to_fit();
  col_ub.shrink_to_fit();
  col_cost.shrink_to_fit();
  col_integer.shrink_to_fit();
}

double Programme::coefficient(int row, int col) const {
  double value = 0;
  if (entries.last(row, col, value)) return value;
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
