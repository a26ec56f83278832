#pragma once

// A part of a programme: some columns free, every other one held at a value.

#include <vector>

#include <CoinTypes.hpp>
#include <OsiClpSolverInterface.hpp>

#include "programme.h"

namespace bursary::detail {

/// A programme in column order, in CBC's terms (infinite bounds as +-COIN_DBL_MAX, minimised).
struct ColumnView {
  int num_cols = 0, num_rows = 0;
  const CoinBigIndex* start = nullptr;  // column j's entries begin at start[j] ...
  const int* length = nullptr;          // ... and number length[j] (start[j+1] - start[j] if null)
  const int* row = nullptr;
  const double* value = nullptr;
  const double* col_lower = nullptr;
  const double* col_upper = nullptr;
  const double* cost = nullptr;
  const double* row_lower = nullptr;
  const double* row_upper = nullptr;
  const char* integer = nullptr;  // per column, non-zero for an integer column
};

/// The view of a programme (its matrix built) with its bounds and costs in CBC's terms; both
/// must outlive the view.
ColumnView view_of(const Programme& programme, const CbcTerms& terms);

/// The view of an LP interface's programme; `integer` receives the integrality flags it points to.
ColumnView view_of(const OsiSolverInterface& solver, std::vector<char>& integer);

/// The columns flagged free, as a programme of their own, and which columns they are.
struct Restriction {
  std::vector<int> columns;
  OsiClpSolverInterface lp;
};

/// The columns flagged in `free`, with every other column held at `held`: the rows that touch a
/// free column, their bounds shifted by the held columns' part. Columns keep their bounds, costs
/// and integrality. Linear in the programme's entries.
void restrict_to(const ColumnView& whole, const std::vector<char>& free,
                 const std::vector<double>& held, Restriction& out);

}  // namespace bursary::detail
