#pragma once

// The programme an MPSolver holds: columns, rows and objective in flat arrays, the matrix built
// from the coefficients set, and the checks a candidate solution must pass.

#include <cstddef>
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

// The bounds and costs in CBC's terms: infinite bounds as its largest value, minimised.
struct CbcTerms {
  std::vector<double> lower, upper, cost, row_lower, row_upper;
};

struct Programme {
  // Columns.
  std::vector<double> col_lb, col_ub, col_cost;
  std::vector<char> col_integer;
  NameStore col_names;

  // Rows, and the coefficients set since the matrix was last built as (row, column, value)
  // triplets in the order they were set.
  std::vector<double> row_lb, row_ub;
  NameStore row_names;
  std::vector<int> entry_row, entry_col;
  std::vector<double> entry_value;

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
  // Merges the triplets into the matrix: sorts them by column, keeps the last value set for each
  // (row, column) pair and drops zeros; then releases them, so that the coefficients are held
  // once. The checks below read the matrix it builds.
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
