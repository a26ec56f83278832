/*
 * Puts a programme from either of two sources behind one set of raw pointers, then builds from it
 * a smaller LP in which just the free columns vary. restrict_to reads the whole through that view
 * alone, and whether length is null tells it how to find a column's end. The views own no data, so
 * a source must stay alive and unchanged while its view is in use.
 */
#include "restriction.h"

#include <utility>

#include <CoinFinite.hpp>
#include <CoinPackedMatrix.hpp>

namespace bursary::detail {

ColumnView view_of(const Programme& programme, const CbcTerms& terms) {
  ColumnView view;
  view.num_cols = programme.num_cols();
  view.num_rows = programme.num_rows();
  view.start = programme.matrix_start.data();
  view.row = programme.matrix_row.data();
  view.value = programme.matrix_value.data();
  view.col_lower = terms.lower.data();
  view.col_upper = terms.upper.data();
  view.cost = terms.cost.data();
  view.row_lower = terms.row_lower.data();
  view.row_upper = terms.row_upper.data();
  view.integer = programme.col_integer.data();
  return view;
}

// Sets length because a CoinPackedMatrix may leave gaps between columns, so start[j + 1] need not
// be the end of column j. The caller's vector must not be resized while the view is in use, since
// view.integer points into it.
ColumnView view_of(const OsiSolverInterface& solver, std::vector<char>& integer) {
  const CoinPackedMatrix& by_col = *solver.getMatrixByCol();
  ColumnView view;
  view.num_cols = solver.getNumCols();
  view.num_rows = solver.getNumRows();
  view.start = by_col.getVectorStarts();
  view.length = by_col.getVectorLengths();
  view.row = by_col.getIndices();
  view.value = by_col.getElements();
  view.col_lower = solver.getColLower();
  view.col_upper = solver.getColUpper();
  view.cost = solver.getObjCoefficients();
  view.row_lower = solver.getRowLower();
  view.row_upper = solver.getRowUpper();
  integer.assign(view.num_cols, 0);
  for (int j = 0; j < view.num_cols; ++j) integer[j] = solver.isInteger(j) ? 1 : 0;
  view.integer = integer.data();
  return view;
}

// Rows that hold no free column are dropped without a check, so a solution of out.lp extends to
// the whole only if the held values already satisfy them. The held columns' cost is not added
// either: the objective of out.lp covers the free columns alone.
void restrict_to(const ColumnView& whole, const std::vector<char>& free,
                 const std::vector<double>& held, Restriction& out) {
  auto entries = [&](int j) {
    const CoinBigIndex begin = whole.start[j];
    const CoinBigIndex end = whole.length != nullptr ? begin + whole.length[j] : whole.start[j + 1];
    return std::pair(begin, end);
  };
  std::vector<double> held_part(whole.num_rows, 0.0);
  // -1 means no free column touches the row, and 0 at first only marks it as touched. The row loop
  // below turns the marks into new row numbers: with rows 1 and 3 of four touched, position ends
  // as -1, 0, -1, 1.
  std::vector<int> position(whole.num_rows, -1);
  out.columns.clear();
  for (int j = 0; j < whole.num_cols; ++j) {
    const auto [begin, end] = entries(j);
    if (free[j]) {
      out.columns.push_back(j);
      for (CoinBigIndex p = begin; p < end; ++p) position[whole.row[p]] = 0;
    } else if (held[j] != 0) {
      for (CoinBigIndex p = begin; p < end; ++p)
        held_part[whole.row[p]] += whole.value[p] * held[j];
    }
  }
  std::vector<double> row_lower, row_upper;
  for (int r = 0; r < whole.num_rows; ++r) {
    if (position[r] < 0) continue;
    position[r] = static_cast<int>(row_lower.size());
    const double lower = whole.row_lower[r], upper = whole.row_upper[r];
    // For 2x + 3y <= 10 with y held at 2, the held part is 6 and the row becomes 2x <= 4. An
    // infinite side stays exactly infinite instead of being shifted.
    row_lower.push_back(lower <= -COIN_DBL_MAX ? -COIN_DBL_MAX : lower - held_part[r]);
    row_upper.push_back(upper >= COIN_DBL_MAX ? COIN_DBL_MAX : upper - held_part[r]);
  }
  const int count = static_cast<int>(out.columns.size());
  std::vector<CoinBigIndex> start(count + 1, 0);
  std::vector<int> rows;
  std::vector<double> values, col_lower(count), col_upper(count), cost(count);
  for (int k = 0; k < count; ++k) {
    const int j = out.columns[k];
    const auto [begin, end] = entries(j);
    for (CoinBigIndex p = begin; p < end; ++p) {
      rows.push_back(position[whole.row[p]]);
      values.push_back(whole.value[p]);
    }
    start[k + 1] = static_cast<CoinBigIndex>(rows.size());
    col_lower[k] = whole.col_lower[j];
    col_upper[k] = whole.col_upper[j];
    cost[k] = whole.cost[j];
  }
  out.lp.messageHandler()->setLogLevel(0);
  out.lp.loadProblem(count, static_cast<int>(row_lower.size()), start.data(), rows.data(),
                     values.data(), col_lower.data(), col_upper.data(), cost.data(),
                     row_lower.data(), row_upper.data());
  // loadProblem takes no integrality, so it is set afterwards, by the new column number k.
  for (int k = 0; k < count; ++k)
    if (whole.integer[out.columns[k]]) out.lp.setInteger(k);
}

}  // namespace bursary::detail
