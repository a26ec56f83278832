#pragma once

// The programme an MPSolver holds: columns, rows and objective in flat arrays, the matrix built
// from the coefficients set, and the checks a candidate solution must pass.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <CoinTypes.hpp>

namespace bursary::detail {

// Names of all variables (or all rows) in one growing buffer, without one heap block per name;
// as long as every name is empty, nothing but their count.
class NameStore {
 public:
  void add(const std::string& name);
  std::string at(std::size_t position) const;

 private:
  std::size_t count_ = 0;
  std::string text_;
  std::vector<std::size_t> ends_;  // empty while every name is, else one entry per name
};

// The coefficients set since the matrix was last built, in the order they were set: columns and
// values in blocks that are never copied as the log grows (the largest programmes set tens of
// millions), and rows as runs of consecutive entries of one row, since rows are mostly filled
// one at a time.
class EntryLog {
 public:
  void add(int row, int col, double value);
  std::size_t size() const { return size_; }
  // Releases every entry.
  void clear();
  // The value last set for (row, col), if any.
  bool last(int row, int col, double& value) const;
  // Entry k lies in block block_of(k), whose first entry is block_begin(block_of(k)).
  static std::size_t block_begin(std::size_t b);
  static std::size_t block_of(std::size_t k);
  // Visits every entry as (row, col, value) in the order set.
  template <typename Visit>
  void for_each(Visit&& visit) const {
    std::size_t k = 0;
    for (std::size_t r = 0; r < runs_.size(); ++r) {
      const std::size_t end = r + 1 < runs_.size() ? runs_[r + 1].first : size_;
      for (; k < end; ++k) visit(runs_[r].row, col_at(k), value_at(k));
    }
  }

 private:
  struct Run {
    std::size_t first;  // the run's first entry
    int row;
  };
  // Block b holds 2^(10 + b) entries, at most 2^23: the largest blocks (32 MB of columns, 64 MB
  // of values) are mapped and unmapped on their own, so a released log leaves no heap behind.
  static constexpr int kFirstBits = 10, kLastBits = 23;
  int col_at(std::size_t k) const;
  double value_at(std::size_t k) const;

  std::size_t size_ = 0;
  std::vector<std::unique_ptr<int[]>> cols_;
  std::vector<std::unique_ptr<double[]>> values_;
  std::vector<Run> runs_;
};

// The bounds and costs in CBC's terms: infinite bounds as its largest value, minimised.
struct CbcTerms {
  std::vector<double> lower, upper, cost, row_lower, row_upper;
};

struct Programme {
  // Columns.
  std::vector<double> col_lb, col_ub, col_cost;
  std::vector<char> col_integer;
  NameStore col_names;

  // Rows, and the coefficients set since the matrix was last built.
  std::vector<double> row_lb, row_ub;
  NameStore row_names;
  EntryLog entries;

  bool maximize = false;
  double offset = 0;

  // The column-ordered matrix of the coefficients set before the last build_matrix; stale (but
  // kept) once a column, a row or a coefficient is added.
  bool matrix_current = false;
  std::vector<CoinBigIndex> matrix_start;
  std::vector<int> matrix_row;
  std::vector<double> matrix_value;

  int num_cols() const { return static_cast<int>(col_lb.size()); }
  int num_rows() const { return static_cast<int>(row_lb.size()); }
  // Merges the entries set into the matrix: sorts them by column, keeps the last value set for
  // each (row, column) pair and drops zeros; then releases them, so that the coefficients are
  // held once, and gives back the room the column arrays have grown beyond their columns. The
  // checks below read the matrix it builds.
  void build_matrix();
  // The coefficient last set for a (row, column) pair, 0 when none was.
  double coefficient(int row, int col) const;
  CbcTerms cbc_terms() const;
  // The integer columns in order.
  std::vector<int> integer_columns() const;
  // The objective at the values, with the constant term.
  double objective_of(const double* values) const;
  // The objective CBC minimises (without the constant term) at the values.
  double minimised_value(const double* values) const;
  // The objective as reported from one CBC minimises.
  double reported(double minimised) const { return (maximize ? -minimised : minimised) + offset; }
  // Whether values keep every bound, every row and integrality, within CBC's own tolerances.
  bool keeps_every_rule(const std::vector<double>& values) const;
  // Puts each continuous value within CBC's tolerance of one of its bounds on the bound itself (a
  // cap of 3000 reads 3000, not 3000.0000000000005), kept only when every rule still holds.
  void snap_to_bounds(std::vector<double>& values) const;
};

// CBC marks an infinite bound by its own largest value.
double to_cbc(double bound);
// CBC reports "no value" as +-COIN_DBL_MAX or values near it; they read back as infinities.
double from_cbc(double value);

}  // namespace bursary::detail
