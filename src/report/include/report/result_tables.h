#pragma once

// The contents of a run's three result files, for the workbook.

#include <string>
#include <vector>

namespace bursary {

/// The contents of the three result files of a run, as written.
struct ResultTables {
  /// result.csv: the award columns, then "Total Bursary" and the two excess columns.
  std::vector<std::string> result_names;
  std::vector<std::vector<double>> result_columns;
  /// remainder.csv: one amount per award column.
  std::vector<std::string> remainder_names;
  std::vector<double> remainder;
  /// eligibilities.csv: one column per award in award-list order, one entry per student.
  std::vector<std::string> eligibility_names;
  std::vector<std::vector<bool>> eligibility;
};

}  // namespace bursary
