#pragma once

// Writing a programme in MPS format, so that any solver can be tried on it.

#include <string>
#include <vector>

#include <CoinTypes.hpp>

namespace bursary::detail {

/// A minimised programme as MPS holds it: column-ordered matrix, infinite bounds as CBC's
/// largest value, and the objective's constant term.
struct MpsProgramme {
  int num_cols = 0;
  int num_rows = 0;
  const double* col_lower = nullptr;
  const double* col_upper = nullptr;
  const double* cost = nullptr;
  const char* integer = nullptr;  // per column: non-zero for an integer column
  const double* row_lower = nullptr;
  const double* row_upper = nullptr;
  const CoinBigIndex* start = nullptr;  // num_cols + 1 entries
  const int* row = nullptr;
  const double* value = nullptr;
  std::vector<std::string> column_names;  // one per column
  double offset = 0;
};

/// Writes the programme to the file at path in MPS format. The column names are written when
/// each is non-empty and they stay distinct once blanks become underscores; otherwise every column
/// gets a generated name. Throws WriteError when the file cannot be written.
void write_mps(const MpsProgramme& programme, const std::string& path);

}  // namespace bursary::detail
